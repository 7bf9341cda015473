// Encoder component measurements.
//
//   bench_encoder_tasks tasks N RUNNING IN OUTDIR [THREADS]
//       N copies of one task (IN transcoded to 320x240 mpeg4 320k + AAC 128k in mp4, in
//       OUTDIR), RUNNING of them at once (Start(RUNNING)).  With THREADS, the task sets
//       "-threads THREADS" for its decoders and its encoders (default: the codecs' own
//       choice, which lets one task alone use every core).  Prints
//       "tasks=N running=R wall_s=... tasks_per_s=..." once the final event came.
//   bench_encoder_tasks stop IN OUTDIR [AFTER_MS]
//       One such task; once it has converted for AFTER_MS (default 1000) ms, Stop(False)
//       is called and the time to the task's terminate event and to the final event is
//       printed: "stop_to_task_ms=... stop_to_final_ms=...".  The events are taken on
//       the threads that raise them (no main-thread hand-over).
//   bench_encoder_tasks stop-main IN OUTDIR [AFTER_MS]
//       The same with the events on the main thread, as a window has them, and
//       Stop(True) called there: also the time until the stop returns,
//       "stop_return_ms=...".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "components/FFEncode.h"
#include "runtime/Event.h"
#include "runtime/FFLoader.h"
#include "runtime/LogWorker.h"
#include "runtime/MainThread.h"

using namespace vexmo;
using Clock = std::chrono::steady_clock;

namespace {

double MsSince(Clock::time_point AStart, Clock::time_point AEnd) {
    return std::chrono::duration<double, std::milli>(AEnd - AStart).count();
}

std::string TaskOptions(const std::string& AIn, const std::string& AOut, const std::string& AThreads = "") {
    const std::string threads = AThreads.empty() ? "" : "-threads " + AThreads + " ";
    return "-y " + threads + "-i \"" + AIn + "\" -s 320x240 -c:v mpeg4 -b:v 320k -c:a aac -b:a 128k " + threads + "\"" +
           AOut + "\"";
}

bool AddTask(TRURorerev& AEncoder, const std::string& AOptions) {
    if (AEncoder.AddTask(AOptions) >= 0) return true;
    std::fprintf(stderr, "bench_encoder_tasks: cannot add the task: %s\n", AEncoder.LastErrMsg().c_str());
    return false;
}

int RunTasks(int ACount, int ARunning, const std::string& AIn, const std::string& AOutDir,
             const std::string& AThreads) {
    TRURorerev encoder;
    encoder.SetTriggerEventInMainThread(false);
    TEvent ended(true, false);
    std::atomic<int> failed{0};
    encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
        if (AInfo.TaskIndex < 0)
            ended.SetEvent();
        else if (!AInfo.Finished || AInfo.Exception)
            ++failed;
    });
    for (int i = 0; i < ACount; ++i)
        if (!AddTask(encoder, TaskOptions(AIn, AOutDir + "/task" + std::to_string(i) + ".mp4", AThreads))) return 1;
    const Clock::time_point start = Clock::now();
    encoder.Start(ARunning);
    ended.WaitFor(-1);
    const double seconds = MsSince(start, Clock::now()) / 1000;
    encoder.Stop(true);
    if (failed) {
        std::fprintf(stderr, "bench_encoder_tasks: %d task(s) failed\n", failed.load());
        return 1;
    }
    std::printf("tasks=%d running=%d wall_s=%.3f tasks_per_s=%.4f\n", ACount, ARunning, seconds, ACount / seconds);
    return 0;
}

// AMainThread: the events on the main thread (this one) and Stop(True) called here.
int MeasureStop(const std::string& AIn, const std::string& AOutDir, int AAfterMs, bool AMainThread) {
    InitMainThread();
    TRURorerev encoder;
    encoder.SetTriggerEventInMainThread(AMainThread);
    TEvent started(true, false), taskEnded(true, false), ended(true, false);
    Clock::time_point taskEnd, finalEnd;
    std::atomic<bool> finished{false};
    encoder.SetOnProgress([&](TObject*, PProgressInfo AInfo) {
        if (AInfo->CurrentDuration > 0) started.SetEvent();
    });
    encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
        if (AInfo.TaskIndex >= 0) {
            taskEnd = Clock::now();
            finished = AInfo.Finished;
            taskEnded.SetEvent();
        } else {
            finalEnd = Clock::now();
            ended.SetEvent();
        }
    });
    encoder.SetProgressInterval(10);
    if (!AddTask(encoder, TaskOptions(AIn, AOutDir + "/stopped.mp4"))) return 1;
    encoder.Start(1);
    // The events that reach this thread are served between the looks at the clock.
    const Clock::time_point begun = Clock::now();
    while (!started.WaitFor(5) && MsSince(begun, Clock::now()) < 30000) ProcessPendingMessages();
    if (!started.IsSignalled()) {
        std::fprintf(stderr, "bench_encoder_tasks: the task did not start converting\n");
        return 1;
    }
    const Clock::time_point converting = Clock::now();
    while (MsSince(converting, Clock::now()) < AAfterMs && !taskEnded.WaitFor(5)) ProcessPendingMessages();
    if (taskEnded.WaitFor(0)) {
        std::fprintf(stderr, "bench_encoder_tasks: the task ended before it was stopped\n");
        return 1;
    }
    const Clock::time_point stop = Clock::now();
    encoder.Stop(AMainThread);
    const Clock::time_point stopReturned = Clock::now();
    WaitServingMainThread(ended);
    taskEnded.WaitFor(-1);
    encoder.Stop(true);
    if (AMainThread) std::printf("stop_return_ms=%.1f ", MsSince(stop, stopReturned));
    std::printf("stop_to_task_ms=%.1f stop_to_final_ms=%.1f finished=%d\n", MsSince(stop, taskEnd),
                MsSince(stop, finalEnd), finished ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "tasks" && (argc == 6 || argc == 7)) || ((mode == "stop" || mode == "stop-main") && (argc == 4 || argc == 5)))) {
        std::fprintf(stderr,
                     "usage: bench_encoder_tasks tasks N RUNNING IN OUTDIR [THREADS]\n"
                     "       bench_encoder_tasks stop|stop-main IN OUTDIR [AFTER_MS]\n");
        return 2;
    }
    if (!FFLoader().Load(EngineLibraries)) {
        std::fprintf(stderr, "bench_encoder_tasks: %s\n", FFLoader().LastErrMsg().c_str());
        return 1;
    }
    FFLogger().SetLogLevel(llError);
    if (mode == "tasks") return RunTasks(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5], argc == 7 ? argv[6] : "");
    return MeasureStop(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 1000, mode == "stop-main");
}
