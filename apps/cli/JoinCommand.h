#pragma once
// vexmo join: several media files joined, in order and with continuous time, into one
// output file through a joiner component and an encoder task, without a window.
#include <string>
#include <vector>

namespace vexmo::cli {

// "join [-y] [-o OUTPUT] [--size WxH] [--keep-aspect|--no-keep-aspect] [--pad-color COLOR]
// [--options "OUTPUT OPTIONS"] [--check] FILE...".  Exit status: 0 the join finished (or
// --check found every file joinable), 1 it failed or a file cannot be joined (the reason
// on stderr), 130 after Ctrl-C (the output is closed with its trailer), 2 for usage
// errors.
int RunJoinCommand(const std::vector<std::string>& AArgs);

// The usage of vexmo join with every option, as join --help and vexmo help print it.
const char* JoinUsageText();

} // namespace vexmo::cli
