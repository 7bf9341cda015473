#include "components/JoinNames.h"

#include <filesystem>
#include <thread>

namespace vexmo {

std::string ProposedOutputName(const std::vector<std::string>& AFiles, const std::string& AExtension) {
    std::string name;
    for (const std::string& file : AFiles) {
        if (!name.empty()) name += "+";
        name += std::filesystem::path(file).stem().string();
    }
    return name + "." + AExtension;
}

std::string JoinedEncoderThreadsOption() {
    const unsigned cores = std::thread::hardware_concurrency();
    return "-threads " + std::to_string(cores > 2 ? cores - 1 : 1);
}

} // namespace vexmo
