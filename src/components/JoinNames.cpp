/*
 * Builds two texts for a joining job, from the file names and from the core count, and keeps no
 * state.
 */
#include "components/JoinNames.h"

#include <algorithm>
#include <filesystem>

#include "threads/ThreadLayer.h"

namespace vexmo {

std::string ProposedOutputName(const std::vector<std::string>& AFiles, const std::string& AExtension) {
    std::string name;
    for (const std::string& file : AFiles) {
        if (!name.empty()) name += "+";
        name += std::filesystem::path(file).stem().string();
    }
    // Files a/x.mp4 and b/y.mov with extension mkv give x+y.mkv.
    return name + "." + AExtension;
}

std::string JoinedEncoderThreadsOption() {
    return "-threads " + std::to_string(std::max(1, CoreCount() - 1));
}

} // namespace vexmo
