#include "JoinerCommandLine.h"

namespace vexmo::joiner {

std::optional<TJoinerCommandLine> ParseJoinerCommandLine(const std::vector<std::string>& AArgs,
                                                         std::string& AError) {
    TJoinerCommandLine line;
    bool filesOnly = false;
    for (size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& arg = AArgs[i];
        if (filesOnly || arg.size() < 2 || arg[0] != '-') {
            line.Files.push_back(arg);
        } else if (arg == "--") {
            filesOnly = true;
        } else if (arg == "--output" || arg == "-o") {
            if (i + 1 >= AArgs.size() || AArgs[i + 1].empty()) {
                AError = "option " + arg + " needs a file name";
                return std::nullopt;
            }
            line.Output = AArgs[++i];
        } else if (arg == "--overwrite" || arg == "-y") {
            line.Overwrite = true;
        } else if (arg == "--start") {
            line.Start = true;
        } else if (arg == "--quit-when-done") {
            line.QuitWhenDone = true;
        } else if (arg == "--sound") {
            line.Sound = true;
        } else if (arg == "--help" || arg == "-h") {
            line.Help = true;
        } else {
            AError = "unknown option " + arg;
            return std::nullopt;
        }
    }
    return line;
}

} // namespace vexmo::joiner
