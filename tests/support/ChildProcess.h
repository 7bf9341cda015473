#pragma once
// Runs a program as a child process with its output in files and a time limit, for tests
// that must tell a crash or a hang of the program from a clean failure.
#include <string>
#include <vector>

namespace vexmo::test {

struct TChildRun {
    int ExitCode = -1;    // when the program exited
    int Signal = 0;       // the signal that ended it, 0 when it exited
    bool TimedOut = false;  // killed after the time limit
    double Seconds = 0;
    std::string Out;
    std::string Err;

    bool Exited() const { return !TimedOut && Signal == 0; }
    // What happened, for failure messages: "exit 1", "signal 11", "hang (killed after 60 s)".
    std::string Outcome() const;
};

// Runs AArgs (the program first) with stdin closed; a run still going after
// ATimeLimitSeconds is killed.
TChildRun RunChild(const std::vector<std::string>& AArgs, int ATimeLimitSeconds);

// True when AText holds a report of the address, leak, thread or undefined-behaviour
// sanitizer.
bool HasSanitizerReport(const std::string& AText);

} // namespace vexmo::test
