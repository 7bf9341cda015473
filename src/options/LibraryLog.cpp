/*
 * Formats printf-style messages into strings and hands finished text to the loaded utility
 * library's av_log; both variadic functions gather their arguments and go through FormatTextV.
 */
#include "options/LibraryLog.h"

#include <cstdio>
#include <vector>

#include "runtime/LibEntries.h"

namespace vexmo {

std::string FormatTextV(const char* AFormat, va_list AArgs) {
    va_list copy;
    va_copy(copy, AArgs);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, AFormat, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // The terminator needs a byte too: 255 characters fit here, while 256 go on to the heap pass,
    // which consumes AArgs itself.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), AFormat, AArgs);
    return std::string(big.data(), static_cast<size_t>(n));
}

std::string FormatText(const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    std::string s = FormatTextV(AFormat, args);
    va_end(args);
    return s;
}

// Text of nothing but blanks gives an empty string. The unsigned casts keep UTF-8 bytes above 127
// from counting as negative and being trimmed.
std::string TrimText(const std::string& AText) {
    size_t first = 0, last = AText.size();
    while (first < last && static_cast<unsigned char>(AText[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(AText[last - 1]) <= ' ') --last;
    return AText.substr(first, last - first);
}

std::string LogLine(const std::string& AMessage) { return TrimText(AMessage) + "\n"; }

void LogText(void* ALogCtx, int ALevel, const std::string& AText) {
    // The "%s" keeps percent signs inside AText from being read as conversions.
    if (av::util.av_log) av::util.av_log(ALogCtx, ALevel, "%s", AText.c_str());
}

void LogFmt(void* ALogCtx, int ALevel, const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    std::string s = FormatTextV(AFormat, args);
    va_end(args);
    LogText(ALogCtx, ALevel, s);
}

} // namespace vexmo
