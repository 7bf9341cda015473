// The encoder's controls called from inside its own event handlers (on the main thread and
// on the conversion threads), the encoder's destruction while its events wait for the
// main thread, and filter commands sent to a running task whose pictures change size.
// A control that deadlocks ends the process through a watchdog that names the case.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "components/FFEncode.h"
#include "runtime/MainThread.h"
#include "support/EngineTaskSupport.h"
#include "support/MediaReadBack.h"
#include "support/WaitUntil.h"
#include "support/Watchdog.h"

using namespace vexmo;
using namespace vexmo::test;
using namespace std::chrono_literals;

namespace {

constexpr auto CaseLimit = 120s;

TMediaSet& Media() {
    static TMediaSet* media = [] {
        auto* set = new TMediaSet();
        TMediaSpec slow;  // 1 s with sound, read at its native rate
        slow.FrameCount = 25;
        set->Add("slow.mkv", slow);
        // Pictures coded each on its own, so that one stream may change size between them.
        TMediaSpec big;
        big.VideoCodec = "mjpeg";
        big.Width = 128;
        big.Height = 96;
        big.FrameCount = 10;
        big.Audio.clear();
        set->Add("big.mkv", big);
        TMediaSpec small = big;
        small.Width = 64;
        small.Height = 48;
        set->Add("small.mkv", small);
        return set;
    }();
    return *media;
}

// One terminate event as the test saw it.
struct TEnded {
    int Task;
    bool Finished;
    bool AfterStop;  // the stop under test had returned when the event came
};

// Each task's terminate event once, then the final event.
void ExpectOnePerTaskThenFinal(const std::vector<TEnded>& AEnded, int ATasks) {
    ASSERT_EQ(AEnded.size(), static_cast<size_t>(ATasks + 1));
    std::vector<int> seen(static_cast<size_t>(ATasks), 0);
    for (int i = 0; i < ATasks; ++i) {
        ASSERT_GE(AEnded[i].Task, 0) << "the final event before a task's";
        ASSERT_LT(AEnded[i].Task, ATasks);
        ++seen[static_cast<size_t>(AEnded[i].Task)];
    }
    EXPECT_EQ(seen, std::vector<int>(static_cast<size_t>(ATasks), 1));
    EXPECT_EQ(AEnded.back().Task, -1);
    EXPECT_TRUE(AEnded.back().Finished);
}

// Resets the main thread's wake-up hook when the test leaves, however it leaves.
struct TWakeupHook {
    explicit TWakeupHook(std::function<void()> AHook) { SetMainThreadWakeup(std::move(AHook)); }
    ~TWakeupHook() { SetMainThreadWakeup(nullptr); }
};

class EncoderHandlersTest : public TEngineTest {
protected:
    void SetUp() override {
        TEngineTest::SetUp();
        InitMainThread();
        ASSERT_TRUE(IsMainThread());
    }
    std::string Out(const std::string& AName) { return Quoted(Dir.File(AName)); }
    // A task that decodes and encodes pictures and sound for 1 s of real time.  The
    // codecs stay on one thread: their worker threads synchronise through the media
    // library's atomics, which the thread sanitizer cannot see.
    std::string SlowTask(int AIndex) {
        return "-re -i " + Quoted(Media().File("slow.mkv")) +
               " -vf hue=s=1 -threads 1 -c:v mpeg4 -c:a pcm_s16le -threads 1 -y " +
               Out("out" + std::to_string(AIndex) + ".mkv");
    }

    TempDir Dir;
};

// ---- a stop from inside each kind of handler --------------------------------------------

enum class TAtTerminate { None, Task, Final };

struct THandlerCase {
    const char* Name;
    bool MainThreadEvents;
    // Connects the handler under test, which calls AStop from inside its event.
    void (*Connect)(TRURorerev& AEncoder, TEventOptions& AOptions, const std::function<void()>& AStop);
    TAtTerminate AtTerminate;
};

void ConnectStart(TRURorerev& E, TEventOptions&, const std::function<void()>& AStop) {
    E.SetOnStart([AStop](TObject*, int) { AStop(); });
}
// The third task starts on the thread of the task that ended first.
void ConnectStartOfAFollowUpTask(TRURorerev& E, TEventOptions&, const std::function<void()>& AStop) {
    E.SetOnStart([AStop](TObject*, int ATask) {
        if (ATask == 2) AStop();
    });
}
void ConnectProgress(TRURorerev& E, TEventOptions&, const std::function<void()>& AStop) {
    E.SetOnProgress([AStop](TObject*, PProgressInfo) { AStop(); });
}
void ConnectPreview(TRURorerev& E, TEventOptions&, const std::function<void()>& AStop) {
    E.SetPreviewBitmap(true);
    E.SetPreviewInterval(10);
    E.SetOnPreviewBitmap([AStop](TObject*, const TPreviewInfo&) { AStop(); });
}
void ConnectInputVideoHook(TRURorerev& E, TEventOptions& O, const std::function<void()>& AStop) {
    O.VideoInputHook = true;
    E.SetOnInputVideoHook([AStop](TObject*, PHookInfo) { AStop(); });
}
void ConnectOutputVideoHook(TRURorerev& E, TEventOptions& O, const std::function<void()>& AStop) {
    O.VideoOutputHook = true;
    E.SetOnOutputVideoHook([AStop](TObject*, PHookInfo) { AStop(); });
}
void ConnectInputFrameHook(TRURorerev& E, TEventOptions& O, const std::function<void()>& AStop) {
    O.FrameInputHook = true;
    E.SetOnInputFrameHook([AStop](TObject*, PFrameHookInfo) { AStop(); });
}
void ConnectOutputFrameHook(TRURorerev& E, TEventOptions& O, const std::function<void()>& AStop) {
    O.FrameOutputHook = true;
    E.SetOnOutputFrameHook([AStop](TObject*, PFrameHookInfo) { AStop(); });
}
void ConnectInputAudioHook(TRURorerev& E, TEventOptions& O, const std::function<void()>& AStop) {
    O.AudioInputHook = true;
    E.SetOnInputAudioHook([AStop](TObject*, int, int64_t, const uint8_t*, int, int, int, AVSampleFormat) { AStop(); });
}
void ConnectOutputAudioHook(TRURorerev& E, TEventOptions& O, const std::function<void()>& AStop) {
    O.AudioOutputHook = true;
    E.SetOnOutputAudioHook([AStop](TObject*, int, int64_t, const uint8_t*, int, int, int, AVSampleFormat) { AStop(); });
}

class StopFromHandlerTest : public EncoderHandlersTest, public ::testing::WithParamInterface<THandlerCase> {};

// Three tasks, two at a time; the first event of the kind under test stops the run and
// waits.  The stop returns, and every task's terminate event comes after it, the final
// event last.
TEST_P(StopFromHandlerTest, ReturnsAndEveryTerminateEventFollows) {
    const THandlerCase& c = GetParam();
    TWatchdog watchdog;
    watchdog.Arm(c.Name, CaseLimit);
    TRURorerev encoder;
    encoder.SetTriggerEventInMainThread(c.MainThreadEvents);
    encoder.SetProgressInterval(10);
    std::atomic<bool> stopCalled{false}, stopReturned{false};
    const std::function<void()> stop = [&] {
        if (stopCalled.exchange(true)) return;
        encoder.Stop(true);
        stopReturned = true;
    };
    TEventOptions options;
    if (c.Connect) c.Connect(encoder, options, stop);
    std::mutex lock;
    std::vector<TEnded> ended;
    encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ended.push_back({AInfo.TaskIndex, AInfo.Finished, stopReturned.load()});
        }
        if ((c.AtTerminate == TAtTerminate::Task && AInfo.TaskIndex >= 0) ||
            (c.AtTerminate == TAtTerminate::Final && AInfo.TaskIndex == -1))
            stop();
    });
    for (int i = 0; i < 3; ++i) ASSERT_EQ(encoder.AddTask(SlowTask(i), &options), i) << encoder.LastErrMsg();
    encoder.Start(2);
    const auto events = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return ended;
    };
    ASSERT_TRUE(WaitUntil([&] { return stopReturned && !events().empty() && events().back().Task == -1; }, CaseLimit))
        << "stop called: " << stopCalled << ", returned: " << stopReturned;
    WaitUntil([] { return false; }, 50ms);  // late events would show now
    watchdog.Disarm();
    const std::vector<TEnded> seen = events();
    ExpectOnePerTaskThenFinal(seen, 3);
    if (c.AtTerminate == TAtTerminate::Final) {
        for (const TEnded& e : seen) EXPECT_TRUE(e.Finished) << e.Task;
        return;
    }
    // The third task never started, or was stopped soon after it started.
    for (const TEnded& e : seen) {
        if (e.Task == 2) {
            EXPECT_FALSE(e.Finished);
        }
    }
    if (c.MainThreadEvents) {
        EXPECT_TRUE(seen.back().AfterStop);
    }
}

const THandlerCase HandlerCases[] = {
    {"start", true, ConnectStart, TAtTerminate::None},
    {"start_of_a_follow_up_task", false, ConnectStartOfAFollowUpTask, TAtTerminate::None},
    {"progress", true, ConnectProgress, TAtTerminate::None},
    {"progress_on_the_task_thread", false, ConnectProgress, TAtTerminate::None},
    {"preview_bitmap", true, ConnectPreview, TAtTerminate::None},
    {"input_video_hook", true, ConnectInputVideoHook, TAtTerminate::None},
    {"output_video_hook", true, ConnectOutputVideoHook, TAtTerminate::None},
    {"input_frame_hook", true, ConnectInputFrameHook, TAtTerminate::None},
    {"output_frame_hook", true, ConnectOutputFrameHook, TAtTerminate::None},
    {"input_audio_hook", true, ConnectInputAudioHook, TAtTerminate::None},
    {"output_audio_hook", true, ConnectOutputAudioHook, TAtTerminate::None},
    {"task_terminate", true, nullptr, TAtTerminate::Task},
    {"task_terminate_on_a_delivery_thread", false, nullptr, TAtTerminate::Task},
    {"final_terminate", true, nullptr, TAtTerminate::Final},
};

INSTANTIATE_TEST_SUITE_P(Handlers, StopFromHandlerTest, ::testing::ValuesIn(HandlerCases),
                         [](const ::testing::TestParamInfo<THandlerCase>& AInfo) { return AInfo.param.Name; });

// ---- every control from inside a handler -----------------------------------------------

struct TControlsCase {
    const char* Name;
    bool MainThreadEvents;
    // Connects the handler under test, which calls ACalls once, from the first event of
    // task 0 of its kind.
    void (*Connect)(TRURorerev& AEncoder, TEventOptions& AOptions, const std::function<void()>& ACalls);
    // Task 0 is converting while the handler runs: its run calls give their results.
    bool FirstTaskConverting;
    // Task 0 has converted to its end when the handler runs.
    bool FirstTaskFinished;
};

void ControlsAtProgress(TRURorerev& E, TEventOptions&, const std::function<void()>& ACalls) {
    E.SetOnProgress([ACalls](TObject*, PProgressInfo AInfo) {
        if (AInfo->TaskIndex == 0) ACalls();
    });
}
void ControlsAtStart(TRURorerev& E, TEventOptions&, const std::function<void()>& ACalls) {
    E.SetOnStart([ACalls](TObject*, int ATask) {
        if (ATask == 0) ACalls();
    });
}
void ControlsAtOutputFrameHook(TRURorerev& E, TEventOptions& O, const std::function<void()>& ACalls) {
    O.FrameOutputHook = true;
    E.SetOnOutputFrameHook([ACalls](TObject*, PFrameHookInfo AInfo) {
        if (AInfo->TaskIndex == 0) ACalls();
    });
}
// The terminate handler under test is chained in front of the test's own.
void ControlsAtTaskTerminate(TRURorerev&, TEventOptions&, const std::function<void()>&) {}

class ControlsFromHandlerTest : public EncoderHandlersTest, public ::testing::WithParamInterface<TControlsCase> {};

// Every control called from inside a handler of a running encoder: the list changes and
// Start are refused with their message, the others act, none waits for ever, and the run
// still ends with one terminate event per task and the final last.  Two tasks, one at a
// time: the second is pending or running while the handler runs.
TEST_P(ControlsFromHandlerTest, EveryControlActsOrIsRefusedAndTheRunEnds) {
    const TControlsCase& c = GetParam();
    struct TControl {
        const char* Name;
        std::function<bool(TRURorerev&)> Call;  // false: the control reported a failure
        const char* Refusal;  // the message of the exception, nullptr: none
        bool RunCall;         // a call made by task 0's run: its result counts only while it runs
    };
    const std::vector<TControl> controls = {
        {"pause", [](TRURorerev& E) { E.Pause(); return E.Paused(); }, nullptr, false},
        {"step", [](TRURorerev& E) { E.Step(); return E.Stepped(); }, nullptr, false},
        {"resume", [](TRURorerev& E) { E.Resume(); return !E.Paused() && !E.Stepped(); }, nullptr, false},
        {"init task", [](TRURorerev& E) { return E.InitTask(0); }, nullptr, true},
        {"send filter command", [](TRURorerev& E) { return E.SendFilterCommand(0, "all", "ping", "", 0); }, nullptr,
         true},
        {"queue filter command", [](TRURorerev& E) { return E.QueueFilterCommand(0, "all", "ping", "", 0, 0.5); },
         nullptr, true},
        {"progress interval", [](TRURorerev& E) { E.SetProgressInterval(20); return E.ProgressInterval() == 20; },
         nullptr, false},
        {"add task", [](TRURorerev& E) { return E.AddTask("-i x -y y.mkv") >= 0; }, "Cannot AddTask while working.",
         false},
        {"start", [](TRURorerev& E) { E.Start(1); return true; }, "Cannot StartTask while working.", false},
        {"remove task", [](TRURorerev& E) { E.RemoveTask(1); return true; }, "Cannot RemoveTask while working.", false},
        {"exchange", [](TRURorerev& E) { E.Exchange(0, 1); return true; }, "Cannot Exchange while working.", false},
        {"clear tasks", [](TRURorerev& E) { E.ClearTasks(); return true; }, "Cannot ClearTasks while working.", false},
        {"stop", [](TRURorerev& E) { E.Stop(false); return true; }, nullptr, false},
        {"stop and wait", [](TRURorerev& E) { E.Stop(true); return true; }, nullptr, false},
    };
    TWatchdog watchdog;
    watchdog.Arm(c.Name, CaseLimit);
    TRURorerev encoder;
    encoder.SetTriggerEventInMainThread(c.MainThreadEvents);
    encoder.SetProgressInterval(10);
    std::atomic<bool> called{false}, done{false};
    struct TOutcome {
        bool Result = false;
        std::string Refusal;
    };
    std::vector<TOutcome> outcomes(controls.size());
    const std::function<void()> calls = [&] {
        if (called.exchange(true)) return;
        for (size_t i = 0; i < controls.size(); ++i) {
            watchdog.Note(controls[i].Name);
            try {
                outcomes[i].Result = controls[i].Call(encoder);
            } catch (const std::exception& e) {
                outcomes[i].Refusal = e.what();
            }
        }
        done = true;
    };
    TEventOptions options;
    c.Connect(encoder, options, calls);
    std::mutex lock;
    std::vector<TEnded> ended;
    const bool atTerminate = c.Connect == ControlsAtTaskTerminate;
    encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
        if (atTerminate && AInfo.TaskIndex == 0) calls();
        std::lock_guard<std::mutex> guard(lock);
        ended.push_back({AInfo.TaskIndex, AInfo.Finished, done.load()});
    });
    for (int i = 0; i < 2; ++i) ASSERT_EQ(encoder.AddTask(SlowTask(i), &options), i) << encoder.LastErrMsg();
    encoder.Start(1);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return done && !ended.empty() && ended.back().Task == -1;
    }, CaseLimit));
    WaitUntil([] { return false; }, 50ms);
    watchdog.Disarm();
    for (size_t i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE(controls[i].Name);
        if (controls[i].Refusal) {
            EXPECT_EQ(outcomes[i].Refusal, controls[i].Refusal);
        } else {
            EXPECT_EQ(outcomes[i].Refusal, "");
            if (c.FirstTaskConverting || !controls[i].RunCall) {
                EXPECT_TRUE(outcomes[i].Result);
            }
        }
    }
    std::lock_guard<std::mutex> guard(lock);
    ExpectOnePerTaskThenFinal(ended, 2);
    for (const TEnded& e : ended) {
        if (e.Task < 0) continue;
        EXPECT_EQ(e.Finished, e.Task == 0 && c.FirstTaskFinished) << "task " << e.Task;
    }
}

const TControlsCase ControlsCases[] = {
    {"progress", true, ControlsAtProgress, true, false},
    {"progress_on_the_task_thread", false, ControlsAtProgress, true, false},
    {"output_frame_hook", true, ControlsAtOutputFrameHook, true, false},
    {"start", true, ControlsAtStart, false, false},
    {"task_terminate", true, ControlsAtTaskTerminate, false, true},
    {"task_terminate_on_the_delivery_thread", false, ControlsAtTaskTerminate, false, true},
};

INSTANTIATE_TEST_SUITE_P(Handlers, ControlsFromHandlerTest, ::testing::ValuesIn(ControlsCases),
                         [](const ::testing::TestParamInfo<TControlsCase>& AInfo) { return AInfo.param.Name; });

// ---- destruction ------------------------------------------------------------------------

// A progress event waits for the main thread when the encoder goes; the handler's state
// was declared after the encoder and is already gone.  The destructor delivers nothing.
TEST_F(EncoderHandlersTest, DestroyingTheEncoderDeliversNoneOfItsWaitingEvents) {
    std::mutex lock;
    std::condition_variable queued;
    bool anyQueued = false;
    TWakeupHook hook([&] {
        std::lock_guard<std::mutex> guard(lock);
        anyQueued = true;
        queued.notify_all();
    });
    std::atomic<bool> stateAlive{false};
    std::atomic<int> lateCalls{0};
    {
        TRURorerev encoder;
        struct TState {
            explicit TState(std::atomic<bool>& AAlive) : Alive(AAlive) { Alive = true; }
            ~TState() { Alive = false; }
            std::atomic<bool>& Alive;
            std::vector<int> Frames;
        } state(stateAlive);
        encoder.SetProgressInterval(10);
        encoder.SetOnProgress([&](TObject*, PProgressInfo AInfo) {
            if (!stateAlive) {
                ++lateCalls;
                return;
            }
            state.Frames.push_back(AInfo->FrameNumber);
        });
        ASSERT_EQ(encoder.AddTask(SlowTask(0)), 0) << encoder.LastErrMsg();
        encoder.Start(1);
        // Not served: the event stays queued for this thread.
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(queued.wait_for(guard, 30s, [&] { return anyQueued; }));
    }
    const int inside = lateCalls;
    EXPECT_EQ(inside, 0) << "a handler ran inside the encoder's destructor";
    ProcessPendingMessages();
    EXPECT_EQ(lateCalls, inside) << "a handler ran after the encoder's destructor";
}

// ---- filter commands during a run -------------------------------------------------------

// The one task of a filter-command run as the tests follow it: its end and result, and
// whether its first picture has been encoded (its graphs exist from then on).
struct TCommandRun {
    explicit TCommandRun(TRURorerev& AEncoder) {
        AEncoder.SetOnTerminate([this](TObject*, const TTerminateInfo& AInfo) {
            if (AInfo.TaskIndex == 0) Result = AInfo;
            if (AInfo.TaskIndex == -1) Ended = true;
        });
        AEncoder.SetOnProgress([this](TObject*, PProgressInfo AInfo) {
            if (AInfo->FrameNumber > 0) Encoding = true;
        });
        AEncoder.SetProgressInterval(10);
    }
    // True once the first picture is encoded; false, with the reason, when the run ended before.
    testing::AssertionResult WaitForFirstPicture() const {
        if (!WaitUntil([&] { return Encoding.load() || Ended.load(); }, CaseLimit))
            return testing::AssertionFailure() << "no picture and no end";
        if (Ended) return testing::AssertionFailure() << "the run ended before its first picture: " << Result.ExceptionMsg;
        return testing::AssertionSuccess();
    }
    std::atomic<bool> Ended{false};
    std::atomic<bool> Encoding{false};
    TTerminateInfo Result;
};

// Commands sent from the main thread while the run builds its filter graph again for
// every change of picture size: each is applied between two pictures and its result
// comes back; refused commands report false; the run loses no picture.
TEST_F(EncoderHandlersTest, FilterCommandsReachARunWhosePicturesChangeSize) {
    std::string list;
    for (int i = 0; i < 4; ++i)
        list += "file '" + Media().File("small.mkv") + "'\nfile '" + Media().File("big.mkv") + "'\n";
    const std::string listFile = Dir.WriteFile("list.txt", list);
    TWatchdog watchdog;
    watchdog.Arm("filter commands during a run", CaseLimit);
    TRURorerev encoder;
    TCommandRun run(encoder);
    ASSERT_EQ(encoder.AddTask("-re -f concat -safe 0 -i " + Quoted(listFile) +
                              " -vf hue=s=1,scale=64:48 -c:v mpeg4 -threads 1 -y " + Out("sized.mkv")),
              0)
        << encoder.LastErrMsg();
    // A command sent before the run has built its first graph reaches no graph and is
    // not refused: the commands start once the first picture is encoded.
    encoder.Start(1);
    ASSERT_TRUE(run.WaitForFirstPicture());
    const std::atomic<bool>& ended = run.Ended;
    const TTerminateInfo& result = run.Result;
    struct TCommand {
        const char* Target;
        const char* Cmd;
        const char* Arg;
        bool Accepted;
    };
    const TCommand commands[] = {
        {"hue", "s", "0", true},
        {"hue", "s", "1", true},
        {"hue", "no_such_command", "1", false},
        {"no_such_filter", "s", "0", false},
    };
    // A command the graphs take is accepted until the run has ended, then refused: no
    // acceptance may follow a refusal.  Queued commands are only stored (a graph takes
    // any command for later), so only their calls are made here.
    int sent = 0, accepted = 0, wrong = 0;
    bool runOver = false;
    while (!ended) {
        const TCommand& c = commands[(sent / 2) % std::size(commands)];
        const bool queue = sent % 2 == 1;
        ++sent;
        if (queue) {
            encoder.QueueFilterCommand(0, c.Target, c.Cmd, c.Arg, 0, 0.1);
        } else if (encoder.SendFilterCommand(0, c.Target, c.Cmd, c.Arg, 0)) {
            if ((!c.Accepted || runOver) && ++wrong == 1)
                ADD_FAILURE() << "accepted: " << c.Target << " " << c.Cmd << " " << c.Arg;
            ++accepted;
        } else if (c.Accepted) {
            runOver = true;
        }
        ProcessPendingMessages();
    }
    watchdog.Disarm();
    EXPECT_EQ(wrong, 0) << "of " << sent << " commands";
    EXPECT_GT(accepted, static_cast<int>(std::size(commands)));
    EXPECT_TRUE(result.Finished) << result.ExceptionMsg;
    const TReadBack back = ReadBack(Dir.File("sized.mkv"));
    ASSERT_TRUE(back.Opened) << back.Error;
    std::vector<int> indices;
    for (int i = 0; i < 8; ++i)
        for (int f = 0; f < 10; ++f) indices.push_back(f);
    EXPECT_EQ(back.FrameIndices, indices);
}

// A task with a graph per stream: a command is the task's when a graph of it takes it,
// though the other graph has no filter of that name; refused when no graph takes it.
// Sent while the task is paused, between two pictures, so the run cannot end meanwhile.
TEST_F(EncoderHandlersTest, AFilterCommandIsTakenByTheGraphOfItsStream) {
    TWatchdog watchdog;
    watchdog.Arm("filter commands to a task with pictures and sound", CaseLimit);
    TRURorerev encoder;
    TCommandRun run(encoder);
    ASSERT_EQ(encoder.AddTask("-re -i " + Quoted(Media().File("slow.mkv")) +
                              " -vf hue=s=1 -af volume=1 -threads 1 -c:v mpeg4 -c:a pcm_s16le -threads 1 -y " +
                              Out("both.mkv")),
              0)
        << encoder.LastErrMsg();
    encoder.Start(1);
    ASSERT_TRUE(run.WaitForFirstPicture());
    encoder.Pause();
    struct TCommand {
        const char* Target;
        const char* Cmd;
        const char* Arg;
        bool Accepted;
    } commands[] = {
        {"volume", "volume", "0.5", true},       // the sound's graph only
        {"hue", "s", "0", true},                 // the pictures' graph only
        {"volume", "no_such_command", "1", false},
        {"no_such_filter", "s", "0", false},
    };
    for (const TCommand& c : commands)
        EXPECT_EQ(encoder.SendFilterCommand(0, c.Target, c.Cmd, c.Arg, 0), c.Accepted)
            << c.Target << " " << c.Cmd << " " << c.Arg;
    encoder.Resume();
    ASSERT_TRUE(WaitUntil([&] { return run.Ended.load(); }, CaseLimit));
    watchdog.Disarm();
    EXPECT_TRUE(run.Result.Finished) << run.Result.ExceptionMsg;
}

} // namespace
