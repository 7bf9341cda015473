#pragma once
// Serves the components' main-thread hand-over from the Qt event loop: while an instance
// lives, a call that a worker thread queues for the main thread wakes the event loop,
// which runs it; a wait of the main thread (a Stop(true) from a button, say) keeps the
// event loop turning for painting and timers, not for the user's input, so the window
// never freezes; information texts of the components appear in a message box.  The
// hand-over is the one way from worker threads to the window.
#include <memory>

namespace vexmo::joiner {

class TQtMainThread {
public:
    // Must be created on the thread that runs the Qt event loop, after the application
    // object.
    TQtMainThread();
    ~TQtMainThread();
    TQtMainThread(const TQtMainThread&) = delete;
    TQtMainThread& operator=(const TQtMainThread&) = delete;

private:
    struct TTarget;
    std::shared_ptr<TTarget> FTarget;
};

} // namespace vexmo::joiner
