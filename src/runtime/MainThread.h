#pragma once
// Hand-over of calls from worker threads to the main thread.
//
// The main thread is the one that initialised the component set (the first component
// created, or an explicit InitMainThread).  A worker calling RunInMainThread queues the
// call and blocks until the main thread has run it; on the main thread, or while no
// main thread is known, the call runs at once.  The main thread runs queued calls when
// ProcessPendingMessages is called, and while it waits in WaitServingMainThread, which a
// queued call wakes at once.  A GUI installs a wake-up hook that makes its event loop
// call ProcessPendingMessages, and a wait hook that keeps that loop turning while the
// main thread waits.
#include <functional>
#include <string>
#include <thread>

namespace vexmo {

/// Marks the calling thread as the main thread unless one is known already.
void InitMainThread();
/// True on the main thread; false while no main thread is known.
bool IsMainThread();
/// The main thread's id; a default id while none is known.
std::thread::id MainThreadId();

/// Runs AMethod on the main thread: queued there, the caller blocked until it has run;
/// at once on the main thread or while no main thread is known.
void RunInMainThread(const std::function<void()>& AMethod);

/// Queues AMethod for the main thread and returns without waiting for it; it runs the next
/// time the main thread serves its calls, also when queued by the main thread itself.
/// While no main thread is known it runs at once.  A failure of the call is shown as
/// information, as nobody waits for its result.
void PostToMainThread(std::function<void()> AMethod);

/// Runs every call queued for the main thread; returns when none is waiting.  Only the
/// main thread runs calls: elsewhere it returns at once.
void ProcessPendingMessages();

class TEvent;
/// Waits until AEvent is signalled.  On the main thread the wait runs the calls queued for
/// it as they come, so that a thread waiting for the main thread can go on and signal.
void WaitServingMainThread(TEvent& AEvent);
/// Waits until ADone() holds, serving queued calls on the main thread as above.  ADone is
/// asked again after each call served and after each NotifyMainThread.
void WaitServingMainThread(const std::function<bool()>& ADone);
/// Wakes the waits of WaitServingMainThread to ask their condition again (any thread).
void NotifyMainThread();

/// Installs the wake-up hook, called (on the queuing thread) whenever a call is queued, so
/// that an event loop can schedule ProcessPendingMessages on the main thread; while the
/// main thread waits through the wait hook it is also called for NotifyMainThread and the
/// setting of the awaited event.  An empty function removes it.
void SetMainThreadWakeup(std::function<void()> AWakeup);

/// How the main thread waits, for an event loop that must keep turning meanwhile: the hook
/// returns once AReady() is true, and asks it again after each wake-up (see
/// SetMainThreadWakeup).  AReady runs the queued calls itself.  An empty function restores
/// the plain wait.
using TMainThreadWait = std::function<void(const std::function<bool()>& AReady)>;
/// Installs the wait hook (see TMainThreadWait).
void SetMainThreadWait(TMainThreadWait AWait);

/// Shows an information text to the user.  Without a handler the text goes to stderr;
/// a GUI installs a message box.
void ShowInformation(const std::string& AText);
/// Installs the handler of ShowInformation; an empty function brings back stderr.
void SetInformationHandler(std::function<void(const std::string&)> AHandler);

} // namespace vexmo
