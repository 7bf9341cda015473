#pragma once
// Runs a program as a child process with its output in files (or its stderr on a
// pseudo-terminal) and a time limit, for tests that run the programs as a user would and
// must tell a crash or a hang of the program from a clean failure.
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace vexmo::test {

struct TChildRun {
    int ExitCode = -1;      // when the program exited; -1 otherwise
    int Signal = 0;         // the signal that ended it, 0 when it exited
    bool TimedOut = false;  // killed after the time limit
    double Seconds = 0;
    std::string Out;
    std::string Err;  // the terminal's text, line ends as they came, for a run on one

    bool Exited() const { return !TimedOut && Signal == 0; }
    // What happened, for failure messages: "exit 1", "signal 11", "hang (killed after 60 s)".
    std::string Outcome() const;
};

struct TChildOptions {
    std::string Folder;     // the working folder; empty: this process's
    bool Terminal = false;  // stderr on a pseudo-terminal instead of a file
    bool NoInput = false;   // stdin closed (on /dev/null) instead of this process's
};

// AArgs (the program first) running; a child still running when this is destroyed is
// killed.
class TChildProcess {
public:
    explicit TChildProcess(const std::vector<std::string>& AArgs, const TChildOptions& AOptions = {});
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    bool Started() const { return FPid != 0; }
    void Signal(int ASignal);
    // Where stdout goes.
    const std::string& OutFile() const { return FOut; }
    // Waits until stderr (a file) holds AText, the program having reached that point;
    // false after ASeconds without it.
    bool WaitForErr(const std::string& AText, int ASeconds) const;
    // Waits for the end of the program; one still running after ATimeLimitSeconds is
    // killed and reported as timed out.
    TChildRun Wait(int ATimeLimitSeconds = 240);

private:
    TempDir FDir;
    std::string FOut = FDir.File("out.txt"), FErr = FDir.File("err.txt");
    std::string FProgram;
    pid_t FPid = 0;
    int FMaster = -1;  // the terminal's side of this process
};

// Runs AArgs with stdin closed to its end; a run still going after ATimeLimitSeconds is
// killed.
TChildRun RunChild(const std::vector<std::string>& AArgs, int ATimeLimitSeconds);

// True when AText holds a report of the address, leak, thread or undefined-behaviour
// sanitizer.
bool HasSanitizerReport(const std::string& AText);

} // namespace vexmo::test
