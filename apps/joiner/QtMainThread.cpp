#include "QtMainThread.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <mutex>

#include "runtime/MainThread.h"

namespace vexmo::joiner {

// The object the wake-ups are posted to.  A worker may still hold a copy of the wake-up
// function when the instance goes: it then finds no receiver and posts nothing.
struct TQtMainThread::TTarget {
    std::mutex Lock;
    std::unique_ptr<QObject> Receiver = std::make_unique<QObject>();

    template <class F>
    void Post(F AFunction) {
        std::lock_guard<std::mutex> guard(Lock);
        if (Receiver) QMetaObject::invokeMethod(Receiver.get(), std::move(AFunction), Qt::QueuedConnection);
    }
};

TQtMainThread::TQtMainThread() : FTarget(std::make_shared<TTarget>()) {
    InitMainThread();
    std::weak_ptr<TTarget> target = FTarget;
    SetMainThreadWakeup([target] {
        if (const auto t = target.lock()) t->Post([] { ProcessPendingMessages(); });
    });
    SetInformationHandler([target](const std::string& AText) {
        if (const auto t = target.lock())
            t->Post([text = QString::fromStdString(AText)] {
                QMessageBox::information(nullptr, QCoreApplication::applicationName(), text);
            });
    });
    // Calls queued before the hook was there.
    FTarget->Post([] { ProcessPendingMessages(); });
}

TQtMainThread::~TQtMainThread() {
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
