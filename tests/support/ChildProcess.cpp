#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "support/TempDir.h"

extern char** environ;

namespace vexmo::test {

std::string TChildRun::Outcome() const {
    if (TimedOut) return "hang (killed after " + std::to_string(static_cast<int>(Seconds)) + " s)";
    if (Signal) return "signal " + std::to_string(Signal);
    return "exit " + std::to_string(ExitCode);
}

TChildRun RunChild(const std::vector<std::string>& AArgs, int ATimeLimitSeconds) {
    TChildRun run;
    TempDir dir;
    const std::string out = dir.File("out"), err = dir.File("err");
    std::vector<std::string> args = AArgs;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.Err = "cannot start " + AArgs[0];
        return run;
    }
    const auto deadline = start + std::chrono::seconds(ATimeLimitSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.TimedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!run.TimedOut) {
        if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
    }
    run.Out = ReadFile(out);
    run.Err = ReadFile(err);
    return run;
}

bool HasSanitizerReport(const std::string& AText) {
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                             "runtime error:", "ERROR: ThreadSanitizer"})
        if (AText.find(mark) != std::string::npos) return true;
    return false;
}

} // namespace vexmo::test
