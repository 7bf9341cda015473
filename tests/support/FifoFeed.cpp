#include "support/FifoFeed.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace vexmo::test {

TFifoFeed::TFifoFeed(const std::string& APath, std::string AContent, size_t AHoldAt)
    : FPath(APath), FContent(std::move(AContent)), FHoldAt(std::min(AHoldAt, FContent.size())) {
    if (mkfifo(FPath.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the FIFO " + FPath + ": " + std::strerror(errno));
    FWriter = std::thread([this] {
        // A reader that leaves early makes the write fail, not the process end.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const int fd = open(FPath.c_str(), O_WRONLY);
        FOpened = true;
        if (fd < 0) return;
        if (WriteRange(fd, 0, FHoldAt) && FHoldAt < FContent.size()) {
            FHeld = true;
            std::unique_lock<std::mutex> lock(FLock);
            FReleasedChanged.wait(lock, [this] { return FReleased; });
            lock.unlock();
            WriteRange(fd, FHoldAt, FContent.size());
        }
        close(fd);
    });
}

bool TFifoFeed::WriteRange(int AFd, size_t AFrom, size_t ATo) {
    for (size_t at = AFrom; at < ATo;) {
        const ssize_t n = write(AFd, FContent.data() + at, ATo - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

void TFifoFeed::Release() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FReleased = true;
    }
    FReleasedChanged.notify_all();
}

TFifoFeed::~TFifoFeed() {
    Release();
    if (!FOpened) {
        // No reader came: one that opens and leaves at once ends the writer's wait.
        const int fd = open(FPath.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    }
    FWriter.join();
}

} // namespace vexmo::test
