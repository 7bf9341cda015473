#pragma once
// Aborting reads that block inside the operating system.
//
// The library checks an input's interrupt callback only between attempts of a read; a
// read from a pipe or a FIFO whose writer is silent blocks in the system call and never
// gets there.  While a demuxing thread reads, it is registered here; a watch thread looks
// at the registered readers a few times a second and, when a reader's engine was stopped
// or its read time-out ran out, interrupts the system call with a signal.  The read then
// returns to the library, which asks the interrupt callback and gives up.
#include <atomic>
#include <functional>

namespace vexmo {

class TBaseFFmpeg;

// Registers the calling thread for the life of the object.
class TReadWatchEntry {
public:
    // The reads of an engine: aborted when the engine is stopped or its read time-out
    // has run out.
    explicit TReadWatchEntry(TBaseFFmpeg& AEngine);
    // Reads aborted when AShouldAbort says so; it is called on the watch thread and must
    // only look at atomics or values it owns.
    explicit TReadWatchEntry(std::function<bool()> AShouldAbort);
    ~TReadWatchEntry();
    TReadWatchEntry(const TReadWatchEntry&) = delete;
    TReadWatchEntry& operator=(const TReadWatchEntry&) = delete;

    // Around each blocking read of the thread.
    void BeginRead() { FReading.store(true); }
    void EndRead() { FReading.store(false); }

private:
    friend class TReadWatch;
    std::function<bool()> FShouldAbort;
    unsigned long FThread;
    std::atomic<bool> FReading{false};
};

} // namespace vexmo
