#include "components/JoinNames.h"

#include <filesystem>

namespace vexmo {

std::string ProposedOutputName(const std::vector<std::string>& AFiles, const std::string& AExtension) {
    std::string name;
    for (const std::string& file : AFiles) {
        if (!name.empty()) name += "+";
        name += std::filesystem::path(file).stem().string();
    }
    return name + "." + AExtension;
}

} // namespace vexmo
