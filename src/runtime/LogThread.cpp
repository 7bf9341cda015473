#include "runtime/LogThread.h"

#include <chrono>

#include "runtime/LogQueue.h"

namespace vexmo {

TLogThread::TLogThread(TLogQueue& AQueue, TFormatter AFormatter)
    : FQueue(AQueue), FFormatter(std::move(AFormatter)), FThread([this] { Execute(); }) {}

TLogThread::~TLogThread() { Stop(); }

void TLogThread::Execute() {
    TLogItem item;
    while (!FTerminated.load()) {
        if (FQueue.Pop(item))
            RunShowingFailure([&] { FFormatter(item); }, "the log thread");
        while (!FTerminated.load() && !FQueue.WaitFor(10)) {
        }
    }
    // Lines that were still waiting when the end was requested are not dropped.
    while (FQueue.Pop(item))
        RunShowingFailure([&] { FFormatter(item); }, "the log thread");
    FFinished.store(true);
}

void TLogThread::Stop() {
    if (!FThread.joinable())
        return;
    FTerminated.store(true);
    if (IsLogThread()) {
        // The process is ending from inside an event handler on this thread (exit() in
        // a handler): the thread cannot wait for itself, and it never returns there.
        FThread.detach();
        return;
    }
    while (!FFinished.load()) {
        ProcessPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FThread.join();
}

} // namespace vexmo
