#pragma once
// The background thread of the logging pipeline: takes finished lines from a queue and
// hands each to a formatter (file output and the application event).  It sleeps on the
// queue until lines wait or the end is requested.
#include <atomic>
#include <functional>
#include <thread>

#include "runtime/Event.h"
#include "runtime/LogItem.h"
#include "runtime/ShowFailure.h"

namespace vexmo {

class TLogQueue;

class TLogThread {
public:
    using TFormatter = std::function<void(TLogItem&)>;

    TLogThread(TLogQueue& AQueue, TFormatter AFormatter);
    // Terminates and waits (see Stop).
    ~TLogThread();
    TLogThread(const TLogThread&) = delete;
    TLogThread& operator=(const TLogThread&) = delete;

    // Asks the thread to end: it formats the lines still waiting, then ends.  Waits for
    // that; on the main thread it keeps serving hand-over calls while it waits, because
    // the thread may be blocked in one of them.
    void Stop();
    bool IsLogThread() const { return std::this_thread::get_id() == FThread.get_id(); }

private:
    void Execute();

    TLogQueue& FQueue;
    TFormatter FFormatter;
    std::atomic<bool> FTerminated{false};
    TEvent FFinished{true, false};
    std::thread FThread;
};

} // namespace vexmo
