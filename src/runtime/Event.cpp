#include "runtime/Event.h"

#include "runtime/MainThread.h"

namespace vexmo {

void TEvent::SetEvent() {
    bool watched;
    {
        // Notify under the lock: a waiter that sees the event signalled may destroy it as
        // soon as it returns, which must not happen while the notification is still running.
        std::lock_guard<std::mutex> lock(FLock);
        FSignalled = true;
        watched = FWatches > 0;
        if (FManualReset)
            FCond.notify_all();
        else
            FCond.notify_one();
    }
    // The event may be gone by now; the dispatcher is not.
    if (watched)
        NotifyMainThread();
}

TEvent::TWatch::TWatch(TEvent& AEvent) : FEvent(AEvent) {
    std::lock_guard<std::mutex> lock(FEvent.FLock);
    ++FEvent.FWatches;
}

TEvent::TWatch::~TWatch() {
    std::lock_guard<std::mutex> lock(FEvent.FLock);
    --FEvent.FWatches;
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> lock(FLock);
    FSignalled = false;
}

bool TEvent::IsSignalled() {
    std::lock_guard<std::mutex> lock(FLock);
    return FSignalled;
}

bool TEvent::WaitFor(int ATimeoutMs) {
    std::unique_lock<std::mutex> lock(FLock);
    auto signalled = [this] { return FSignalled; };
    if (ATimeoutMs < 0)
        FCond.wait(lock, signalled);
    else if (!FCond.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), signalled))
        return false;
    if (!FManualReset)
        FSignalled = false;
    return true;
}

} // namespace vexmo
