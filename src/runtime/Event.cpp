#include "runtime/Event.h"

namespace vexmo {

void TEvent::SetEvent() {
    // Notify under the lock: a waiter that sees the event signalled may destroy it as
    // soon as it returns, which must not happen while the notification is still running.
    std::lock_guard<std::mutex> lock(FLock);
    FSignalled = true;
    if (FManualReset)
        FCond.notify_all();
    else
        FCond.notify_one();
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
