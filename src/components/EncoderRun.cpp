// The encoder's run: starting the tasks (on threads of their own or one after another on
// the caller's thread), their ends, the terminate deliveries in order with the final
// event last, automatic release of ended tasks, and pause / resume / step / stop.
#include <algorithm>
#include <chrono>
#include <thread>

#include "components/FFEncode.h"
#include "runtime/LogWorker.h"
#include "runtime/MainThread.h"
#include "threads/ThreadLayer.h"

namespace vexmo {

namespace {
constexpr auto ServeSlice = std::chrono::milliseconds(10);
// Set while this thread runs a terminate handler raised by a delivery.
thread_local bool InsideDelivery = false;

class TDeliveryScope {
public:
    TDeliveryScope() : FOuter(InsideDelivery) { InsideDelivery = true; }
    ~TDeliveryScope() { InsideDelivery = FOuter; }
    TDeliveryScope(const TDeliveryScope&) = delete;
    TDeliveryScope& operator=(const TDeliveryScope&) = delete;

private:
    const bool FOuter;
};
} // namespace

void TCustomEncoder::Start(int ATaskCount) {
    CheckNotWorking("StartTask");
    std::unique_lock<std::recursive_mutex> lock(FTerminateLock);
    FCompleteTasks = 0;
    FCurrentTask = 0;
    FPendingTasks = FFFmpegList.Count();
    FRunTasks = static_cast<int32_t>(FFFmpegList.Engines().size());
    FTerminated = false;
    FThreadMode = ATaskCount > 0;
    FWorking = true;
    FPaused = false;
    FStepped = false;
    // A run without tasks ends at once (it would never reach its end otherwise).
    if (FRunTasks == 0) FinishAllTasks();
    if (FThreadMode) {
        FSharedThreads = SharedThreads(std::min<int>(ATaskCount, FPendingTasks));
        // The lock keeps tasks that end at once from starting others meanwhile.
        while (FPendingTasks > 0 && ATaskCount-- > 0) StartNextTask();
        return;
    }
    lock.unlock();
    // Events of this run are raised here directly: the previous run's events still on
    // their way (the run was cleared before they reached the main thread) come first.
    // Not from inside one of those events, whose own delivery would never end then.
    if (!InsideDelivery) WaitForQueuedDeliveries();
    RunTasksOnThisThread();
}

void TCustomEncoder::WaitForQueuedDeliveries() {
    std::unique_lock<std::mutex> lock(FDeliveryLock);
    const uint64_t last = FNextTicket;
    while (FDelivered < last) {
        if (IsMainThread()) {
            lock.unlock();
            ProcessPendingMessages();
            lock.lock();
        }
        FDeliveryTurn.wait_for(lock, std::chrono::milliseconds(2));
    }
}

std::shared_ptr<TFFmpeg> TCustomEncoder::TakeNextTask(int& ATaskIndex) {
    while (FPendingTasks > 0) {
        --FPendingTasks;
        // The index moves on before the task starts: a task that ends inside its start
        // schedules the next one from there.
        const int index = FCurrentTask++;
        if (auto engine = FFFmpegList.Share(index)) {
            ATaskIndex = index;
            return engine;
        }
    }
    return nullptr;
}

// The threads each codec and filter chain of a task gets when ATasks run at once and their
// tasks leave the number to the libraries: a share of the cores (at least one), so that
// eight tasks on two cores do not each start threads for both.  0 (one task at a time):
// the libraries' own choice.
int TCustomEncoder::SharedThreads(int ATasks) {
    if (ATasks <= 1) return 0;
    return std::max(1, CoreCount() / ATasks);
}

void TCustomEncoder::StartNextTask() {
    int index = -1;
    const auto engine = TakeNextTask(index);
    if (!engine) return;
    if (const auto handler = Handler(FOnStart)) RunHandler(nullptr, [&] { handler(this, index); });
    engine->FAutoThreads = FSharedThreads;
    engine->StartConvert(true, FThreadPriority);
}

void TCustomEncoder::RunTasksOnThisThread() {
    for (;;) {
        int index = -1;
        std::shared_ptr<TFFmpeg> engine;
        {
            std::lock_guard<std::recursive_mutex> lock(FTerminateLock);
            engine = TakeNextTask(index);
        }
        if (!engine) break;
        if (const auto handler = Handler(FOnStart)) RunHandler(nullptr, [&] { handler(this, index); });
        engine->StartConvert(false, FThreadPriority);
    }
    // Tasks stopped before they started report their ends from threads of their own.
    std::unique_lock<std::recursive_mutex> lock(FTerminateLock);
    while (!FTerminated) {
        FAllReported.wait_for(lock, ServeSlice);
        if (IsMainThread()) {
            lock.unlock();
            ProcessPendingMessages();
            lock.lock();
        }
    }
    TTerminateInfo info;
    info.TaskIndex = -1;
    info.Finished = true;
    if (FWorking) {
        lock.unlock();
        RaiseTerminateHere(info);
    } else {
        DeliverLater(info, {});
    }
}

void TCustomEncoder::DoTaskTerminate(TFFmpeg* AEngine) {
    // The run has freed the task's files: its decoders must not describe them any more.
    AEngine->DetachDecoders();
    std::lock_guard<std::recursive_mutex> lock(FTerminateLock);
    FTerminateInfo.TaskIndex = FFFmpegList.IndexOf(AEngine);
    FTerminateInfo.Finished = AEngine->Finished();
    FTerminateInfo.Exception = AEngine->FatalException();
    FTerminateInfo.ExceptionMsg = AEngine->FatalMessage();
    if (!FThreadMode && FWorking)
        RaiseTerminateHere(FTerminateInfo);
    else
        DeliverLater(FTerminateInfo, FFFmpegList.WeakEngine(AEngine));
    // An engine stopped outside a run belongs to no schedule.
    if (!FWorking || FTerminated) return;
    ++FCompleteTasks;
    if (FPendingTasks > 0) {
        if (FThreadMode) StartNextTask();
    } else if (FCompleteTasks >= FRunTasks) {
        FinishAllTasks();
    }
}

void TCustomEncoder::FinishAllTasks() {
    FTerminated = true;
    if (!FThreadMode) {
        // Start raises the final event on its caller's thread once the last task has
        // returned there.
        FAllReported.notify_all();
        return;
    }
    TTerminateInfo info;
    info.TaskIndex = -1;
    info.Finished = true;
    DeliverLater(info, {});
}

void TCustomEncoder::RaiseTerminateHere(const TTerminateInfo& AInfo) {
    const auto handler = Handler(FOnTerminate);
    if (!handler) return;
    try {
        RunHandler(nullptr, [&] { handler(this, AInfo); });
    } catch (const std::exception& e) {
        // The run goes on: a failing handler must not lose the following tasks.
        FFLogger().Log(this, llError, "OnTerminate failed: %s", e.what());
    }
}

void TCustomEncoder::DeliverLater(const TTerminateInfo& AInfo, std::weak_ptr<TFFmpeg> AEngine) {
    JoinFinishedDeliveries();
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(FDeliveryLock);
        ticket = FNextTicket++;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, ticket, AInfo, AEngine = std::move(AEngine), done] {
        Deliver(ticket, AInfo, AEngine);
        *done = true;
    });
    FDeliveries.push_back({std::move(thread), std::move(done)});
}

void TCustomEncoder::Deliver(uint64_t ATicket, const TTerminateInfo& AInfo, const std::weak_ptr<TFFmpeg>& AEngine) {
    {
        std::unique_lock<std::mutex> lock(FDeliveryLock);
        FDeliveryTurn.wait(lock, [&] { return FDelivered == ATicket; });
    }
    const auto handler = Handler(FOnTerminate);
    if (handler && !FDestroying) {
        try {
            Raise(nullptr, [&] {
                TDeliveryScope scope;
                handler(this, AInfo);
            });
        } catch (const std::exception& e) {
            FFLogger().Log(this, llError, "OnTerminate failed: %s", e.what());
        }
    }
    // Only the engine that ended, while it still exists: the slot may hold another task
    // by now, even one that took the freed engine's memory.
    if (AInfo.TaskIndex >= 0 && AutoReleaseTask()) {
        if (const auto engine = AEngine.lock()) FFFmpegList.Release(AInfo.TaskIndex, engine.get()).reset();
    }
    {
        std::lock_guard<std::mutex> lock(FDeliveryLock);
        ++FDelivered;
    }
    FDeliveryTurn.notify_all();
}

void TCustomEncoder::JoinFinishedDeliveries() {
    for (auto it = FDeliveries.begin(); it != FDeliveries.end();) {
        if (*it->Done) {
            it->Thread.join();
            it = FDeliveries.erase(it);
        } else {
            ++it;
        }
    }
}

void TCustomEncoder::WaitForDeliveries() {
    std::vector<TDelivery> deliveries;
    {
        std::lock_guard<std::recursive_mutex> lock(FTerminateLock);
        deliveries.swap(FDeliveries);
    }
    for (TDelivery& d : deliveries) {
        // A delivery may wait for the main thread: serve it while waiting there.
        while (!*d.Done) {
            ProcessPendingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        d.Thread.join();
    }
}

// ---- control ----

void TCustomEncoder::Pause() {
    if (!FWorking || FPaused || FStepped) return;
    FFFmpegList.PauseAll();
    FPaused = true;
}

void TCustomEncoder::Resume() {
    if (!FWorking || !(FPaused || FStepped)) return;
    FFFmpegList.ResumeAll();
    FPaused = false;
    FStepped = false;
}

void TCustomEncoder::Step() {
    if (!FWorking) return;
    FFFmpegList.StepAll();
    FPaused = false;
    FStepped = true;
}

void TCustomEncoder::Stop(bool AWaitForStop) {
    {
        std::lock_guard<std::recursive_mutex> lock(FTerminateLock);
        FPendingTasks = 0;
    }
    // Inside one of this encoder's handlers the tasks cannot end before the handler has
    // returned (the task whose event it is waits for it, others may wait for the lock of
    // that kind of event): the stop is requested, and the terminate events follow once
    // the handler has returned.
    if (FWorking) FFFmpegList.StopAll(AWaitForStop && !InsideHandler());
}

} // namespace vexmo
