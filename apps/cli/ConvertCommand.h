#pragma once
// vexmo convert: one engine task configured by an option string.
#include <string>
#include <vector>

namespace vexmo::cli {

// "convert ARG..." takes the arguments as the task's options, exactly as given;
// "convert --options TEXT" takes one option string as the components do.  Information
// options print to stdout and exit 0; the banner and log lines go to stderr; a parse
// failure prints the engine's error and exits 1.  Otherwise the task runs on a
// conversion thread: 0 when it finished, 1 when it failed (its fatal message is logged),
// 130 / 143 when Ctrl-C / SIGTERM stopped it (outputs closed with their trailers); a
// second Ctrl-C ends the program at once.
int RunConvertCommand(const std::vector<std::string>& AArgs);

// AArgs as one option string that the option tokenizer splits back into AArgs.
std::string QuoteArguments(const std::vector<std::string>& AArgs);

} // namespace vexmo::cli
