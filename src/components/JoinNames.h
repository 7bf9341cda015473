#pragma once
// Names of a joining job.
#include <string>
#include <vector>

namespace vexmo {

// The output name proposed for joining AFiles: their base names (no folder, no
// extension) joined with "+", then "." and AExtension; no folder.
std::string ProposedOutputName(const std::vector<std::string>& AFiles, const std::string& AExtension);

} // namespace vexmo
