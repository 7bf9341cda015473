#pragma once
// A thread-safe byte ring buffer between one writer and one reader.  Both ends may block
// (reading an empty buffer, writing into a full one) or return 0 at once; the buffer can
// grow instead of making the writer wait; EndWriting lets the reader drain the rest and
// then get -1, Terminate ends every wait and makes every call return -1 until Reset.
//
// One byte of the storage always stays free, so a buffer of capacity C holds C-1 bytes.
// The lock is held only for bookkeeping and copying, never while waiting.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/Event.h"

namespace vexmo {

class TCircularBuffer {
public:
    static constexpr ptrdiff_t DefaultCapacity = 1048576;
    static constexpr ptrdiff_t DefaultAutoGrowMax = 16777216;
    // Positive capacities are rounded up to a multiple of this.
    static constexpr ptrdiff_t CapacityUnit = 8192;

    TCircularBuffer() : TCircularBuffer(DefaultCapacity) {}
    explicit TCircularBuffer(ptrdiff_t ACapacity);
    TCircularBuffer(const TCircularBuffer&) = delete;
    TCircularBuffer& operator=(const TCircularBuffer&) = delete;

    ptrdiff_t Capacity() const;
    // Resizes; the data kept stays readable in its order.  When shrinking below the data
    // size the oldest bytes that fit are kept.  A negative value is a programming error.
    void SetCapacity(ptrdiff_t AValue);
    bool AutoGrow() const;
    void SetAutoGrow(bool AValue);
    ptrdiff_t AutoGrowMax() const;
    void SetAutoGrowMax(ptrdiff_t AValue);
    bool WaitForData() const;
    void SetWaitForData(bool AValue);
    bool WaitForSpace() const;
    void SetWaitForSpace(bool AValue);
    int64_t ReadCount() const;
    int64_t WriteCount() const;
    bool EndOfWriting() const;
    bool Terminated() const;

    // Sets the capacity, then resets.
    void InitBuffer(ptrdiff_t ANewCapacity);
    // Terminates, then frees the storage.
    void FreeBuffer();
    // Empty again, counters 0, neither ended nor terminated.
    void Reset();
    void EndWriting();
    void Terminate();

    bool IsEmpty() const;
    bool IsFull() const;
    ptrdiff_t DataSize() const;
    ptrdiff_t SpaceSize() const;

    // Drops up to ACount bytes at the read end; the number dropped, -1 when terminated.
    int Discard(int ACount);
    // Up to ACount bytes; 0 when empty and not waiting; -1 when terminated, or when empty
    // after EndWriting.
    int Read(void* ABuffer, int ACount);
    // All ACount bytes; 0 when full and not waiting (nothing written); -1 when terminated.
    int Write(const void* ABuffer, int ACount);

private:
    ptrdiff_t DataSizeLocked() const;
    ptrdiff_t SpaceSizeLocked() const;
    void SetCapacityLocked(ptrdiff_t AValue);
    void GrowLocked(ptrdiff_t ACount);
    void CopyIn(const uint8_t* ASource, ptrdiff_t ACount);
    void CopyOut(uint8_t* ADest, ptrdiff_t ACount);

    mutable std::mutex FLock;
    std::vector<uint8_t> FMemory;
    ptrdiff_t FCapacity = 0;
    ptrdiff_t FHead = 0;
    ptrdiff_t FTail = 0;
    int64_t FWriteCount = 0;
    int64_t FReadCount = 0;
    TEvent FDataEvent{true, false};
    TEvent FSpaceEvent{true, false};
    bool FAutoGrow = true;
    ptrdiff_t FAutoGrowMax = DefaultAutoGrowMax;
    bool FWaitForData = true;
    bool FWaitForSpace = true;
    bool FEndOfWriting = false;
    bool FTerminated = false;
};

} // namespace vexmo
