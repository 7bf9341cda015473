#include "support/OpenWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vexmo::test {

TOpenWatch::TOpenWatch(const std::string& AFolder) : FDescriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (FDescriptor < 0) throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
    if (inotify_add_watch(FDescriptor, AFolder.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        const std::string reason = std::strerror(errno);
        close(FDescriptor);
        throw std::runtime_error("inotify cannot watch " + AFolder + ": " + reason);
    }
}

TOpenWatch::~TOpenWatch() { close(FDescriptor); }

TOpenTally TOpenWatch::Tally() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(FDescriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) throw std::runtime_error("inotify dropped events");
            if (event->len == 0) continue;  // the folder itself
            const std::string name = event->name;
            if (event->mask & IN_OPEN) {
                ++FTally.Opens[name];
                ++FOpenNow[name];
                ++FOpenCount;
            } else if ((event->mask & IN_CLOSE) && FOpenNow[name] > 0) {
                --FOpenNow[name];
                --FOpenCount;
            }
            FTally.MostOpenAtOnce = std::max(FTally.MostOpenAtOnce, FOpenCount);
        }
    }
    return FTally;
}

} // namespace vexmo::test
