#pragma once
// The commands' writes to stdout.  A write that fails (a full disk, a closed pipe, a
// device that takes nothing) is remembered with its reason, so that the command can say
// so and end with an error instead of a silent success.
#include <string>

namespace vexmo::cli {

// Writes AText to stdout and pushes it out at once.
void WriteStandardOutput(const std::string& AText);

// The command's exit status once its output is complete: AStatus, or 1 after a failed
// write to stdout, which is then reported on stderr as "vexmo COMMAND: error writing to
// standard output: REASON".
int FinishStandardOutput(const char* ACommand, int AStatus);

} // namespace vexmo::cli
