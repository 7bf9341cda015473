/*
 * Keeps the latest stop signal in one atomic that the handler sets and callers poll; an object's
 * lifetime bounds the time the handlers are installed.
 */
#include "StopSignals.h"

#include <unistd.h>

#include <atomic>

namespace vexmo::cli {

namespace {

std::atomic<int> ReceivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnStopSignal(int ASignal) {
    // The exchange returns the earlier signal: SIGTERM then SIGINT exits with 130 (128 + 2), while
    // a second SIGTERM is only stored. _exit may be called from a signal handler, exit may not.
    if (ReceivedSignal.exchange(ASignal) != 0 && ASignal == SIGINT) _exit(128 + SIGINT);
}

} // namespace

TStopSignals::TStopSignals() {
    // Cleared before the handlers go in; afterwards it could wipe out a signal that had just
    // arrived.
    ReceivedSignal = 0;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &FOldInt);
    sigaction(SIGTERM, &action, &FOldTerm);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &FOldPipe);
}

TStopSignals::~TStopSignals() {
    sigaction(SIGINT, &FOldInt, nullptr);
    sigaction(SIGTERM, &FOldTerm, nullptr);
    sigaction(SIGPIPE, &FOldPipe, nullptr);
}

int ReceivedStopSignal() { return ReceivedSignal.load(); }

} // namespace vexmo::cli
