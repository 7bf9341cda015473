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

    // While a watch lives, setting the event also notifies the main thread's dispatcher,
    // so that WaitServingMainThread, which sleeps on the dispatcher, sees it at once.
    class TWatch {
    public:
        explicit TWatch(TEvent& AEvent);
        ~TWatch();
        TWatch(const TWatch&) = delete;
        TWatch& operator=(const TWatch&) = delete;

    private:
        TEvent& FEvent;
    };

private:
    std::mutex FLock;
    std::condition_variable FCond;
    const bool FManualReset;
    bool FSignalled;
    int FWatches = 0;
};

} // namespace vexmo
