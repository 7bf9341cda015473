// Runs a command and reports what it cost: wall time, CPU time (user + system), peak
// resident memory and context switches (all, and the voluntary ones: a thread that
// waited; of the command and the children it waited for), as one line of key=value pairs
// after the command has ended:
//   status=0 wall_s=1.234 cpu_s=2.345 user_s=2.000 sys_s=0.345 maxrss_kb=45678 csw=1234 vcsw=1000
// The line goes to stderr, or into FILE with -o FILE.  The command's own output goes
// where this program's output goes.
//
//   bench_measure [-o FILE] COMMAND [ARG...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

double Seconds(const timeval& AValue) { return static_cast<double>(AValue.tv_sec) + AValue.tv_usec / 1e6; }

} // namespace

int main(int argc, char** argv) {
    const char* resultFile = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "-o") == 0) {
        resultFile = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_measure [-o FILE] COMMAND [ARG...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) {
        std::perror("wait4");
        return 2;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double user = Seconds(usage.ru_utime), sys = Seconds(usage.ru_stime);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* out = resultFile ? std::fopen(resultFile, "w") : stderr;
    if (!out) {
        std::perror(resultFile);
        return 2;
    }
    std::fprintf(out, "status=%d wall_s=%.3f cpu_s=%.3f user_s=%.3f sys_s=%.3f maxrss_kb=%ld csw=%ld vcsw=%ld\n", code,
                 wall, user + sys, user, sys, usage.ru_maxrss, usage.ru_nvcsw + usage.ru_nivcsw, usage.ru_nvcsw);
    if (resultFile) std::fclose(out);
    return code;
}
