#pragma once
// A waitable event with manual or automatic reset.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vexmo {

class TEvent {
public:
    explicit TEvent(bool AManualReset = true, bool AInitialState = false)
        : FManualReset(AManualReset), FSignalled(AInitialState) {}
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    bool IsSignalled();
    // Waits until the event is signalled; a negative time-out waits for ever.
    // Returns false when the time-out ran out first.  An auto-reset event is reset by
    // the wait that sees it signalled.
    bool WaitFor(int ATimeoutMs = -1);

private:
    std::mutex FLock;
    std::condition_variable FCond;
    const bool FManualReset;
    bool FSignalled;
};

} // namespace vexmo
