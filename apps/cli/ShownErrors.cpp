#include "ShownErrors.h"

#include <algorithm>
#include <sstream>

namespace vexmo::cli {

std::string TerminalText(const std::string& AMsg) {
    std::string text;
    text.reserve(AMsg.size() + 1);
    for (size_t i = 0; i < AMsg.size(); ++i) {
        if (AMsg[i] == '\r' && i + 1 < AMsg.size() && AMsg[i + 1] == '\n') continue;
        text += AMsg[i];
    }
    if (text.empty() || text.back() != '\n') text += '\n';
    return text;
}

void TShownErrors::Add(const std::string& AMessage) { FShown.push_back(TerminalText(AMessage)); }

bool TShownErrors::EndsOne(const std::string& AMessage) const {
    const std::string ending = TerminalText(AMessage);
    return std::any_of(FShown.begin(), FShown.end(), [&](const std::string& s) { return s.ends_with(ending); });
}

bool TShownErrors::IsQuietRepeat(const std::string& ALogLine) const {
    const std::string tag = "[Quiet] ";
    const size_t at = ALogLine.find(tag);
    return EndsOne(at == std::string::npos ? ALogLine : ALogLine.substr(at + tag.size()));
}

// A message of several lines is one entry, so its first line is not at the entry's end:
// every line of every entry counts.
bool TShownErrors::LineShown(const std::string& ALine) const {
    return std::any_of(FShown.begin(), FShown.end(), [&](const std::string& s) {
        std::istringstream lines(s);
        std::string shown;
        while (std::getline(lines, shown))
            if (shown.ends_with(ALine)) return true;
        return false;
    });
}

std::string TShownErrors::LinesNotShown(const std::string& AText) const {
    std::istringstream lines(TerminalText(AText));
    std::string line, text;
    while (std::getline(lines, line))
        if (!line.empty() && !LineShown(line)) text += line + "\n";
    return text;
}

} // namespace vexmo::cli
