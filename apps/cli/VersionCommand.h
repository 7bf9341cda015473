#pragma once
#include <string>
#include <vector>

namespace vexmo::cli {

// vexmo version [--libdir DIR]
int RunVersionCommand(const std::vector<std::string>& AArgs);

} // namespace vexmo::cli
