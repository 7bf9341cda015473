#include "engine/FifoOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "runtime/FFHeaders.h"

namespace vexmo {

TDescriptor::~TDescriptor() { Reset(); }

void TDescriptor::Reset(int AFd) {
    if (FFd >= 0) ::close(FFd);
    FFd = AFd;
}

bool IsFifo(const std::string& APath) {
    struct stat st {};
    return ::stat(APath.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

int WaitForFifoReader(const std::string& APath, int AWakeFd, int ATimeoutMs, TDescriptor& AWriter) {
    const TDescriptor done(::eventfd(0, EFD_CLOEXEC));
    if (done.Fd() < 0) return AVERROR(errno);
    // The open that blocks until a reader comes (or is already waiting for a writer: a
    // reader's open in progress shows in no notification) runs on a thread of its own.
    std::atomic<int> opened{-1};
    std::atomic<int> error{0};
    std::thread opener([&] {
        int fd;
        do fd = ::open(APath.c_str(), O_WRONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) error = errno;
        opened = fd;
        const uint64_t one = 1;
        (void)!::write(done.Fd(), &one, sizeof one);
    });
    pollfd fds[2] = {{done.Fd(), POLLIN, 0}, {AWakeFd, POLLIN, 0}};
    int ready;
    do ready = ::poll(fds, 2, ATimeoutMs > 0 ? ATimeoutMs : -1);
    while (ready < 0 && errno == EINTR);
    const bool finished = fds[0].revents != 0;
    if (!finished) {
        // A reading end of our own completes the open; it is closed at once, the open has
        // come back with a descriptor that is not used.
        const TDescriptor reader(::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        (void)reader;
    }
    opener.join();
    AWriter.Reset(opened.load());
    if (finished) return AWriter.Fd() >= 0 ? 0 : AVERROR(error.load());
    AWriter.Reset();
    return fds[1].revents ? AVERROR_EXIT : AVERROR(ETIMEDOUT);
}

} // namespace vexmo
