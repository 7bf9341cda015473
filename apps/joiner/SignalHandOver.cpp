#include "SignalHandOver.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace vexmo::joiner {

namespace {

// The pipe's writing end for the handler; -1 while no hand-over is installed.
std::atomic<int> WriteEnd{-1};

void OnSignal(int ASignal) {
    const int saved = errno;
    const int fd = WriteEnd.load();
    const unsigned char number = static_cast<unsigned char>(ASignal);
    if (fd >= 0) (void)!::write(fd, &number, 1);
    errno = saved;
}

} // namespace

TSignalHandOver::TSignalHandOver(std::function<void(int)> AOnSignal) : FOnSignal(std::move(AOnSignal)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    FRead = fds[0];
    FWrite = fds[1];
    WriteEnd = FWrite;
    FNotifier = std::make_unique<QSocketNotifier>(FRead, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] { Receive(); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(Signals); ++i) ::sigaction(Signals[i], &action, &FOld[i]);
}

TSignalHandOver::~TSignalHandOver() {
    if (FRead < 0) return;
    for (size_t i = 0; i < std::size(Signals); ++i) ::sigaction(Signals[i], &FOld[i], nullptr);
    WriteEnd = -1;
    FNotifier.reset();
    ::close(FRead);
    ::close(FWrite);
}

void TSignalHandOver::Receive() {
    unsigned char number = 0;
    while (::read(FRead, &number, 1) == 1) FOnSignal(number);
}

} // namespace vexmo::joiner
