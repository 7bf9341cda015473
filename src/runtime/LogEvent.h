#pragma once
// What the logging pipeline gives the application: the log event and the library log
// flags.
#include <functional>
#include <string>

#include "runtime/LogLevel.h"
#include "runtime/Object.h"

namespace vexmo {

/// The application event: one formatted line.  Sender is the writing object for component
/// lines and the worker for library lines; AThreadID the writing thread's id.
using TLogEvent = std::function<void(TObject* Sender, int AThreadID, TLogLevel ALogLevel,
                                     const std::string& ALogMsg)>;

// Library log flags.
constexpr int LogFlagSkipRepeated = 1;  ///< fold repeated library lines into one with a count
constexpr int LogFlagPrintLevel = 2;    ///< put the level's name in each line

} // namespace vexmo
