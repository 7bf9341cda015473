#pragma once
// vexmo convert: one engine task configured by an option string.
#include <string>
#include <vector>

namespace vexmo::cli {

// "convert ARG..." takes the arguments as the task's options, exactly as given;
// "convert --options TEXT" takes one option string as the components do.  Information
// options print to stdout and exit 0; log lines go to stderr; a parse failure prints
// the engine's error and exits 1.
int RunConvertCommand(const std::vector<std::string>& AArgs);

// AArgs as one option string that the option tokenizer splits back into AArgs.
std::string QuoteArguments(const std::vector<std::string>& AArgs);

} // namespace vexmo::cli
