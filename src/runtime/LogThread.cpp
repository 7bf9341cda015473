#include "runtime/LogThread.h"

#include "runtime/LogQueue.h"

namespace vexmo {

TLogThread::TLogThread(TLogQueue& AQueue, TFormatter AFormatter)
    : FQueue(AQueue), FFormatter(std::move(AFormatter)), FThread([this] { Execute(); }) {}

TLogThread::~TLogThread() { Stop(); }

void TLogThread::Execute() {
    TLogItem item;
    // Stop sets the flag before it wakes the queue, and an empty Pop clears the queue's
    // event only under its lock: a wake-up that an empty Pop cleared was preceded by the
    // flag, which the next look sees.
    while (!FTerminated.load()) {
        FQueue.WaitFor();
        while (!FTerminated.load() && FQueue.Pop(item))
            RunShowingFailure([&] { FFormatter(item); }, "the log thread");
    }
    // Lines that were still waiting when the end was requested are not dropped.
    while (FQueue.Pop(item))
        RunShowingFailure([&] { FFormatter(item); }, "the log thread");
    FFinished.SetEvent();
}

void TLogThread::Stop() {
    if (!FThread.joinable())
        return;
    FTerminated.store(true);
    FQueue.Wake();
    if (IsLogThread()) {
        // The process is ending from inside an event handler on this thread (exit() in
        // a handler): the thread cannot wait for itself, and it never returns there.
        FThread.detach();
        return;
    }
    WaitServingMainThread(FFinished);
    FThread.join();
}

} // namespace vexmo
