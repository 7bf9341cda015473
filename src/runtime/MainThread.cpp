#include "runtime/MainThread.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include "runtime/Event.h"

namespace vexmo {

namespace {

struct TQueuedCall {
    const std::function<void()>* Method;
    TEvent* Done;
    std::exception_ptr* Error;
};

struct TDispatcher {
    std::mutex Lock;
    std::deque<TQueuedCall> Calls;
    std::function<void()> Wakeup;
    std::function<void(const std::string&)> InfoHandler;
    std::atomic<bool> HasMain{false};
    std::thread::id Main;
};

TDispatcher& Dispatcher() {
    static TDispatcher instance;
    return instance;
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
    std::function<void()> wakeup;
    {
        std::lock_guard<std::mutex> lock(d.Lock);
        d.Calls.push_back({&AMethod, &done, &error});
        wakeup = d.Wakeup;
    }
    if (wakeup)
        wakeup();
    done.WaitFor();
    if (error)
        std::rethrow_exception(error);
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
            call = d.Calls.front();
            d.Calls.pop_front();
        }
        try {
            (*call.Method)();
        } catch (...) {
            *call.Error = std::current_exception();
        }
        call.Done->SetEvent();
    }
}

void WaitServingMainThread(TEvent& AEvent) {
    // Between two looks at the queue the wait sleeps on the event for one slice.
    constexpr int sliceMs = 20;
    if (!IsMainThread()) {
        AEvent.WaitFor();
        return;
    }
    while (!AEvent.WaitFor(sliceMs)) ProcessPendingMessages();
}

void SetMainThreadWakeup(std::function<void()> AWakeup) {
    TDispatcher& d = Dispatcher();
    std::lock_guard<std::mutex> lock(d.Lock);
    d.Wakeup = std::move(AWakeup);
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
