#pragma once
#include <string>
#include <vector>

namespace vexmo::cli {

// Lines as the terminal wants them: line feeds only, one line feed at the end.
std::string TerminalText(const std::string& AMsg);

// The warnings and errors a command has shown on stderr, so that an error the engine
// gives again (its fatal message once more at the quiet level, the reason a task ended)
// reaches the user once.  Not locked: its owner's lock guards it.
class TShownErrors {
public:
    // A message as it was shown (one or more lines).
    void Add(const std::string& AMessage);
    // Whether a message shown ends with AMessage's text.
    bool EndsOne(const std::string& AMessage) const;
    // The repeat at the quiet level of a fatal message shown already: the log line
    // ALogLine ("[Sender] [Quiet] TEXT") whose TEXT ends a message shown.
    bool IsQuietRepeat(const std::string& ALogLine) const;
    // The lines of AText that no line shown ends with, each ending with a line feed.
    std::string LinesNotShown(const std::string& AText) const;

private:
    bool LineShown(const std::string& ALine) const;

    std::vector<std::string> FShown;  // in terminal text
};

} // namespace vexmo::cli
