#pragma once
// SIGTERM, SIGINT and SIGHUP for the window: the handler only writes the signal's number
// into a pipe, which the Qt event loop watches, so that the window can stop its job as
// the Stop button does (trailer written) and close from the main thread.
#include <signal.h>

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace vexmo::joiner {

class TSignalHandOver : public QObject {
public:
    // AOnSignal runs in the event loop with the signal's number, once per signal.
    explicit TSignalHandOver(std::function<void(int)> AOnSignal);
    ~TSignalHandOver() override;
    TSignalHandOver(const TSignalHandOver&) = delete;
    TSignalHandOver& operator=(const TSignalHandOver&) = delete;

    static constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

private:
    void Receive();

    std::function<void(int)> FOnSignal;
    int FRead = -1, FWrite = -1;
    std::unique_ptr<QSocketNotifier> FNotifier;
    struct sigaction FOld[3] = {};
};

} // namespace vexmo::joiner
