#pragma once
// Writing to a FIFO: opening it for writing blocks in the kernel until a reader opens it,
// where neither a stop nor a time-out can reach.  The wait for a reader is made here
// instead, on a notification of the FIFO's opening and on a stop's wake-up descriptor.
#include <string>

namespace vexmo {

// A descriptor, closed with its owner.
class TDescriptor {
public:
    explicit TDescriptor(int AFd = -1) : FFd(AFd) {}
    ~TDescriptor();
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Fd() const { return FFd; }
    void Reset(int AFd = -1);

private:
    int FFd;
};

// Whether APath names a FIFO.
bool IsFifo(const std::string& APath);

// Waits until the FIFO APath has a reader, so that opening it for writing returns at
// once.  AWakeFd: a descriptor that becomes readable on a stop; ATimeoutMs: the longest
// wait (<= 0: none).  AWriter gets a writing descriptor of the FIFO, to be held until the
// muxer has opened its own: a reader sees the end of its stream when the last writer
// closes.  0 once a reader is there; AVERROR_EXIT after a stop, AVERROR(ETIMEDOUT) when
// no reader came in time, or the error of the wait.
int WaitForFifoReader(const std::string& APath, int AWakeFd, int ATimeoutMs, TDescriptor& AWriter);

} // namespace vexmo
