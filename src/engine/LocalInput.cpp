#include "engine/LocalInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

constexpr int BufferSize = 32768;

bool MayBlock(mode_t AMode) { return S_ISFIFO(AMode) || S_ISCHR(AMode) || S_ISSOCK(AMode); }

// The descriptor number of a "pipe:" URL (standard input when none is given), or -1.
int PipeDescriptor(const char* AUrl) {
    const char* rest = AUrl + 5;
    if (!*rest) return 0;
    char* end = nullptr;
    const long fd = std::strtol(rest, &end, 10);
    return (*end || fd < 0 || fd > 1 << 20) ? -1 : static_cast<int>(fd);
}

} // namespace

TReadWake::TReadWake() : FFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TReadWake::~TReadWake() {
    if (FFd >= 0) ::close(FFd);
}

void TReadWake::Signal() const {
    const uint64_t one = 1;
    if (FFd >= 0) [[maybe_unused]] ssize_t n = ::write(FFd, &one, sizeof one);
}

void TReadWake::Clear() const {
    uint64_t count = 0;
    if (FFd >= 0) [[maybe_unused]] ssize_t n = ::read(FFd, &count, sizeof count);
}

int ReadTimeLeftMs(int64_t ASince, int ATimeoutMs) {
    if (ASince == INT64_MAX || ATimeoutMs <= 0) return -1;
    const int64_t left = ASince + static_cast<int64_t>(ATimeoutMs) * 1000 - av::util.av_gettime_relative();
    // One more millisecond than the rest, so that the wait ends after the time-out, not on it.
    return left <= 0 ? 1 : static_cast<int>(left / 1000) + 1;
}

TLocalInput::TLocalInput(int AFd, bool AOwnFd, TReadLimits ALimits)
    : FFd(AFd), FOwnFd(AOwnFd), FLimits(std::move(ALimits)) {
    auto* buffer = static_cast<unsigned char*>(av::util.av_malloc(BufferSize));
    if (!buffer) return;
    FContext.reset(av::format.avio_alloc_context(buffer, BufferSize, 0, this, ReadPacket, nullptr, nullptr));
    if (!FContext) av::util.av_free(buffer);
}

TLocalInput::~TLocalInput() {
    FContext.reset();
    if (FOwnFd) ::close(FFd);
}

int TLocalInput::ReadPacket(void* AOpaque, uint8_t* ABuffer, int ASize) {
    return static_cast<TLocalInput*>(AOpaque)->Read(ABuffer, ASize);
}

bool TLocalInput::Interrupted() const {
    return FLimits.interrupt.callback && FLimits.interrupt.callback(FLimits.interrupt.opaque);
}

int TLocalInput::Read(uint8_t* ABuffer, int ASize) {
    for (;;) {
        if (Interrupted()) return AVERROR_EXIT;
        pollfd fds[2] = {{FFd, POLLIN, 0}, {FLimits.wake ? FLimits.wake->Fd() : -1, POLLIN, 0}};
        // Bounded by the read time-out: when it passes, the interrupt callback gives up.
        const int ready = ::poll(fds, 2, FLimits.timeLeftMs ? FLimits.timeLeftMs() : -1);
        if (ready < 0 && errno != EINTR) return AVERROR(errno);
        if (ready <= 0 || !fds[0].revents) continue;  // the time-out, a stop or a signal of the program's
        const ssize_t got = ::read(FFd, ABuffer, static_cast<size_t>(ASize));
        if (got > 0) return static_cast<int>(got);
        if (got == 0) return AVERROR_EOF;
        if (errno != EAGAIN && errno != EINTR) return AVERROR(errno);
    }
}

TLocalInputPtr OpenLocalInput(const char* AUrl, TReadLimits ALimits) {
    int fd = -1;
    bool own = true;
    if (std::strncmp(AUrl, "pipe:", 5) == 0) {
        struct stat st {};
        fd = PipeDescriptor(AUrl);
        own = false;
        if (fd < 0 || ::fstat(fd, &st) != 0 || !MayBlock(st.st_mode)) return nullptr;
    } else {
        const char* path = std::strncmp(AUrl, "file:", 5) == 0 ? AUrl + 5 : AUrl;
        if (!IsLiveFile(path)) return nullptr;
        // Without O_NONBLOCK the open of a FIFO blocks until a writer comes.
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return nullptr;
    }
    auto input = std::make_unique<TLocalInput>(fd, own, std::move(ALimits));
    if (!input->Context()) return nullptr;
    return input;
}

bool IsLiveFile(const char* APath) {
    struct stat st {};
    return ::stat(APath, &st) == 0 && MayBlock(st.st_mode);
}

} // namespace vexmo
