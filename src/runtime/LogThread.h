#pragma once
// The background thread of the logging pipeline: takes finished lines from a queue and
// hands each to a formatter (file output and the application event).  It waits on the
// queue's event in steps of 10 ms so that a termination request is seen promptly.
#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "runtime/LogItem.h"
#include "runtime/MainThread.h"

namespace vexmo {

class TLogQueue;

// Runs AAction; a failure is shown as information instead of leaving the log thread or
// the writer.  AWhat names the action for a failure that carries no text.
template <typename F>
void RunShowingFailure(F&& AAction, const char* AWhat) {
    try {
        AAction();
    } catch (const std::exception& e) {
        ShowInformation(e.what());
    } catch (...) {
        ShowInformation(std::string("Unknown exception in ") + AWhat);
    }
}

class TLogThread {
public:
    using TFormatter = std::function<void(TLogItem&)>;

    TLogThread(TLogQueue& AQueue, TFormatter AFormatter);
    // Terminates and waits (see Stop).
    ~TLogThread();
    TLogThread(const TLogThread&) = delete;
    TLogThread& operator=(const TLogThread&) = delete;

    // Asks the thread to end: it formats the lines still waiting, then ends.  Waits,
    // polling every 10 ms; on the main thread it keeps serving hand-over calls while it
    // waits, because the thread may be blocked in one of them.
    void Stop();
    bool IsLogThread() const { return std::this_thread::get_id() == FThread.get_id(); }

private:
    void Execute();

    TLogQueue& FQueue;
    TFormatter FFormatter;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::thread FThread;
};

} // namespace vexmo
