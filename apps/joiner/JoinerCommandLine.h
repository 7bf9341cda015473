#pragma once
// The joiner window's command line: "vexmo-joiner [--output FILE] [--overwrite]
// [--start] [--quit-when-done] [--sound] [FILE...]".
#include <optional>
#include <string>
#include <vector>

namespace vexmo::joiner {

struct TJoinerCommandLine {
    std::vector<std::string> Files;  // added as if chosen in the Add dialog
    std::string Output;              // chosen as if in the Output dialog; empty: none
    bool Overwrite = false;          // an existing Output may be replaced
    bool Start = false;              // presses Start
    bool QuitWhenDone = false;       // closes the window after the final terminate event
    bool Sound = false;              // ticks "Sound": the job's sound is played
    bool Help = false;
};

constexpr const char* JoinerUsage =
    "Usage: vexmo-joiner [--output FILE] [-y|--overwrite] [--start] [--quit-when-done] [--sound]\n"
    "                    [--] [FILE...]\n"
    "  FILE...           files added to the list as if chosen with \"Add\"\n"
    "  --output FILE     the output file, as if chosen with \"Output\"; an existing file is\n"
    "                    refused unless --overwrite is given, one of the files always\n"
    "  -y, --overwrite   an existing output file may be replaced\n"
    "  --start           presses \"Start\"\n"
    "  --quit-when-done  closes the window when the job has ended; exit status 0 when\n"
    "                    every task finished, 1 otherwise\n"
    "  --sound           ticks \"Sound\": the job's sound is played while it runs\n";

// The parsed arguments (AArgs without the program name), or nothing with the reason in
// AError.  A "--" ends the options.
std::optional<TJoinerCommandLine> ParseJoinerCommandLine(const std::vector<std::string>& AArgs,
                                                         std::string& AError);

} // namespace vexmo::joiner
