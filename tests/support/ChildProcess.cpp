/*
 * Starts a program with posix_spawn, sends its output to files or its stderr to a pseudo-terminal,
 * and turns its end into a TChildRun. FPid carries the state: it is nonzero from a successful
 * start until Wait has reaped the child, and signalling, waiting and destruction all depend on it.
 * Output files are read back only after the child has ended, except by WaitForErr, which polls the
 * stderr file while it runs.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace vexmo::test {

std::string TChildRun::Outcome() const {
    // Tested first because a timed-out run keeps Signal at 0 and ExitCode at -1. The cast drops
    // the fraction, so 60.4 seconds reads as "60 s".
    if (TimedOut) return "hang (killed after " + std::to_string(static_cast<int>(Seconds)) + " s)";
    if (Signal) return "signal " + std::to_string(Signal);
    return "exit " + std::to_string(ExitCode);
}

namespace {

using Clock = std::chrono::steady_clock;

// The terminal's side of a new pseudo-terminal, with its other side in ASlave; -1 when
// none could be made.
int OpenTerminal(int& ASlave) {
    ASlave = -1;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return -1;
    if (grantpt(master) == 0 && unlockpt(master) == 0) ASlave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (ASlave < 0) {
        close(master);
        return -1;
    }
    return master;
}

} // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& AArgs, const TChildOptions& AOptions)
    : FProgram(AArgs.empty() ? "" : AArgs[0]) {
    // posix_spawn wants writable char pointers, so argv points into this copy, which must not
    // change size until the spawn is done.
    std::vector<std::string> args = AArgs;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!AOptions.Folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, AOptions.Folder.c_str());
    if (AOptions.NoInput) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int slave = -1;
    if (AOptions.Terminal) {
        FMaster = OpenTerminal(slave);
        if (slave >= 0) posix_spawn_file_actions_adddup2(&actions, slave, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    const bool ready = !args.empty() && (!AOptions.Terminal || slave >= 0);
    // A zero FPid means "not started". It is set explicitly because a failed posix_spawn leaves
    // the pid unspecified. An empty argument list or a missing terminal ends here too, without a
    // spawn.
    if (!ready || posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its own copy of the slave side. While it stayed open, reading the master
    // would not end when the child exits.
    if (slave >= 0) close(slave);
}

TChildProcess::~TChildProcess() {
    if (FPid) {
        kill(FPid, SIGKILL);
        // Reaps the killed child so that it does not remain a zombie.
        waitpid(FPid, nullptr, 0);
    }
    if (FMaster >= 0) close(FMaster);
}

void TChildProcess::Signal(int ASignal) {
    if (FPid) kill(FPid, ASignal);
}

bool TChildProcess::WaitForErr(const std::string& AText, int ASeconds) const {
    const auto deadline = Clock::now() + std::chrono::seconds(ASeconds);
    while (ReadFile(FErr).find(AText) == std::string::npos) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TChildRun TChildProcess::Wait(int ATimeLimitSeconds) {
    TChildRun run;
    if (!FPid) {
        run.Err = "cannot start " + FProgram;
        return run;
    }
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(ATimeLimitSeconds);
    if (FMaster >= 0) {
        // The terminal is read until the program's end closes its side.
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(FMaster, buffer, sizeof buffer);
            // Once the last slave descriptor is closed, Linux reports an error (EIO) here rather
            // than end of file, so both count as the end.
            if (n <= 0) break;
            run.Err.append(buffer, static_cast<size_t>(n));
        }
    }
    int status = 0;
    // With WNOHANG, waitpid returns 0 as long as the child runs, which makes this a poll every 5
    // ms.
    while (waitpid(FPid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(FPid, SIGKILL);
            waitpid(FPid, &status, 0);
            run.TimedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child is reaped, so its pid may be reused. Clearing it keeps Signal and the destructor
    // from hitting an unrelated process.
    FPid = 0;
    run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // After a timeout the status only shows the SIGKILL sent above, so it is not reported as the
    // program's own signal.
    if (!run.TimedOut) {
        if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
    }
    run.Out = ReadFile(FOut);
    if (FMaster < 0) run.Err = ReadFile(FErr);
    return run;
}

TChildRun RunChild(const std::vector<std::string>& AArgs, int ATimeLimitSeconds) {
    TChildOptions options;
    options.NoInput = true;
    return TChildProcess(AArgs, options).Wait(ATimeLimitSeconds);
}

// A plain search for the sanitizers' headline texts; "runtime error:" is the one printed by the
// undefined-behaviour sanitizer.
bool HasSanitizerReport(const std::string& AText) {
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                             "runtime error:", "ERROR: ThreadSanitizer"})
        if (AText.find(mark) != std::string::npos) return true;
    return false;
}

} // namespace vexmo::test
