#include "engine/RunCalls.h"

#include "runtime/MainThread.h"

namespace vexmo {

namespace {
// The innermost of the runs this thread acts for (see TLend); each lend links the one
// it is nested in.
thread_local const TRunCalls::TLend* Lent = nullptr;
} // namespace

TRunCalls::TLend::TLend(const TRunCalls& ACalls) : FCalls(&ACalls), FOuter(Lent) { Lent = this; }

TRunCalls::TLend::~TLend() { Lent = FOuter; }

void TRunCalls::Open() {
    std::lock_guard<std::mutex> lock(FLock);
    FState = TState::Running;
    FOwner = std::thread::id();
}

void TRunCalls::Adopt() {
    std::lock_guard<std::mutex> lock(FLock);
    FOwner = std::this_thread::get_id();
}

void TRunCalls::Close() {
    std::deque<std::shared_ptr<TRequest>> dropped;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FState = TState::Ended;
        dropped.swap(FQueue);
    }
    for (const auto& request : dropped) request->Done.SetEvent();
}

bool TRunCalls::ActsForRun() const {
    // Any handler of this run in this thread's stack will do: a handler nested in it
    // (another run's event served while waiting) leaves this run waiting as well.
    for (const TLend* lend = Lent; lend; lend = lend->FOuter)
        if (lend->FCalls == this) return true;
    return false;
}

std::optional<bool> TRunCalls::Call(const std::function<bool()>& ACall) {
    std::unique_lock<std::mutex> lock(FLock);
    if (FState == TState::Ended) return std::nullopt;
    if (FState == TState::Idle || FOwner == std::this_thread::get_id() || ActsForRun()) {
        lock.unlock();
        return ACall();
    }
    const auto request = std::make_shared<TRequest>(ACall);
    FQueue.push_back(request);
    FArrived.notify_all();
    lock.unlock();
    WaitServingMainThread(request->Done);
    if (request->Error) std::rethrow_exception(request->Error);
    return request->Result;
}

void TRunCalls::ServeQueued(std::unique_lock<std::mutex>& ALock) {
    while (!FQueue.empty()) {
        std::deque<std::shared_ptr<TRequest>> batch;
        batch.swap(FQueue);
        ALock.unlock();
        for (const auto& request : batch) {
            try {
                request->Result = request->Call();
            } catch (...) {
                request->Error = std::current_exception();
            }
            request->Done.SetEvent();
        }
        ALock.lock();
    }
}

void TRunCalls::ServeWhile(const std::function<bool()>& AHeld) {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        ServeQueued(lock);
        if (!AHeld()) return;
        FArrived.wait(lock, [this] { return FWoken || !FQueue.empty(); });
        FWoken = false;
    }
}

void TRunCalls::ServeUntilWoken(bool AForInput, TDeadline ADeadline) {
    std::unique_lock<std::mutex> lock(FLock);
    ServeQueued(lock);
    const auto woken = [&] { return FWoken || (AForInput && FInputQueued) || !FQueue.empty(); };
    if (ADeadline)
        // A real time-out: the time at which the run has something to do by the clock (a
        // packet due at native rate, the next progress report).
        FArrived.wait_until(lock, *ADeadline, woken);
    else
        FArrived.wait(lock, woken);
    FWoken = false;
    if (AForInput) FInputQueued = false;
    ServeQueued(lock);
}

void TRunCalls::InputQueued() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FInputQueued = true;
    }
    FArrived.notify_all();
}

void TRunCalls::Wake() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FWoken = true;
    }
    FArrived.notify_all();
}

} // namespace vexmo
