#include "options/FFmpegException.h"

#include <cstdarg>

#include "options/LibraryLog.h"

namespace vexmo {

FFmpegException::FFmpegException(void* ALogCtx, int ALogLevel, const std::string& AMessage)
    : std::runtime_error(AMessage), FLogLevel(ALogLevel) {
    // Runs for newly built exceptions only; copies use the implicit copy constructor and do not
    // log again.
    LogText(ALogCtx, ALogLevel, LogLine(AMessage));
}

FFmpegException FFmpegException::CreateFmt(void* ALogCtx, int ALogLevel, const char* AFormat,
                                           ...) {
    va_list args;
    va_start(args, AFormat);
    std::string msg = FormatTextV(AFormat, args);
    va_end(args);
    return FFmpegException(ALogCtx, ALogLevel, msg);
}

} // namespace vexmo
