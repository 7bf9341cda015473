/*
 * Carries bytes from a writer to a reader through a ring in FMemory, where FHead is the next byte
 * to read and FTail the next to write. FLock guards this state and is not recursive, so the Locked
 * helpers, CopyIn and CopyOut rely on their caller holding it and must not call the public
 * methods. Read and Write treat the two events only as hints: after each wake they take the lock
 * again and recheck the state.
 */
#include "preview/CircularBuffer.h"

#include <algorithm>
#include <cstring>

#include "runtime/Assert.h"

namespace vexmo {

// Needs no lock, as no other thread can reach the object yet.
TCircularBuffer::TCircularBuffer(ptrdiff_t ACapacity) { SetCapacityLocked(ACapacity); }

ptrdiff_t TCircularBuffer::Capacity() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FCapacity;
}

void TCircularBuffer::SetCapacity(ptrdiff_t AValue) {
    std::lock_guard<std::mutex> lock(FLock);
    SetCapacityLocked(AValue);
    // A larger ring may now have room, so a waiting Write is woken to measure again.
    FSpaceEvent.SetEvent();
}

bool TCircularBuffer::AutoGrow() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FAutoGrow;
}
void TCircularBuffer::SetAutoGrow(bool AValue) {
    std::lock_guard<std::mutex> lock(FLock);
    FAutoGrow = AValue;
}
ptrdiff_t TCircularBuffer::AutoGrowMax() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FAutoGrowMax;
}
void TCircularBuffer::SetAutoGrowMax(ptrdiff_t AValue) {
    std::lock_guard<std::mutex> lock(FLock);
    FAutoGrowMax = AValue;
}
bool TCircularBuffer::WaitForData() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FWaitForData;
}
void TCircularBuffer::SetWaitForData(bool AValue) {
    std::lock_guard<std::mutex> lock(FLock);
    FWaitForData = AValue;
}
bool TCircularBuffer::WaitForSpace() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FWaitForSpace;
}
void TCircularBuffer::SetWaitForSpace(bool AValue) {
    std::lock_guard<std::mutex> lock(FLock);
    FWaitForSpace = AValue;
}
int64_t TCircularBuffer::ReadCount() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FReadCount;
}
int64_t TCircularBuffer::WriteCount() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FWriteCount;
}
bool TCircularBuffer::EndOfWriting() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FEndOfWriting;
}
bool TCircularBuffer::Terminated() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FTerminated;
}

// Takes the lock twice, so another thread can get in between the two steps. Reset also clears an
// earlier termination, which makes a freed buffer usable again.
void TCircularBuffer::InitBuffer(ptrdiff_t ANewCapacity) {
    SetCapacity(ANewCapacity);
    Reset();
}

// Terminating first makes waiting calls leave with -1 instead of finding a ring without storage.
// The buffer stays terminated until Reset.
void TCircularBuffer::FreeBuffer() {
    Terminate();
    SetCapacity(0);
}

void TCircularBuffer::Reset() {
    std::lock_guard<std::mutex> lock(FLock);
    // Equal indices mean empty; the storage and its old bytes stay. A stale data event does no
    // harm, since Read rechecks the indices.
    FHead = FTail = 0;
    FWriteCount = FReadCount = 0;
    FEndOfWriting = false;
    FTerminated = false;
    FSpaceEvent.SetEvent();
}

void TCircularBuffer::EndWriting() {
    std::lock_guard<std::mutex> lock(FLock);
    FEndOfWriting = true;
    // Wakes a reader blocked on an empty ring so that it can see the end; bytes still stored are
    // delivered first.
    FDataEvent.SetEvent();
}

void TCircularBuffer::Terminate() {
    std::lock_guard<std::mutex> lock(FLock);
    FTerminated = true;
    FDataEvent.SetEvent();
    FSpaceEvent.SetEvent();
}

bool TCircularBuffer::IsEmpty() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FHead == FTail;
}

// Full means the tail stands one byte behind the head, because equal indices already mean empty.
// With capacity 0 the buffer is both empty and full, and the test also avoids a modulo by zero.
bool TCircularBuffer::IsFull() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FCapacity == 0 || (FTail + 1) % FCapacity == FHead;
}

ptrdiff_t TCircularBuffer::DataSize() const {
    std::lock_guard<std::mutex> lock(FLock);
    return DataSizeLocked();
}

ptrdiff_t TCircularBuffer::SpaceSize() const {
    std::lock_guard<std::mutex> lock(FLock);
    return SpaceSizeLocked();
}

// Adding FCapacity keeps the sum positive after the tail has wrapped: capacity 8192, head 8000 and
// tail 100 give 8292 - 8000 = 292 bytes.
ptrdiff_t TCircularBuffer::DataSizeLocked() const {
    return FCapacity == 0 ? 0 : (FCapacity + FTail - FHead) % FCapacity;
}

// The extra -1 is the byte that stays free. With capacity 8192, head 8000 and tail 100 this gives
// 7899, which with the 292 data bytes makes 8191.
ptrdiff_t TCircularBuffer::SpaceSizeLocked() const {
    return FCapacity == 0 ? 0 : (FCapacity + FHead - FTail - 1) % FCapacity;
}

void TCircularBuffer::SetCapacityLocked(ptrdiff_t AValue) {
    VX_ASSERT(AValue >= 0);
    if (AValue > 0) AValue = (AValue + CapacityUnit - 1) / CapacityUnit * CapacityUnit;
    if (AValue == FCapacity) return;
    if (AValue == 0) {
        // Swapping with an empty vector releases the memory, which clear() need not do.
        std::vector<uint8_t>().swap(FMemory);
        FCapacity = FHead = FTail = 0;
        return;
    }
    // The data moves to the start of the new storage in ring order.
    const ptrdiff_t keep = std::min(DataSizeLocked(), AValue - 1);
    std::vector<uint8_t> memory(static_cast<size_t>(AValue));
    // Has to run before FCapacity and FHead change, since CopyOut finds the old data through them.
    CopyOut(memory.data(), keep);
    FMemory.swap(memory);
    FCapacity = AValue;
    FHead = 0;
    FTail = keep;
}

// Expects ACount to exceed the present space. An empty ring of 8192 asked for 8192 bytes goes to
// 10240, because 8191 is one short, and SetCapacityLocked rounds that up to 16384. The small steps
// also let growth start from capacity 0, where a quarter would add nothing.
void TCircularBuffer::GrowLocked(ptrdiff_t ACount) {
    // Grows by quarters (by small steps while tiny) until the bytes fit.
    const ptrdiff_t data = DataSizeLocked();
    ptrdiff_t capacity = FCapacity;
    while (capacity - 1 - data < ACount)
        capacity += capacity > 64 ? capacity / 4 : capacity >= 9 ? 16 : 4;
    SetCapacityLocked(capacity);
}

// Copies into the ring at the tail (the caller checked the space).
void TCircularBuffer::CopyIn(const uint8_t* ASource, ptrdiff_t ACount) {
    // Splits the copy at the end of the storage: with capacity 8192 and tail 8000, 300 bytes
    // become 192 at the end and 108 at the start, and the tail ends at 108.
    const ptrdiff_t first = std::min(ACount, FCapacity - FTail);
    std::memcpy(FMemory.data() + FTail, ASource, static_cast<size_t>(first));
    std::memcpy(FMemory.data(), ASource + first, static_cast<size_t>(ACount - first));
    FTail = (FTail + ACount) % FCapacity;
}

// Copies ACount bytes from the head without consuming them.
void TCircularBuffer::CopyOut(uint8_t* ADest, ptrdiff_t ACount) {
    // Also covers a ring without storage, where there is nothing to copy.
    if (ACount <= 0) return;
    const ptrdiff_t first = std::min(ACount, FCapacity - FHead);
    std::memcpy(ADest, FMemory.data() + FHead, static_cast<size_t>(first));
    std::memcpy(ADest + first, FMemory.data(), static_cast<size_t>(ACount - first));
}

// Moves the head without copying. FReadCount stays as it is: it counts bytes delivered by Read. A
// negative count drops nothing.
int TCircularBuffer::Discard(int ACount) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FTerminated) return -1;
    const ptrdiff_t n = std::clamp<ptrdiff_t>(ACount, 0, DataSizeLocked());
    if (n > 0) FHead = (FHead + n) % FCapacity;
    FSpaceEvent.SetEvent();
    return static_cast<int>(n);
}

// Returns what is there rather than waiting for the full ACount. A count of zero or less gives 0
// before the state is looked at, even on a terminated buffer.
int TCircularBuffer::Read(void* ABuffer, int ACount) {
    if (ACount <= 0) return 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FTerminated) return -1;
            if (FHead != FTail) {
                const ptrdiff_t n = std::min<ptrdiff_t>(ACount, DataSizeLocked());
                CopyOut(static_cast<uint8_t*>(ABuffer), n);
                FHead = (FHead + n) % FCapacity;
                FReadCount += n;
                FSpaceEvent.SetEvent();
                return static_cast<int>(n);
            }
            // Tested only once the ring is empty, so the end never hides remaining bytes.
            if (FEndOfWriting) return -1;
            // Cleared under the lock: a write between here and the wait still wakes it.
            FDataEvent.ResetEvent();
            if (!FWaitForData) return 0;
        }
        FDataEvent.WaitFor();
    }
}

// Writes all bytes or none, so a block is never split between two calls.
int TCircularBuffer::Write(const void* ABuffer, int ACount) {
    if (ACount <= 0) return 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FTerminated) return -1;
            const ptrdiff_t space = SpaceSizeLocked();
            if (space < ACount) {
                // A block of FCapacity bytes or more could never fit, as the ring holds one byte
                // less; it forces growth even with FAutoGrow off, where waiting would never end.
                if ((FAutoGrow && FCapacity < FAutoGrowMax) || ACount >= FCapacity) {
                    GrowLocked(ACount);
                } else {
                    // Cleared under the lock, so a Read that frees space after the lock is
                    // released still wakes the wait below.
                    FSpaceEvent.ResetEvent();
                    if (!FWaitForSpace) return 0;
                }
            }
            // Holds at once after growth; otherwise control falls through to the wait.
            if (SpaceSizeLocked() >= ACount) {
                CopyIn(static_cast<const uint8_t*>(ABuffer), ACount);
                FWriteCount += ACount;
                FDataEvent.SetEvent();
                return ACount;
            }
        }
        FSpaceEvent.WaitFor();
    }
}

} // namespace vexmo
