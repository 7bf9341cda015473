#include "runtime/MainThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>

#include "runtime/Event.h"
#include "runtime/ShowFailure.h"

namespace vexmo {

namespace {

struct TQueuedCall {
    std::function<void()> Method;
    // Set for a call whose caller waits (RunInMainThread); a posted call has neither.
    TEvent* Done = nullptr;
    std::exception_ptr* Error = nullptr;
};

// One lock guards the queue, the hooks and the wake-up count; Changed is notified for
// every queued call and every NotifyMainThread, and the main thread's plain wait sleeps on it.
struct TDispatcher {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TQueuedCall> Calls;
    // Counts the notifications: a wait that saw its condition false sleeps until it moves.
    uint64_t Notifications = 0;
    // Waits of the main thread in the wait hook, which NotifyMainThread reaches through
    // the wake-up hook.
    int HookWaits = 0;
    std::function<void()> Wakeup;
    TMainThreadWait WaitHook;
    std::function<void(const std::string&)> InfoHandler;
    std::atomic<bool> HasMain{false};
    std::thread::id Main;
};

TDispatcher& Dispatcher() {
    static TDispatcher instance;
    return instance;
}

void Queue(TQueuedCall ACall) {
    TDispatcher& d = Dispatcher();
    std::function<void()> wakeup;
    {
        std::lock_guard<std::mutex> lock(d.Lock);
        d.Calls.push_back(std::move(ACall));
        wakeup = d.Wakeup;
    }
    d.Changed.notify_all();
    if (wakeup)
        wakeup();
}

// Counts a wait of the main thread in the wait hook while it lives.
class THookWait {
public:
    explicit THookWait(TDispatcher& ADispatcher) : FDispatcher(ADispatcher) {
        std::lock_guard<std::mutex> lock(FDispatcher.Lock);
        ++FDispatcher.HookWaits;
    }
    ~THookWait() {
        std::lock_guard<std::mutex> lock(FDispatcher.Lock);
        --FDispatcher.HookWaits;
    }
    THookWait(const THookWait&) = delete;
    THookWait& operator=(const THookWait&) = delete;

private:
    TDispatcher& FDispatcher;
};

void WaitServingOnMainThread(const std::function<bool()>& ADone) {
    TDispatcher& d = Dispatcher();
    TMainThreadWait hook;
    {
        std::lock_guard<std::mutex> lock(d.Lock);
        hook = d.WaitHook;
    }
    if (hook) {
        THookWait counted(d);
        hook([&] {
            ProcessPendingMessages();
            return ADone();
        });
        return;
    }
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(d.Lock);
            seen = d.Notifications;
        }
        ProcessPendingMessages();
        if (ADone())
            return;
        // A notification after the look above has moved the count; a call queued after
        // the serving above is in the queue.
        std::unique_lock<std::mutex> lock(d.Lock);
        d.Changed.wait(lock, [&] { return d.Notifications != seen || !d.Calls.empty(); });
    }
}

} // namespace

void InitMainThread() {
    TDispatcher& d = Dispatcher();
    std::lock_guard<std::mutex> lock(d.Lock);
    if (!d.HasMain.load()) {
        d.Main = std::this_thread::get_id();
        d.HasMain.store(true);
    }
}

std::thread::id MainThreadId() {
    TDispatcher& d = Dispatcher();
    std::lock_guard<std::mutex> lock(d.Lock);
    return d.HasMain.load() ? d.Main : std::thread::id();
}

bool IsMainThread() {
    TDispatcher& d = Dispatcher();
    if (!d.HasMain.load())
        return false;
    std::lock_guard<std::mutex> lock(d.Lock);
    return d.Main == std::this_thread::get_id();
}

void RunInMainThread(const std::function<void()>& AMethod) {
    TDispatcher& d = Dispatcher();
    if (!d.HasMain.load() || IsMainThread()) {
        AMethod();
        return;
    }
    TEvent done(true, false);
    std::exception_ptr error;
    Queue({[&AMethod] { AMethod(); }, &done, &error});
    done.WaitFor();
    if (error)
        std::rethrow_exception(error);
}

void PostToMainThread(std::function<void()> AMethod) {
    if (!Dispatcher().HasMain.load()) {
        AMethod();
        return;
    }
    Queue({std::move(AMethod)});
}

void ProcessPendingMessages() {
    if (!IsMainThread())
        return;
    TDispatcher& d = Dispatcher();
    for (;;) {
        TQueuedCall call;
        {
            std::lock_guard<std::mutex> lock(d.Lock);
            if (d.Calls.empty())
                return;
            call = std::move(d.Calls.front());
            d.Calls.pop_front();
        }
        if (!call.Done) {
            RunShowingFailure(call.Method, "a call posted to the main thread");
            continue;
        }
        try {
            call.Method();
        } catch (...) {
            *call.Error = std::current_exception();
        }
        call.Done->SetEvent();
    }
}

void WaitServingMainThread(const std::function<bool()>& ADone) {
    if (IsMainThread()) {
        WaitServingOnMainThread(ADone);
        return;
    }
    TDispatcher& d = Dispatcher();
    std::unique_lock<std::mutex> lock(d.Lock);
    for (;;) {
        const uint64_t seen = d.Notifications;
        lock.unlock();
        if (ADone())
            return;
        lock.lock();
        d.Changed.wait(lock, [&] { return d.Notifications != seen; });
    }
}

void WaitServingMainThread(TEvent& AEvent) {
    if (!IsMainThread()) {
        AEvent.WaitFor();
        return;
    }
    // Setting the event notifies the dispatcher while the watch lives.
    TEvent::TWatch watch(AEvent);
    WaitServingOnMainThread([&] { return AEvent.WaitFor(0); });
}

void NotifyMainThread() {
    TDispatcher& d = Dispatcher();
    std::function<void()> wakeup;
    {
        std::lock_guard<std::mutex> lock(d.Lock);
        ++d.Notifications;
        if (d.HookWaits > 0)
            wakeup = d.Wakeup;
    }
    d.Changed.notify_all();
    if (wakeup)
        wakeup();
}

void SetMainThreadWakeup(std::function<void()> AWakeup) {
    TDispatcher& d = Dispatcher();
    std::lock_guard<std::mutex> lock(d.Lock);
    d.Wakeup = std::move(AWakeup);
}

void SetMainThreadWait(TMainThreadWait AWait) {
    TDispatcher& d = Dispatcher();
    std::lock_guard<std::mutex> lock(d.Lock);
    d.WaitHook = std::move(AWait);
}

void ShowInformation(const std::string& AText) {
    std::function<void(const std::string&)> handler;
    {
        TDispatcher& d = Dispatcher();
        std::lock_guard<std::mutex> lock(d.Lock);
        handler = d.InfoHandler;
    }
    if (handler)
        handler(AText);
    else
        std::fprintf(stderr, "Information: %s\n", AText.c_str());
}

void SetInformationHandler(std::function<void(const std::string&)> AHandler) {
    TDispatcher& d = Dispatcher();
    std::lock_guard<std::mutex> lock(d.Lock);
    d.InfoHandler = std::move(AHandler);
}

} // namespace vexmo
