#pragma once
#include <string>
#include <vector>

namespace vexmo::cli {

// vexmo info [--libdir DIR] FILE...
// Prints the description of each file; a file that cannot be opened prints its error on
// stderr and the others still print.  Exit status 0 when every file was described, 1
// when any failed, 2 for a usage error.
int RunInfoCommand(const std::vector<std::string>& AArgs);

} // namespace vexmo::cli
