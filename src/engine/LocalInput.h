#pragma once
// Reading local descriptors whose reads may block (FIFOs, pipes, character devices,
// sockets) through an I/O context of ours, so that a stop or the read time-out ends a
// read without signals: each read waits with poll() on the descriptor and on a wake-up
// descriptor that a stop signals, for no longer than the time left before the time-out.
// Regular files and network protocols stay with the library: a regular file's read does
// not block, and the library's protocols ask the interrupt callback themselves.
#include <functional>
#include <memory>

extern "C" {
#include <libavformat/avio.h>
}

#include "runtime/AVPtr.h"

namespace vexmo {

// A wake-up descriptor: once signalled, every wait on it returns until it is cleared.
class TReadWake {
public:
    TReadWake();
    ~TReadWake();
    TReadWake(const TReadWake&) = delete;
    TReadWake& operator=(const TReadWake&) = delete;

    void Signal() const;
    void Clear() const;
    int Fd() const { return FFd; }

private:
    int FFd;
};

// What ends a wait of a local read.
struct TReadLimits {
    const TReadWake* wake = nullptr;
    // Tells (and logs) whether a read gives up now.
    AVIOInterruptCB interrupt{};
    // Milliseconds before the interrupt callback may give up by time; negative: never.
    std::function<int()> timeLeftMs;
};

// Milliseconds left of ATimeoutMs since ASince (µs of the library's relative clock),
// rounded up; negative when the time-out is off (no read in progress or ATimeoutMs <= 0).
int ReadTimeLeftMs(int64_t ASince, int ATimeoutMs);

class TLocalInput {
public:
    TLocalInput(int AFd, bool AOwnFd, TReadLimits ALimits);
    ~TLocalInput();
    TLocalInput(const TLocalInput&) = delete;
    TLocalInput& operator=(const TLocalInput&) = delete;

    // Null when the I/O context could not be made.
    AVIOContext* Context() const { return FContext.get(); }

private:
    static int ReadPacket(void* AOpaque, uint8_t* ABuffer, int ASize);
    int Read(uint8_t* ABuffer, int ASize);
    bool Interrupted() const;

    int FFd;
    bool FOwnFd;
    TReadLimits FLimits;
    TCustomIOContextPtr FContext;
};
using TLocalInputPtr = std::unique_ptr<TLocalInput>;

// An input of ours reading AUrl (a path, "file:" path or "pipe:" descriptor) when it names
// a local descriptor whose reads may block; null otherwise, or when it cannot be opened:
// the library opens those itself and reports what fails.
TLocalInputPtr OpenLocalInput(const char* AUrl, TReadLimits ALimits);

// Whether the file at APath is a FIFO, character device or socket: a source whose reads may
// block and whose data can be read only once.
bool IsLiveFile(const char* APath);

} // namespace vexmo
