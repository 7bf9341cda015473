// The encoder's run: starting the tasks (on threads of their own or one after another on
// the caller's thread), their ends, the terminate deliveries in order with the final
// event last, automatic release of ended tasks, and pause / resume / step / stop.
//
// A run on threads hands every terminate event to the encoder's delivery queue, under
// the scheduling lock, so the queue holds them in the order the tasks ended and the
// final event, queued by the last end, after all of them.  The queue's one thread raises
// them one at a time (through the main thread when events go there) and holds no lock
// meanwhile; the threads that report ends never wait for a handler.  A run on the
// caller's thread raises every event on that thread: its own tasks' ends at once, the
// ends other threads report (tasks stopped before they started) when it gets to them,
// the final event last.
#include <algorithm>

#include "components/DeliveryQueue.h"
#include "components/FFEncode.h"
#include "components/FFmpegTask.h"
#include "runtime/Event.h"
#include "runtime/LogWorker.h"
#include "runtime/MainThread.h"
#include "threads/ThreadLayer.h"

namespace vexmo {

namespace {
TTerminateInfo FinalInfo() {
    TTerminateInfo info;
    info.TaskIndex = -1;
    info.Finished = true;
    return info;
}
} // namespace

void TCustomEncoder::Start(int ATaskCount) {
    CheckNotWorking("StartTask");
    {
        std::lock_guard<std::mutex> lock(FRunLock);
        FCompleteTasks = 0;
        FCurrentTask = 0;
        FPendingTasks = FFFmpegList->Count();
        FRunTasks = static_cast<int32_t>(FFFmpegList->Engines().size());
        FTerminated = false;
        FThreadMode = ATaskCount > 0;
        FWorking = true;
        FPaused = false;
        FStepped = false;
        FOwedStarts = 0;
        FRunThread = std::this_thread::get_id();
        FReported.clear();
        if (FThreadMode) {
            FSharedThreads = SharedThreads(std::min<int>(ATaskCount, FPendingTasks));
            // A run without tasks ends at once (it would never reach its end otherwise).
            if (FRunTasks == 0) {
                FTerminated = true;
                DeliverLater(FinalInfo(), {});
            }
        }
    }
    if (FThreadMode) {
        StartTasks(ATaskCount);
        return;
    }
    // Events of this run are raised here directly: the previous run's events still on
    // their way (the run was cleared before they reached the main thread) come first.
    // Not from inside one of those events, which the wait would then wait for.
    if (!InsideHandler()) FDeliveries->Drain();
    RunTasksOnThisThread();
}

std::shared_ptr<TFFmpeg> TCustomEncoder::TakeNextTask(int& ATaskIndex) {
    while (FPendingTasks > 0) {
        --FPendingTasks;
        // The index moves on before the task starts: a task that ends inside its start
        // schedules the next one from there.
        const int index = FCurrentTask++;
        if (auto engine = FFFmpegList->Share(index)) {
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

void TCustomEncoder::StartTasks(int ACount) {
    {
        std::lock_guard<std::mutex> lock(FRunLock);
        FOwedStarts += ACount;
        if (FStarting) return;
        FStarting = true;
    }
    for (;;) {
        int index = -1;
        int threads = 0;
        std::shared_ptr<TFFmpeg> engine;
        {
            std::lock_guard<std::mutex> lock(FRunLock);
            while (!engine && FOwedStarts > 0) {
                --FOwedStarts;
                engine = TakeNextTask(index);
            }
            if (!engine) {
                FOwedStarts = 0;
                FStarting = false;
                return;
            }
            threads = FSharedThreads;
        }
        if (const auto handler = Handler(FOnStart)) RunHandler(nullptr, [&] { handler(this, index); });
        std::lock_guard<std::mutex> lock(FStartLock);
        engine->FAutoThreads = threads;
        engine->StartConvert(true, FThreadPriority, [this] { return FPaused || FStepped; });
    }
}

void TCustomEncoder::RunTasksOnThisThread() {
    for (;;) {
        int index = -1;
        std::shared_ptr<TFFmpeg> engine;
        {
            std::lock_guard<std::mutex> lock(FRunLock);
            engine = TakeNextTask(index);
        }
        if (!engine) break;
        if (const auto handler = Handler(FOnStart)) RunHandler(nullptr, [&] { handler(this, index); });
        engine->StartConvert(false, FThreadPriority, [this] { return FPaused || FStepped; });
    }
    // The ends of tasks stopped before they started come from threads of their own.
    for (;;) {
        std::vector<TTerminateInfo> reported;
        {
            std::lock_guard<std::mutex> lock(FRunLock);
            reported.swap(FReported);
            if (reported.empty() && FCompleteTasks >= FRunTasks) {
                EndRunLocked();
                break;
            }
        }
        if (reported.empty()) WaitServingMainThread(*FReportedSignal);
        for (const TTerminateInfo& info : reported) RaiseTerminateHere(info);
    }
    RaiseTerminateHere(FinalInfo());
}

void TCustomEncoder::DoTaskTerminate(TFFmpeg* AEngine) {
    // The run has freed the task's files: its decoders must not describe them any more.
    AEngine->DetachDecoders();
    TTerminateInfo info;
    info.TaskIndex = FFFmpegList->IndexOf(AEngine);
    info.Finished = AEngine->Finished();
    info.Exception = AEngine->FatalException();
    info.ExceptionMsg = AEngine->FatalMessage();
    std::unique_lock<std::mutex> lock(FRunLock);
    // An engine stopped outside a run belongs to no schedule.
    if (!FWorking || FTerminated) {
        DeliverLater(info, FFFmpegList->WeakEngine(AEngine));
        return;
    }
    if (!FThreadMode) {
        if (std::this_thread::get_id() == FRunThread) {
            lock.unlock();
            RaiseTerminateHere(info);
            lock.lock();
        } else {
            FReported.push_back(std::move(info));
        }
        ++FCompleteTasks;
        lock.unlock();
        FReportedSignal->SetEvent();
        return;
    }
    DeliverLater(info, FFFmpegList->WeakEngine(AEngine));
    ++FCompleteTasks;
    if (FPendingTasks > 0) {
        lock.unlock();
        StartTasks(1);
    } else if (FCompleteTasks >= FRunTasks) {
        EndRunLocked();
        DeliverLater(FinalInfo(), {});
    }
}

void TCustomEncoder::EndRunLocked() {
    FTerminated = true;
    // A task that ended on its step (or while the pause was being made) ended the run:
    // nothing is held any more.
    FPaused = false;
    FStepped = false;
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
    FDeliveries->Post([this, AInfo, AEngine = std::move(AEngine)] { Deliver(AInfo, AEngine); });
}

void TCustomEncoder::Deliver(const TTerminateInfo& AInfo, const std::weak_ptr<TFFmpeg>& AEngine) {
    const auto handler = Handler(FOnTerminate);
    if (handler && !FDestroying) {
        try {
            Raise(nullptr, [&] { handler(this, AInfo); });
        } catch (const std::exception& e) {
            FFLogger().Log(this, llError, "OnTerminate failed: %s", e.what());
        }
    }
    // Only the engine that ended, while it still exists: the slot may hold another task
    // by now, even one that took the freed engine's memory.
    if (AInfo.TaskIndex >= 0 && AutoReleaseTask()) {
        if (const auto engine = AEngine.lock()) FFFmpegList->Release(AInfo.TaskIndex, engine.get()).reset();
    }
}

// ---- control ----

// The state is set before the tasks are told and cleared before they are let go: a task
// that starts meanwhile asks for it after its reset and then gets the tasks' call too, so
// it ends up like the others.
void TCustomEncoder::Pause() {
    if (!FWorking || FTerminated || FPaused || FStepped) return;
    FPaused = true;
    FFFmpegList->PauseAll();
}

void TCustomEncoder::Resume() {
    if (!FWorking || !(FPaused || FStepped)) return;
    FPaused = false;
    FStepped = false;
    FFFmpegList->ResumeAll();
}

void TCustomEncoder::Step() {
    if (!FWorking || FTerminated) return;
    FPaused = false;
    FStepped = true;
    FFFmpegList->StepAll();
}

void TCustomEncoder::Stop(bool AWaitForStop) {
    {
        std::lock_guard<std::mutex> lock(FRunLock);
        FPendingTasks = 0;
    }
    if (!FWorking) return;
    // The tasks' stop lets a held task go to its end: no pause or step is in force.
    FPaused = false;
    FStepped = false;
    // Inside one of this encoder's handlers the tasks cannot end before the handler has
    // returned (the task whose event it is waits for it, the later deliveries wait for
    // their turn): the stop is requested, and the terminate events follow once the
    // handler has returned.
    auto stopped = FFFmpegList->StopAll(AWaitForStop && !InsideHandler());
    // This may be an engine's thread (a start event, a hook) and an engine released
    // meanwhile may have its last reference here: the delivery thread lets them go.
    FDeliveries->Post([stopped = std::move(stopped)] {});
}

} // namespace vexmo
