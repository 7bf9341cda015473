/*
 * Sends text to stdout and keeps the errno of the first write that fails in one atomic; the
 * finishing call turns it into a message and an exit status, so it has to come after the last
 * write.
 */
#include "StandardOutput.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vexmo::cli {

namespace {

// errno of the first failed write, 0 while none failed.
std::atomic<int> FirstWriteError{0};

void NoteWriteError(int AError) {
    int none = 0;
    // Succeeds only while the value is still 0, so a later error can't replace the first. An
    // AError of 0 is stored as EIO, since 0 means no failure.
    FirstWriteError.compare_exchange_strong(none, AError ? AError : EIO);
}

} // namespace

void WriteStandardOutput(const std::string& AText) {
    errno = 0;
    if (std::fputs(AText.c_str(), stdout) == EOF || std::fflush(stdout) == EOF) NoteWriteError(errno);
}

int FinishStandardOutput(const char* ACommand, int AStatus) {
    errno = 0;
    if (std::fflush(stdout) == EOF || std::ferror(stdout)) NoteWriteError(errno);
    const int error = FirstWriteError.load();
    if (!error) return AStatus;
    std::fprintf(stderr, "vexmo %s: error writing to standard output: %s\n", ACommand, std::strerror(error));
    return AStatus ? AStatus : 1;
}

} // namespace vexmo::cli
