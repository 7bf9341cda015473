#pragma once
// Raising FFmpegException at the fatal level (8), its message logged at once.
#include <string>

namespace vexmo {

[[noreturn]] void RaiseErrorCode(void* ALogCtx, int ACode);  // message ErrorText(ACode)
[[noreturn]] void RaiseError(void* ALogCtx, const std::string& AMessage);
[[noreturn]] void RaiseErrorFmt(void* ALogCtx, const char* AFormat, ...)
    __attribute__((format(printf, 2, 3)));

} // namespace vexmo
