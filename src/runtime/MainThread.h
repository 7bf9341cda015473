#pragma once
// Hand-over of calls from worker threads to the main thread.
//
// The main thread is the one that initialised the component set (the first component
// created, or an explicit InitMainThread).  A worker calling RunInMainThread queues the
// call and blocks until the main thread has run it; on the main thread, or while no
// main thread is known, the call runs at once.  The main thread runs queued calls when
// ProcessPendingMessages is called, and a GUI installs a wake-up hook that makes its
// event loop call ProcessPendingMessages.
#include <functional>
#include <thread>

namespace vexmo {

// Marks the calling thread as the main thread unless one is known already.
void InitMainThread();
bool IsMainThread();
std::thread::id MainThreadId();

void RunInMainThread(const std::function<void()>& AMethod);

// Runs every call queued for the main thread; returns when none is waiting.  Only the
// main thread runs calls: elsewhere it returns at once.
void ProcessPendingMessages();

class TEvent;
// Waits until AEvent is signalled.  On the main thread the wait keeps running the calls
// queued for it, so that a thread waiting for the main thread can go on and signal.
void WaitServingMainThread(TEvent& AEvent);

// Called (on the queuing thread) whenever a call is queued, so that an event loop can
// schedule ProcessPendingMessages on the main thread.  An empty function removes it.
void SetMainThreadWakeup(std::function<void()> AWakeup);

// Shows an information text to the user.  Without a handler the text goes to stderr;
// a GUI installs a message box.
void ShowInformation(const std::string& AText);
void SetInformationHandler(std::function<void(const std::string&)> AHandler);

} // namespace vexmo
