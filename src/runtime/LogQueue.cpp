#include "runtime/LogQueue.h"

namespace vexmo {

TLogQueue::TLogQueue() : FList(std::make_unique<TLogItem[]>(SlotCount)) {}

TLogQueue::~TLogQueue() { Clear(); }

void TLogQueue::Push(TLogItem&& AItem) {
    std::lock_guard<std::mutex> lock(FLock);
    const int slot = FTailer;
    FTailer = Next(FTailer);
    // With the head at 0, filling slot 255 wraps the tail to 0; slot 0 is then given up and the
    // head becomes 1.
    if (FTailer == FHeader) {
        // Full: the oldest line is lost.
        FList[FHeader].Clear();
        FHeader = Next(FHeader);
    }
    FList[slot] = std::move(AItem);
    // The move only copies the plain fields and the inline text, so the source must be emptied
    // separately.
    AItem.Clear();
    FEvent.SetEvent();
}

bool TLogQueue::Pop(TLogItem& ADst) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FHeader == FTailer) {
        // Clears a wake-up without an item (Wake, Clear).
        FEvent.ResetEvent();
        return false;
    }
    ADst = std::move(FList[FHeader]);
    FList[FHeader].Clear();
    FHeader = Next(FHeader);
    if (FHeader == FTailer)
        FEvent.ResetEvent();
    return true;
}

bool TLogQueue::TakeByThread(TLogItem& ADst, uint32_t AThreadID) {
    std::lock_guard<std::mutex> lock(FLock);
    for (int i = FHeader; i != FTailer; i = Next(i)) {
        if (FList[i].ThreadID == AThreadID) {
            ADst = std::move(FList[i]);
            RemoveAt(i);
            return true;
        }
    }
    return false;
}

void TLogQueue::RemoveAt(int AIndex) {
    if (AIndex == FHeader) {
        FList[AIndex].Clear();
        FHeader = Next(FHeader);
    } else if (AIndex == Prior(FTailer)) {
        FList[AIndex].Clear();
        FTailer = AIndex;
    } else {
        // Keeps the order: removing slot 3 from slots 2 to 5 moves 4 and 5 down one and frees slot
        // 5.
        for (int i = AIndex; Next(i) != FTailer; i = Next(i))
            FList[i] = std::move(FList[Next(i)]);
        FTailer = Prior(FTailer);
        FList[FTailer].Clear();
    }
    if (FHeader == FTailer)
        FEvent.ResetEvent();
}

void TLogQueue::Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    for (int i = 0; i < SlotCount; ++i)
        FList[i].Clear();
    FHeader = FTailer = 0;
    FEvent.SetEvent();
}

int TLogQueue::Count() {
    std::lock_guard<std::mutex> lock(FLock);
    // The tail may have wrapped: head 250 and tail 4 give 10.
    return (FTailer - FHeader + SlotCount) % SlotCount;
}

} // namespace vexmo
