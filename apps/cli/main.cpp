// vexmo: the command-line program over the component set.
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ConvertCommand.h"
#include "InfoCommand.h"
#include "JoinCommand.h"
#include "StandardOutput.h"
#include "VersionCommand.h"

namespace {

using TCommand = std::function<int(const std::vector<std::string>&)>;

// The map is built on the first call and shared by later ones. Its keys are the exact,
// case-sensitive words looked up in main; a new command needs an entry here and a paragraph in
// PrintUsage.
const std::map<std::string, TCommand>& Commands() {
    static const std::map<std::string, TCommand> commands = {
        {"convert", vexmo::cli::RunConvertCommand},
        {"info", vexmo::cli::RunInfoCommand},
        {"join", vexmo::cli::RunJoinCommand},
        {"version", vexmo::cli::RunVersionCommand},
    };
    return commands;
}

constexpr const char* UsageText =
               "Usage: vexmo COMMAND [ARGS...]\n"
               "\n"
               "Commands:\n"
               "  convert ARG...           one engine task: ARG... are its options, inputs and\n"
               "                           outputs (convert --options \"TEXT\" takes them as one\n"
               "                           option string)\n"
               "  info [--libdir DIR] FILE...\n"
               "                           format, streams, chapters and metadata of each file\n"
               "  join ...                 the files joined into one output file (below)\n"
               "  version [--libdir DIR]   library versions, licences and configuration check\n"
               "  help                     this text\n";

std::string FullUsageText() { return std::string(UsageText) + "\n" + vexmo::cli::JoinUsageText(); }

// The usage on stdout; the exit status says whether it got there.
int PrintUsage() {
    vexmo::cli::WriteStandardOutput(FullUsageText());
    return vexmo::cli::FinishStandardOutput("help", 0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return PrintUsage();
    const std::string command = argv[1];
    if (command == "help" || command == "--help" || command == "-h") return PrintUsage();
    const auto it = Commands().find(command);
    if (it == Commands().end()) {
        std::fprintf(stderr, "vexmo: unknown command '%s'\n\n", command.c_str());
        std::fputs(FullUsageText().c_str(), stderr);
        return 2;
    }
    return it->second(std::vector<std::string>(argv + 2, argv + argc));
}
