#include "runtime/Assert.h"

namespace vexmo {

static std::string AssertionText(const std::string& AMessage, const char* AFile, int ALine) {
    return AMessage + " (" + AFile + ", line " + std::to_string(ALine) + ")";
}

EAssertionFailed::EAssertionFailed(const std::string& AMessage, const char* AFile, int ALine)
    : std::logic_error(AssertionText(AMessage, AFile, ALine)) {}

void RaiseAssertion(const char* AMessage, const char* AFile, int ALine) {
    throw EAssertionFailed(AMessage, AFile, ALine);
}

} // namespace vexmo
