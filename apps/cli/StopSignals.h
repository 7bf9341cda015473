#pragma once
// Ctrl-C and SIGTERM for the commands that run a task: the first one asks the task to stop
// (its outputs are still closed properly); a second Ctrl-C ends the program at once.  The
// handler only notes the signal; the command polls ReceivedStopSignal().  SIGPIPE is
// ignored meanwhile, so a reader that goes away makes writes fail instead of killing us.
#include <signal.h>

namespace vexmo::cli {

class TStopSignals {
public:
    TStopSignals();
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    struct sigaction FOldInt = {}, FOldTerm = {}, FOldPipe = {};
};

// The signal received since the last TStopSignals was installed, 0 for none.
int ReceivedStopSignal();

} // namespace vexmo::cli
