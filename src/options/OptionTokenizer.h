#pragma once
// Splitting an option string into an argument vector.
#include <functional>
#include <memory>
#include <string>

namespace vexmo {

// Splits AText (UTF-8) into arguments: blanks and tabs separate them outside double
// quotes; a pair of double quotes inside quotes gives one literal quote; 2n backslashes
// before a quote give n backslashes and a quote that toggles quoting, 2n+1 give n and a
// literal quote; other backslashes are kept.  The pointer array (argc + 1 slots, the last
// nullptr) and the strings are built in one block stored into ABuffer (replacing what it
// held).  argv[0] is the first argument: there is no program name.  Returns what
// ACallback returns.
int TokenizeOptionString(const std::string& AText, std::unique_ptr<char[]>& ABuffer,
                         const std::function<int(int argc, char** argv)>& ACallback);

// AValue as one double-quoted argument of an option string: TokenizeOptionString gives
// back AValue exactly, whatever blanks, quotes or backslashes it holds (a trailing
// backslash included), so a file name cannot end the argument early or add options.
// A value that begins with '-' still reads as an option where one is expected: callers
// pass file names that cannot begin with it (absolute, or "./" in front).
std::string QuoteOptionValue(const std::string& AValue);

} // namespace vexmo
