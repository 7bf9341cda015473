#pragma once
// A ring of log items guarded by its own mutex.  The ring has 256 slots and is empty
// when head and tail meet, so it holds at most 255 items; pushing into a full ring
// drops the oldest item.  The event is signalled while items are waiting, and by Wake.
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/LogItem.h"
#include "runtime/Event.h"

namespace vexmo {

class TLogQueue {
public:
    static constexpr int SlotCount = 256;

    TLogQueue();
    ~TLogQueue();
    TLogQueue(const TLogQueue&) = delete;
    TLogQueue& operator=(const TLogQueue&) = delete;

    // Moves AItem into the ring (AItem is left empty).
    void Push(TLogItem&& AItem);
    // Moves the oldest item into ADst; false when the ring is empty.
    bool Pop(TLogItem& ADst);
    // Moves the oldest item of thread AThreadID into ADst and closes the gap.
    bool TakeByThread(TLogItem& ADst, uint32_t AThreadID);
    // Releases every item, empties the ring and signals the event.
    void Clear();

    int Count();
    // Waits until items are waiting or Wake was called since the last Pop that found the
    // ring empty; a negative time-out waits for ever.  False when the time-out ran out first.
    bool WaitFor(int ATimeoutMs = -1) { return FEvent.WaitFor(ATimeoutMs); }
    // Ends a Wait without an item, so that the waiting thread looks at its own state.
    void Wake() { FEvent.SetEvent(); }

private:
    static int Next(int AIndex) { return (AIndex + 1) % SlotCount; }
    static int Prior(int AIndex) { return (AIndex + SlotCount - 1) % SlotCount; }
    // Removes the item at slot AIndex; the caller holds FLock.
    void RemoveAt(int AIndex);

    std::mutex FLock;
    TEvent FEvent{true, false};
    std::unique_ptr<TLogItem[]> FList;
    int FHeader = 0; // the oldest item
    int FTailer = 0; // the next free slot
};

} // namespace vexmo
