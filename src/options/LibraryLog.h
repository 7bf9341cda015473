#pragma once
// Writing lines into the media library's log (av_log), which ends in the logging
// pipeline.  Without a loaded utility library the lines are dropped.
#include <cstdarg>
#include <string>
#include <type_traits>

namespace vexmo {

// Logs AText as it is (add the line feed yourself).
void LogText(void* ALogCtx, int ALevel, const std::string& AText);
void LogFmt(void* ALogCtx, int ALevel, const char* AFormat, ...)
    __attribute__((format(printf, 3, 4)));

// The library reads an AVClass pointer at the start of a log context.  An object with a
// virtual table does not start with one (such records pass the address of their class_
// field), so passing the object itself is refused at compile time instead of crashing
// inside the library's logger.
template <typename T>
concept PolymorphicLogContext = std::is_polymorphic_v<T>;
template <PolymorphicLogContext T>
void LogText(T*, int, const std::string&) = delete;
template <PolymorphicLogContext T>
void LogFmt(T*, int, const char*, ...) = delete;

// printf-style formatting into a std::string.
std::string FormatText(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* AFormat, va_list AArgs);

// AText without leading and trailing blanks and control characters (bytes up to space).
std::string TrimText(const std::string& AText);
// A message as a log line: trimmed, with a line feed appended.
std::string LogLine(const std::string& AMessage);

} // namespace vexmo
