#pragma once
// States that callers must never produce raise EAssertionFailed whose message names the
// source file and line.
#include <stdexcept>
#include <string>

namespace vexmo {

class EAssertionFailed : public std::logic_error {
public:
    EAssertionFailed(const std::string& AMessage, const char* AFile, int ALine);
};

[[noreturn]] void RaiseAssertion(const char* AMessage, const char* AFile, int ALine);

} // namespace vexmo

#define VX_ASSERT(cond)                                                                  \
    do {                                                                                 \
        if (!(cond)) ::vexmo::RaiseAssertion("Assertion failure", __FILE__, __LINE__);   \
    } while (0)

#define VX_ASSERT_MSG(cond, msg)                                                         \
    do {                                                                                 \
        if (!(cond)) ::vexmo::RaiseAssertion(msg, __FILE__, __LINE__);                   \
    } while (0)
