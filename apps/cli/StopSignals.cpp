#include "StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "runtime/MainThread.h"
#include "runtime/ShowFailure.h"

namespace vexmo::cli {

namespace {

std::atomic<int> ReceivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The pipe's writing end for the handler; -1 while no TStopSignals is installed.
std::atomic<int> WriteEnd{-1};

// What the destructor writes to end the reading thread: no signal has this number.
constexpr unsigned char EndOfWatch = 0;

void OnStopSignal(int ASignal) {
    if (ReceivedSignal.exchange(ASignal) != 0) {
        if (ASignal == SIGINT) _exit(128 + SIGINT);
        return;
    }
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(ASignal);
    const int fd = WriteEnd.load();
    if (fd >= 0) (void)!::write(fd, &number, 1);
    errno = saved;
}

} // namespace

TStopSignals::TStopSignals(std::function<void()> AOnStop) : FOnStop(std::move(AOnStop)) {
    ReceivedSignal = 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        FRead = fds[0];
        FWrite = fds[1];
        WriteEnd = FWrite;
        FWatcher = std::thread([this] { Watch(); });
    }
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &FOldInt);
    sigaction(SIGTERM, &action, &FOldTerm);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &FOldPipe);
}

TStopSignals::~TStopSignals() {
    sigaction(SIGINT, &FOldInt, nullptr);
    sigaction(SIGTERM, &FOldTerm, nullptr);
    sigaction(SIGPIPE, &FOldPipe, nullptr);
    if (!FWatcher.joinable()) return;
    WriteEnd = -1;
    (void)!::write(FWrite, &EndOfWatch, 1);
    // The thread may be handing a stop to this thread.
    WaitServingMainThread(FWatchEnded);
    FWatcher.join();
    ::close(FRead);
    ::close(FWrite);
}

void TStopSignals::Watch() {
    unsigned char number = EndOfWatch;
    for (;;) {
        const ssize_t got = ::read(FRead, &number, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1 || number == EndOfWatch) break;
        RunShowingFailure([this] { RunInMainThread(FOnStop); }, "the stop of the task");
    }
    FWatchEnded.SetEvent();
}

int ReceivedStopSignal() { return ReceivedSignal.load(); }

} // namespace vexmo::cli
