#include "options/RaiseError.h"

#include <cstdarg>

#include "options/ErrorText.h"
#include "options/FFmpegException.h"
#include "options/LibraryLog.h"

namespace vexmo {

namespace {
constexpr int FatalLevel = 8;
}

void RaiseErrorCode(void* ALogCtx, int ACode) {
    throw FFmpegException(ALogCtx, FatalLevel, ErrorText(ACode));
}

void RaiseError(void* ALogCtx, const std::string& AMessage) {
    throw FFmpegException(ALogCtx, FatalLevel, AMessage);
}

void RaiseErrorFmt(void* ALogCtx, const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    std::string msg = FormatTextV(AFormat, args);
    va_end(args);
    throw FFmpegException(ALogCtx, FatalLevel, msg);
}

} // namespace vexmo
