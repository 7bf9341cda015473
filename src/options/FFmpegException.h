#pragma once
// The exception that the engine, the option framework, the decoder and the joiner raise
// for conditions that end a task or refuse a call.  Creating one logs its message at once through the media library's log with
// the given log context and level, so the message survives even when the exception is
// swallowed later.
#include <stdexcept>
#include <string>

namespace vexmo {

/// Tag of the constructor for callers that have logged the message themselves.
struct TMessageLogged {};

/// The exception that ends a task or refuses a call; what() is the message.  Creating one
/// logs the message through the media library's log, so it survives being swallowed.
class FFmpegException : public std::runtime_error {
public:
    /// Logs AMessage at ALogLevel (a media library level) with the log context ALogCtx.
    FFmpegException(void* ALogCtx, int ALogLevel, const std::string& AMessage);
    /// Does not log: the caller already delivered the message (the engine logs its own
    /// errors through the log worker with itself as sender).
    FFmpegException(TMessageLogged, int ALogLevel, const std::string& AMessage)
        : std::runtime_error(AMessage), FLogLevel(ALogLevel) {}
    /// The exception of a printf-style message, logged like the first constructor's.
    static FFmpegException CreateFmt(void* ALogCtx, int ALogLevel, const char* AFormat, ...)
        __attribute__((format(printf, 3, 4)));

    /// The media library's log level the message was raised with.
    int LogLevel() const { return FLogLevel; }

private:
    int FLogLevel;
};

} // namespace vexmo
