#include "support/FifoFeed.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace vexmo::test {

TFifoFeed::TFifoFeed(const std::string& APath, std::string AContent) : FPath(APath), FContent(std::move(AContent)) {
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
        for (size_t at = 0; at < FContent.size();) {
            const ssize_t n = write(fd, FContent.data() + at, FContent.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        close(fd);
    });
}

TFifoFeed::~TFifoFeed() {
    if (!FOpened) {
        // No reader came: one that opens and leaves at once ends the writer's wait.
        const int fd = open(FPath.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    }
    FWriter.join();
}

} // namespace vexmo::test
