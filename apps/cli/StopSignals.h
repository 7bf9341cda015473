#pragma once
// Ctrl-C and SIGTERM for the commands that run a task: the first one asks the task to stop
// (its outputs are still closed properly); a second Ctrl-C ends the program at once.  The
// handler only notes the signal and writes it into a pipe; a thread of ours reads the pipe
// and hands the stop to the main thread, whose wait for the task serves it at once.
// SIGPIPE is ignored meanwhile, so a reader that goes away makes writes fail instead of
// killing us.
#include <signal.h>

#include <functional>
#include <thread>

#include "runtime/Event.h"

namespace vexmo::cli {

class TStopSignals {
public:
    // AOnStop runs on the main thread for the first stop signal (see RunInMainThread).
    explicit TStopSignals(std::function<void()> AOnStop);
    // Serves a stop still on its way, then ends the reading thread.
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    void Watch();

    std::function<void()> FOnStop;
    int FRead = -1, FWrite = -1;
    TEvent FWatchEnded{true, false};
    std::thread FWatcher;
    struct sigaction FOldInt = {}, FOldTerm = {}, FOldPipe = {};
};

// The signal received since the last TStopSignals was installed, 0 for none.
int ReceivedStopSignal();

} // namespace vexmo::cli
