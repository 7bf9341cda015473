#include "QtMainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <atomic>
#include <mutex>

#include "runtime/MainThread.h"

namespace vexmo::joiner {

// Wake-ups are posted to this object: a worker may still hold a copy of the wake-up
// function when the instance goes, and then finds no receiver and posts nothing.  One
// wake-up at a time is on its way; it serves every call queued until it runs.
struct TQtMainThread::TTarget {
    std::mutex Lock;  // keeps the receiver while a worker posts to it
    std::unique_ptr<QObject> Receiver = std::make_unique<QObject>();
    std::atomic<bool> WakePending{false};

    void Wake() {
        if (WakePending.exchange(true)) return;
        std::lock_guard<std::mutex> guard(Lock);
        if (!Receiver) return;
        QMetaObject::invokeMethod(
            Receiver.get(),
            [this] {
                // A call queued from here on posts a wake-up of its own.
                WakePending = false;
                ProcessPendingMessages();
            },
            Qt::QueuedConnection);
    }
};

namespace {

// The main thread's wait: the event loop turns, painting and running timers and the
// wake-ups, while the user's input waits until the wait is over.
void TurnEventLoopUntil(const std::function<bool()>& AReady) {
    while (!AReady()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}

void ShowInformationBox(const std::string& AText) {
    // Later, from the event loop: the text may come while the window is in the middle of
    // something.
    PostToMainThread([text = QString::fromStdString(AText)] {
        QMessageBox::information(nullptr, QCoreApplication::applicationName(), text);
    });
}

} // namespace

TQtMainThread::TQtMainThread() : FTarget(std::make_shared<TTarget>()) {
    InitMainThread();
    std::weak_ptr<TTarget> target = FTarget;
    SetMainThreadWakeup([target] {
        if (const auto t = target.lock()) t->Wake();
    });
    SetMainThreadWait(TurnEventLoopUntil);
    SetInformationHandler(ShowInformationBox);
    // Calls queued before the hook was there.
    FTarget->Wake();
}

TQtMainThread::~TQtMainThread() {
    SetMainThreadWait({});
    SetMainThreadWakeup({});
    SetInformationHandler({});
    {
        std::lock_guard<std::mutex> guard(FTarget->Lock);
        FTarget->Receiver.reset();
    }
    // Nobody waits for the main thread forever.
    ProcessPendingMessages();
}

} // namespace vexmo::joiner
