// The encoder component over real stream-copy tasks: the order of its events with several
// tasks at once or one after another, one terminate event per task and the final one
// last, stop with tasks still pending, automatic release, the refusals while a run goes
// on, failing tasks, pause / step / resume, the settings handed to the tasks and the
// wiring of the engines' callbacks into the component's events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "components/FFEncode.h"
#include "components/FFmpegTask.h"
#include "preview/Bitmap.h"
#include "runtime/MainThread.h"
#include "support/WaitUntil.h"
#include "support/EngineTaskSupport.h"
#include "support/MediaReadBack.h"
#include "threads/ThreadLayer.h"

using namespace vexmo;
using namespace vexmo::test;
using namespace std::chrono_literals;

namespace {

// The set is built by the initialiser on the first call, and only the pointer to it is static, so
// the set stays alive until the process ends.
TMediaSet& Media() {
    static TMediaSet* media = [] {
        auto* set = new TMediaSet();
        set->Add("av.mp4");  // 25 frames, 1 s of audio
        TMediaSpec slow;
        slow.FrameCount = 75;  // 3 s: long enough to be stopped while -re holds it back
        set->Add("slow.mkv", slow);
        for (int i = 0; i < 5; ++i) {
            TMediaSpec clip;
            // The clips have 10, 13, 16, 19 and 22 frames. Different lengths make an output
            // written from the wrong clip show up in its frame count.
            clip.FrameCount = 10 + 3 * i;
            clip.Audio.clear();
            set->Add("clip" + std::to_string(i) + ".mkv", clip);
        }
        return set;
    }();
    return *media;
}

// Has to stay in step with the frame counts given to the clips in Media: clip 3 has 10 + 9 = 19
// frames.
int ClipFrames(int AIndex) { return 10 + 3 * AIndex; }

// One event as the test saw it.
struct TSeen {
    char Kind;  // 'S' start, 'T' terminate
    // Position of the task in the encoder's list, or -1 for the event that ends the whole run.
    int Task;
    bool Finished = false;
    bool Exception = false;
    std::string Message;
    std::thread::id Thread;
    bool EngineListed = false;  // terminate: the task's engine was still in the list
};

// Records the start and terminate events of an encoder.
class TRecorder {
public:
    // Both handlers capture this recorder, so it has to stay alive until the last event of the
    // encoder. It takes over the start and terminate events; a test that sets one of them again
    // replaces the recording of it.
    explicit TRecorder(TCustomEncoder& AEncoder) : FEncoder(AEncoder) {
        AEncoder.SetOnStart([this](TObject* ASender, int ATask) {
            EXPECT_EQ(ASender, &FEncoder);
            // Counts the engines already converting when another task starts. The starting task
            // does not count itself yet, so with two allowed at once the highest value is 1.
            int converting = 0;
            for (int i = 0; i < FEncoder.TasksCount(); ++i)
                if (TFFmpeg* e = FEncoder.FFmpegs(i); e && e->Converting()) ++converting;
            // The encoder is queried before the lock is taken, so the recorder does not hold its
            // own lock while calling into the component.
            std::lock_guard<std::mutex> lock(FLock);
            FMaxConverting = std::max(FMaxConverting, converting);
            FSeen.push_back({'S', ATask, false, false, "", std::this_thread::get_id()});
        });
        AEncoder.SetOnTerminate([this](TObject* ASender, const TTerminateInfo& AInfo) {
            EXPECT_EQ(ASender, &FEncoder);
            TSeen seen{'T', AInfo.TaskIndex, AInfo.Finished, AInfo.Exception, AInfo.ExceptionMsg,
                       std::this_thread::get_id()};
            // Asked inside the handler, because with automatic release the engine may be gone soon
            // afterwards. The final event has no task and leaves the flag false.
            seen.EngineListed = AInfo.TaskIndex >= 0 && FEncoder.FFmpegs(AInfo.TaskIndex) != nullptr;
            std::lock_guard<std::mutex> lock(FLock);
            FSeen.push_back(seen);
            // Runs after the event has been stored, so an event counts even if the callback
            // throws. The lock is still held here: the callback must not call the recorder's own
            // readers, which would lock the same mutex again.
            if (OnEvent) OnEvent(AInfo);
        });
    }

    // Hands out a copy made under the lock, so callers can walk through it while further events
    // arrive on other threads.
    std::vector<TSeen> Seen() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FSeen;
    }
    std::vector<TSeen> Of(char AKind) const {
        std::vector<TSeen> result;
        for (const TSeen& s : Seen())
            if (s.Kind == AKind) result.push_back(s);
        return result;
    }
    // Serves as the condition for waiting: the event with task -1 tells that the run is over,
    // whatever became of its tasks.
    bool FinalSeen() const {
        for (const TSeen& s : Seen())
            if (s.Kind == 'T' && s.Task == -1) return true;
        return false;
    }
    int MaxConverting() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FMaxConverting;
    }
    // Called inside the terminate handler (set before the run).
    std::function<void(const TTerminateInfo&)> OnEvent;

private:
    TCustomEncoder& FEncoder;
    // Mutable so that the const readers can lock it; events may arrive on other threads than the
    // one that reads.
    mutable std::mutex FLock;
    std::vector<TSeen> FSeen;
    int FMaxConverting = 0;
};

// Every task's terminate event exactly once, the final event (-1, finished, no error)
// last and only once.
void ExpectOneTerminatePerTaskThenFinal(const TRecorder& ARec, int ATasks) {
    const std::vector<TSeen> terms = ARec.Of('T');
    // One event per task plus the final one. The check stops here on a wrong count, because the
    // code below indexes the list by the number of tasks.
    ASSERT_EQ(terms.size(), static_cast<size_t>(ATasks + 1));
    // Tasks may end in any order, so they are compared as sorted collections. A multiset also
    // keeps doubles: 0, 0 differs from 0, 1, where a plain set would hide the repetition.
    std::multiset<int> tasks;
    for (int i = 0; i < ATasks; ++i) tasks.insert(terms[i].Task);
    std::multiset<int> expected;
    for (int i = 0; i < ATasks; ++i) expected.insert(i);
    EXPECT_EQ(tasks, expected);
    EXPECT_EQ(terms.back().Task, -1);
    EXPECT_TRUE(terms.back().Finished);
    EXPECT_FALSE(terms.back().Exception);
    EXPECT_EQ(terms.back().Message, "");
}

class EncoderComponentTest : public TEngineTest {
protected:
    void SetUp() override {
        TEngineTest::SetUp();
        // Makes the thread that runs the tests the main thread, to which the component hands its
        // events. It must happen before an encoder is used.
        InitMainThread();
        ASSERT_TRUE(IsMainThread());
    }

public:
    std::string In(const std::string& AName) { return "-i " + Quoted(Media().File(AName)) + " "; }
    std::string Out(const std::string& AName) { return Quoted(Dir.File(AName)); }
    // The output carries the number of the clip and not that of the task, which lets
    // ExpectClipCopied find the file whatever place the task has in the list.
    std::string CopyTask(int AClip) {
        return In("clip" + std::to_string(AClip) + ".mkv") + "-c copy -y " + Out("out" + std::to_string(AClip) + ".mkv");
    }
    // Native rate stretches the copy of the 3 s file to about its playing time, which leaves room
    // to stop or pause it.
    std::string SlowTask(const std::string& AOut) { return "-re " + In("slow.mkv") + "-c copy -y " + Out(AOut); }
    // Expects an empty list, since the tasks must get the indices 0, 1, 2 and so on. A failed
    // assertion leaves this helper only; the calling test goes on.
    void AddTasks(TCustomEncoder& AEncoder, const std::vector<std::string>& AOptions) {
        for (size_t i = 0; i < AOptions.size(); ++i)
            ASSERT_EQ(AEncoder.AddTask(AOptions[i]), static_cast<int>(i)) << AEncoder.LastErrMsg();
    }
    void ExpectClipCopied(int AClip) {
        const TReadBack back = ReadBack(Dir.File("out" + std::to_string(AClip) + ".mkv"));
        ASSERT_TRUE(back.Opened) << back.Error;
        // Compares the frame numbers themselves, so a missing, doubled or exchanged frame is
        // noticed and not just a wrong total.
        EXPECT_EQ(back.FrameIndices, IndexRange(0, ClipFrames(AClip)));
    }

    // Belongs to the fixture, so each test has its own directory. Cases within one test write the
    // same names again, which the -y in the tasks allows.
    TempDir Dir;
};

TEST_F(EncoderComponentTest, EveryTaskRunsOnceAndTheFinalEventComesLast) {
    struct TCase {
        int taskCount;  // the argument of Start
        int tasks;
    } cases[] = {
        {2, 5},   // two at once, the others as tasks end
        {1, 3},   // one after another on threads
        {9, 4},   // more threads than tasks
        {0, 3},   // on the caller's thread
        {-1, 2},  // likewise
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("Start(" + std::to_string(c.taskCount) + ") with " + std::to_string(c.tasks) + " tasks");
        TRURorerev encoder;
        TRecorder rec(encoder);
        std::vector<std::string> options;
        for (int i = 0; i < c.tasks; ++i) options.push_back(CopyTask(i));
        AddTasks(encoder, options);

        encoder.Start(c.taskCount);
        const bool threadMode = c.taskCount > 0;
        // Taken before this thread handles any messages. In thread mode the terminate events are
        // still waiting for it, so the list begins with the start events raised by Start itself.
        const std::vector<TSeen> atReturn = rec.Seen();
        if (threadMode) {
            // Start returns at once after starting its share of the tasks, in order.
            const int first = std::min(c.taskCount, c.tasks);
            ASSERT_GE(atReturn.size(), static_cast<size_t>(first));
            for (int i = 0; i < first; ++i) {
                EXPECT_EQ(atReturn[i].Kind, 'S');
                EXPECT_EQ(atReturn[i].Task, i);
                // The first start events come from inside Start and therefore on the thread that
                // called it; later ones are raised as other tasks end and are not checked for
                // their thread.
                EXPECT_EQ(atReturn[i].Thread, std::this_thread::get_id());
            }
            // The terminate events have to run on this very thread, so the wait must handle its
            // messages; merely sleeping would never see the final event.
            ASSERT_TRUE(WaitUntil([&] { return rec.FinalSeen(); }));
            // Gives a surplus event time to arrive, so a second final event or a doubled task
            // event is caught by the counts below.
            std::this_thread::sleep_for(50ms);
            ProcessPendingMessages();
        } else {
            // Start returns after the final event, raised on the calling thread.
            ASSERT_TRUE(rec.FinalSeen());
            // On the caller's thread a task ends before the next one starts, so no start event
            // finds another engine converting.
            EXPECT_EQ(rec.MaxConverting(), 0);
        }
        // The starting task is not in the count, hence the strict comparison: Start(2) may find
        // one other task running, and Start(1) none.
        EXPECT_LT(rec.MaxConverting(), std::max(c.taskCount, 1)) << "more tasks at once than asked for";
        ExpectOneTerminatePerTaskThenFinal(rec, c.tasks);
        const std::vector<TSeen> starts = rec.Of('S');
        ASSERT_EQ(starts.size(), static_cast<size_t>(c.tasks));
        for (int i = 0; i < c.tasks; ++i) EXPECT_EQ(starts[i].Task, i) << "tasks start in list order";
        for (const TSeen& t : rec.Of('T')) {
            EXPECT_EQ(t.Thread, std::this_thread::get_id()) << "terminate events reach the main thread";
            if (t.Task >= 0) {
                EXPECT_TRUE(t.Finished) << t.Message;
                EXPECT_FALSE(t.Exception);
            }
        }
        EXPECT_TRUE(encoder.Terminated());
        // The end of the run alone does not end the working state; ClearTasks does, so both flags
        // are true here.
        EXPECT_TRUE(encoder.Working());
        for (int i = 0; i < c.tasks; ++i) ExpectClipCopied(i);
        // Tasks running together share the cores among the codecs and filters whose
        // thread count they leave open, those started later as others end included;
        // a task running alone leaves the count to the libraries (0).
        const int together = std::min(c.taskCount, c.tasks);
        // With 8 cores, Start(2) gives each task 4 threads and Start(9) with four tasks gives 2.
        // Fewer cores than tasks would divide to 0, which means automatic, so the share is at
        // least 1. A negative argument falls into the branch for one task alone.
        const int share = together > 1 ? std::max(1, CoreCount() / together) : 0;
        for (int i = 0; i < c.tasks; ++i) EXPECT_EQ(encoder.FFmpegs(i)->FAutoThreads.load(), share) << "task " << i;
    }
}

TEST_F(EncoderComponentTest, ASlowTerminateHandlerIsNeverOvertaken) {
    // Handlers on the delivery threads; the first event takes long, while the other
    // tasks end meanwhile.
    TRURorerev encoder;
    encoder.SetTriggerEventInMainThread(false);
    TRecorder rec(encoder);
    // Atomic because the handler may be called from the threads of different tasks.
    std::atomic<int> handled{0};
    rec.OnEvent = [&](const TTerminateInfo&) {
        // Only the first event is slow. The other tasks end during these 300 ms, and the final
        // event must still wait until all their events have been handled.
        if (handled++ == 0) std::this_thread::sleep_for(300ms);
    };
    AddTasks(encoder, {CopyTask(0), CopyTask(1), CopyTask(2)});
    encoder.Start(3);
    ASSERT_TRUE(WaitUntil([&] { return rec.FinalSeen(); }));
    std::this_thread::sleep_for(50ms);
    ExpectOneTerminatePerTaskThenFinal(rec, 3);
    // With the main thread switched off as the target, an event on this thread would mean that the
    // setting was ignored.
    for (const TSeen& t : rec.Of('T')) EXPECT_NE(t.Thread, std::this_thread::get_id());
}

TEST_F(EncoderComponentTest, AFailingTerminateHandlerLosesNoTask) {
    for (int taskCount : {0, 2}) {
        SCOPED_TRACE(taskCount);
        TRURorerev encoder;
        TRecorder rec(encoder);
        // Throws out of the handler for task 0 only. The recorder has stored the event by then, so
        // the count of events stays meaningful.
        rec.OnEvent = [](const TTerminateInfo& AInfo) {
            if (AInfo.TaskIndex == 0) throw std::runtime_error("handler failed");
        };
        AddTasks(encoder, {CopyTask(0), CopyTask(1), CopyTask(2)});
        encoder.Start(taskCount);
        ASSERT_TRUE(WaitUntil([&] { return rec.FinalSeen(); }));
        ExpectOneTerminatePerTaskThenFinal(rec, 3);
        // The exception ends up in the log and does not leave Start, in either mode; the other
        // tasks are copied as usual.
        EXPECT_TRUE(LoggedContains("OnTerminate failed: handler failed"));
        for (int clip : {0, 1, 2}) ExpectClipCopied(clip);
    }
}

// An empty list still produces the final event, so code that waits for the end of a run needs no
// special case. The check with 0 tasks expects exactly that one event.
TEST_F(EncoderComponentTest, ARunWithoutTasksEndsAtOnce) {
    for (int taskCount : {0, 2}) {
        SCOPED_TRACE(taskCount);
        TRURorerev encoder;
        TRecorder rec(encoder);
        encoder.Start(taskCount);
        ASSERT_TRUE(WaitUntil([&] { return rec.FinalSeen(); }, 5s));
        ExpectOneTerminatePerTaskThenFinal(rec, 0);
        EXPECT_TRUE(encoder.Terminated());
        encoder.ClearTasks();  // allowed: the run has ended
        EXPECT_FALSE(encoder.Working());
    }
}

TEST_F(EncoderComponentTest, StopEndsTheRunningTaskAndEveryPendingOne) {
    enum TWay { wyStopTrueFromMain, wyStopFalseFromMain, wyStopInsideStartOnCallersThread };
    struct TCase {
        const char* name;
        TWay way;
        int taskCount;
    } cases[] = {
        {"Stop(True) while the first of four runs", wyStopTrueFromMain, 1},
        {"Stop(False) while two of four run", wyStopFalseFromMain, 2},
        {"Stop(False) from the start event of the second task, caller's thread", wyStopInsideStartOnCallersThread,
         0},
    };
    constexpr int Tasks = 4;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRURorerev encoder;
        TRecorder rec(encoder);
        AddTasks(encoder, {SlowTask("s0.mkv"), SlowTask("s1.mkv"), SlowTask("s2.mkv"), SlowTask("s3.mkv")});
        int ownStarts = 0;
        if (c.way == wyStopInsideStartOnCallersThread) {
            // The first task runs to its end on the caller's thread, without native rate.
            encoder.SetOnStart([&](TObject*, int ATask) {
                ++ownStarts;
                if (ATask == 0) {
                    encoder.FFmpegs(0)->SetRateEmuOnTheFly(1);
                    encoder.FFmpegs(0)->SetRateEmuOnTheFly(0);
                }
                if (ATask == 1) encoder.Stop(false);
            });
            encoder.Start(0);
            ASSERT_TRUE(rec.FinalSeen());
        } else {
            encoder.Start(c.taskCount);
            ASSERT_TRUE(WaitUntil([&] { return encoder.FFmpegs(c.taskCount - 1)->Converting(); }));
            std::this_thread::sleep_for(200ms);
            encoder.Stop(c.way == wyStopTrueFromMain);
            if (c.way == wyStopTrueFromMain) {
                for (int i = 0; i < Tasks; ++i) EXPECT_TRUE(encoder.FFmpegs(i)->Terminated()) << i;
            }
            ASSERT_TRUE(WaitUntil([&] { return rec.FinalSeen(); }));
        }
        ExpectOneTerminatePerTaskThenFinal(rec, Tasks);
        const int ranToEnd = c.way == wyStopInsideStartOnCallersThread ? 1 : 0;
        for (const TSeen& t : rec.Of('T')) {
            // A run on the caller's thread raises every event there, those of the tasks
            // stopped before they started (reported by threads of their own) included.
            if (c.way == wyStopInsideStartOnCallersThread) {
                EXPECT_EQ(t.Thread, std::this_thread::get_id()) << t.Task;
            }
            if (t.Task < 0) continue;
            EXPECT_EQ(t.Finished, t.Task < ranToEnd) << t.Task;
            EXPECT_FALSE(t.Exception) << t.Message;
        }
        // Pending tasks never start.
        const int started = c.way == wyStopInsideStartOnCallersThread ? 2 : c.taskCount;
        EXPECT_EQ(rec.Of('S').size() + ownStarts, static_cast<size_t>(started));
        // A stopped copy is closed properly.
        const TReadBack back = ReadBack(Dir.File("s0.mkv"));
        ASSERT_TRUE(back.Opened) << back.Error;
        EXPECT_EQ(back.FrameIndices, IndexRange(0, back.VideoPackets));
    }
}

TEST_F(EncoderComponentTest, AutoReleaseFreesEachTaskAfterItsEventOnly) {
    struct TCase {
        int taskCount;
        bool autoRelease;
        bool released;
    } cases[] = {
        {2, true, true},
        {2, false, false},
        {0, true, false},  // events raised on the caller's thread release nothing
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.taskCount) + (c.autoRelease ? " auto" : " kept"));
        TRURorerev encoder;
        encoder.SetAutoReleaseTask(c.autoRelease);
        TRecorder rec(encoder);
        AddTasks(encoder, {CopyTask(0), CopyTask(1), CopyTask(2)});
        // Kept only for comparing addresses after the run. With automatic release the engines are
        // freed by then, so these pointers must not be followed.
        std::vector<TFFmpeg*> engines;
        for (int i = 0; i < 3; ++i) engines.push_back(encoder.FFmpegs(i));
        encoder.Start(c.taskCount);
        ASSERT_TRUE(WaitUntil([&] { return rec.FinalSeen(); }));
        if (c.released) {
            // The release of a task comes after its event, so the final event alone does not prove
            // that it has happened and a second wait is needed.
            ASSERT_TRUE(WaitUntil([&] { return encoder.FFmpegs(2) == nullptr; }, 5s));
        }
        for (const TSeen& t : rec.Of('T')) {
            if (t.Task >= 0) {
                EXPECT_TRUE(t.EngineListed) << "task " << t.Task << " released before its event";
            }
        }
        // Released tasks keep their places in the list, so the indices of the others do not move.
        EXPECT_EQ(encoder.TasksCount(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(encoder.FFmpegs(i), c.released ? nullptr : engines[i]) << i;
            if (c.released) {
                // A released task answers like one that does not exist, so callers have to reckon
                // with -1 and with a null engine.
                EXPECT_EQ(encoder.InputCount(i), -1);
            }
            ExpectClipCopied(i);
        }
        encoder.ClearTasks();
        EXPECT_EQ(encoder.TasksCount(), 0);
    }
}

TEST_F(EncoderComponentTest, ListChangesAndStartAreRefusedWhileWorking) {
    TRURorerev encoder;
    TRecorder rec(encoder);
    AddTasks(encoder, {SlowTask("w0.mkv"), CopyTask(1)});
    // Returns the text of the exception, or a word that none of the expected messages equals, so a
    // call that goes through by mistake fails the comparison.
    const auto refused = [&](const std::function<void()>& ACall) -> std::string {
        try {
            ACall();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "accepted";
    };
    // After the end of a run ClearTasks is accepted and would empty the list, so the second round
    // leaves that call out.
    const auto checkRefusals = [&](bool AClearRefused) {
        EXPECT_EQ(refused([&] { encoder.AddTask(CopyTask(2)); }), "Cannot AddTask while working.");
        EXPECT_EQ(refused([&] { encoder.Exchange(0, 1); }), "Cannot Exchange while working.");
        EXPECT_EQ(refused([&] { encoder.RemoveTask(1); }), "Cannot RemoveTask while working.");
        EXPECT_EQ(refused([&] { encoder.Start(1); }), "Cannot StartTask while working.");
        if (AClearRefused) {
            EXPECT_EQ(refused([&] { encoder.ClearTasks(); }), "Cannot ClearTasks while working.");
        }
        // A refused call must not have changed the list before it threw.
        EXPECT_EQ(encoder.TasksCount(), 2);
    };

    encoder.Start(2);
    // The first task is held at native rate for about 3 s, so the run is still going on while
    // these calls are tried.
    checkRefusals(true);
    encoder.Stop(true);
    ASSERT_TRUE(WaitUntil([&] { return rec.FinalSeen(); }));
    // Finished: still working until ClearTasks.
    checkRefusals(false);
    EXPECT_EQ(refused([&] { encoder.ClearTasks(); }), "accepted");
    EXPECT_FALSE(encoder.Working());
    EXPECT_FALSE(encoder.Terminated());
    EXPECT_EQ(encoder.TasksCount(), 0);

    // A second run after ClearTasks counts its own tasks.
    AddTasks(encoder, {CopyTask(3), CopyTask(4)});
    // The list is now clip 4, clip 3. Removing index 1 then takes away clip 3, and the run that
    // follows writes only the output of clip 4.
    encoder.Exchange(0, 1);
    EXPECT_EQ(encoder.InputFilenames(0, 0), Media().File("clip4.mkv"));
    encoder.RemoveTask(1);
    EXPECT_EQ(encoder.TasksCount(), 1);
    // The recorder still holds the events of the first run, two tasks and the final one; the
    // second run is read from this position on.
    const size_t before = rec.Of('T').size();
    encoder.Start(0);
    const std::vector<TSeen> terms = rec.Of('T');
    ASSERT_EQ(terms.size(), before + 2);
    EXPECT_EQ(terms[before].Task, 0);
    EXPECT_TRUE(terms[before].Finished);
    EXPECT_EQ(terms[before + 1].Task, -1);
    ExpectClipCopied(4);
}

TEST_F(EncoderComponentTest, FailingTasksEachReportTheirErrorAndTheRunGoesOn) {
    std::filesystem::create_directory(Dir.File("gone"));
    TRURorerev encoder;
    TRecorder rec(encoder);
    // Tasks 1 and 3 are accepted now and fail only when they run. The directory of task 1 is
    // removed before the start, and task 3 reads an mp4 file as raw pictures with -xerror, so bad
    // input ends it.
    AddTasks(encoder, {
                          CopyTask(0),
                          In("clip1.mkv") + "-c copy -y " + Out("gone/out.mkv"),
                          CopyTask(2),
                          "-xerror -f rawvideo -s 64x48 -pix_fmt yuv420p " + In("av.mp4") +
                              "-c copy -frames:v 1000 -y " + Out("raw.mkv"),
                          CopyTask(4),
                      });
    std::filesystem::remove_all(Dir.File("gone"));
    encoder.Start(2);
    ASSERT_TRUE(WaitUntil([&] { return rec.FinalSeen(); }));
    ExpectOneTerminatePerTaskThenFinal(rec, 5);
    // Maps the index of each failing task to a part of its message. A task missing from the map
    // has to finish with an empty message.
    const std::map<int, std::string> failures = {{1, "gone/out.mkv: No such file or directory"},
                                                 {3, "av.mp4: Invalid data found when processing input"}};
    for (const TSeen& t : rec.Of('T')) {
        if (t.Task < 0) continue;
        SCOPED_TRACE(t.Task);
        const bool fails = failures.count(t.Task) > 0;
        EXPECT_EQ(t.Exception, fails);
        // Nothing stops this run, so a task either finishes or carries an error and the two flags
        // are opposites; after a stop both would be false.
        EXPECT_EQ(t.Finished, !fails);
        if (fails)
            EXPECT_NE(t.Message.find(failures.at(t.Task)), std::string::npos) << t.Message;
        else
            EXPECT_EQ(t.Message, "");
    }
    for (int clip : {0, 2, 4}) ExpectClipCopied(clip);
}

TEST_F(EncoderComponentTest, AddTaskRefusesWhatCannotBecomeATask) {
    struct TCase {
        const char* name;
        // A function and not a string, because the text needs the directory of the running
        // fixture, which it gets as its argument.
        std::function<std::string(EncoderComponentTest&)> options;
        std::string message;  // part of LastErrMsg
    } cases[] = {
        {"unknown option", [](EncoderComponentTest& t) { return "-no_such_option 1 " + t.CopyTask(0); },
         "Option not found"},
        {"missing input",
         [](EncoderComponentTest& t) { return "-i " + Quoted(t.Dir.File("missing.mkv")) + " -c copy " + t.Out("m.mkv"); },
         "No such file or directory"},
        {"no output", [](EncoderComponentTest& t) { return t.In("clip0.mkv"); },
         "At least one output file must be specified"},
    };
    TRURorerev encoder;
    AddTasks(encoder, {CopyTask(1)});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // AddTask reports bad options by a negative result and a message; it throws only while the
        // encoder is working.
        EXPECT_LT(encoder.AddTask(c.options(*this)), 0);
        EXPECT_NE(encoder.LastErrMsg().find(c.message), std::string::npos) << encoder.LastErrMsg();
        // A rejected task leaves no entry behind, so the place it would have had stays free.
        EXPECT_EQ(encoder.TasksCount(), 1);
    }
    // The next good task takes the next index.
    EXPECT_EQ(encoder.AddTask(CopyTask(2)), 1) << encoder.LastErrMsg();
}

TEST_F(EncoderComponentTest, ATaskShowsItsFilesAndDecoders) {
    TRURorerev encoder;
    AddTasks(encoder, {In("av.mp4") + In("clip0.mkv") + "-map 0 -map 1 -c copy -y " + Out("two.mkv")});
    EXPECT_EQ(encoder.InputCount(0), 2);
    EXPECT_EQ(encoder.OutputCount(0), 1);
    EXPECT_EQ(encoder.InputFilenames(0, 1), Media().File("clip0.mkv"));
    EXPECT_EQ(encoder.OutputFilenames(0, 0), Dir.File("two.mkv"));
    TFFmpeg* engine = encoder.FFmpegs(0);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->Parent(), &encoder);
    EXPECT_EQ(encoder.GetTaskIndex(engine), 0);
    EXPECT_NE(engine->CmdOptions().find("two.mkv"), std::string::npos);
    // Each input's decoder describes the engine's own opened input.
    struct TExpect {
        // The clip was made without audio, so the second input has one stream and no audio stream,
        // while the mp4 has one of each kind.
        int file, streams, video, audio;
    } expects[] = {{0, 2, 1, 1}, {1, 1, 1, 0}};
    for (const TExpect& x : expects) {
        SCOPED_TRACE(x.file);
        TDERevedor* decoder = encoder.Decoders(0, x.file);
        ASSERT_NE(decoder, nullptr);
        // The decoder shares the context of the engine and does not open the file a second time,
        // so its data are valid only as long as the engine keeps the input open.
        EXPECT_EQ(decoder->FileHandle(), encoder.InputFiles(0, x.file));
        EXPECT_EQ(decoder->StreamCount(), x.streams);
        EXPECT_EQ(decoder->VideoStreamCount(), x.video);
        EXPECT_EQ(decoder->AudioStreamCount(), x.audio);
    }
    // Once the run has freed the inputs, the decoders no longer point at them.
    encoder.Start(0);
    EXPECT_TRUE(encoder.Terminated());
    for (const TExpect& x : expects) {
        // The decoder objects outlive the inputs. Their handle is cleared when the engine frees
        // its context, and the stream count then reads -1 and not 0.
        EXPECT_EQ(encoder.Decoders(0, x.file)->FileHandle(), nullptr);
        EXPECT_EQ(encoder.Decoders(0, x.file)->StreamCount(), -1);
    }
    // No such task.
    EXPECT_EQ(encoder.InputCount(7), -1);
    EXPECT_EQ(encoder.OutputCount(7), -1);
    EXPECT_EQ(encoder.InputFilenames(7, 0), "");
    EXPECT_EQ(encoder.InputFiles(7, 0), nullptr);
    EXPECT_EQ(encoder.Decoders(7, 0), nullptr);
    EXPECT_EQ(encoder.FFmpegs(7), nullptr);
    EXPECT_EQ(encoder.GetTaskIndex(nullptr), -1);
}

TEST_F(EncoderComponentTest, ATasksFilesReadOnAnotherThreadWhileItEnds) {
    // A window's timer asks for the files while the tasks end and free them: each answer is
    // the file's or none, never a freed one (the thread sanitizer build sees the race).
    TRURorerev encoder;
    TRecorder rec(encoder);
    const int tasks = 3;
    std::vector<std::string> options;
    for (int i = 0; i < tasks; ++i) options.push_back(CopyTask(i));
    AddTasks(encoder, options);
    std::atomic<bool> done{false};
    int wrong = 0, seen = 0;
    std::thread reader([&] {
        while (!done) {
            for (int i = 0; i < tasks; ++i) {
                const std::string in = encoder.InputFilenames(i, 0), out = encoder.OutputFilenames(i, 0);
                const int inputs = encoder.InputCount(i), outputs = encoder.OutputCount(i);
                const bool files = !in.empty();
                if (files) ++seen;
                if ((files && in != Media().File("clip" + std::to_string(i) + ".mkv")) ||
                    (!out.empty() && out != Dir.File("out" + std::to_string(i) + ".mkv")) || inputs < 0 ||
                    inputs > 1 || outputs < 0 || outputs > 1)
                    ++wrong;
                (void)encoder.InputFiles(i, 0);
                (void)encoder.OutputFiles(i, 0);
            }
        }
    });
    encoder.Start(tasks);
    const bool ended = WaitUntil([&] { return rec.FinalSeen(); });
    done = true;
    reader.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(seen, 0);
    ExpectOneTerminatePerTaskThenFinal(rec, tasks);
    for (int i = 0; i < tasks; ++i) {
        EXPECT_EQ(encoder.InputCount(i), 0) << "the run freed its files";
        EXPECT_EQ(encoder.OutputFilenames(i, 0), "");
        ExpectClipCopied(i);
    }
}

TEST_F(EncoderComponentTest, InitTaskAndFilterCommandsAheadOfTheRun) {
    std::filesystem::create_directory(Dir.File("gone"));
    TRURorerev encoder;
    TRecorder rec(encoder);
    AddTasks(encoder, {CopyTask(0), In("clip1.mkv") + "-c copy -y " + Out("gone/x.mkv")});
    // Removed after the task was accepted, so the missing directory is met by InitTask and not by
    // AddTask.
    std::filesystem::remove_all(Dir.File("gone"));
    EXPECT_TRUE(encoder.InitTask(0)) << encoder.FFmpegs(0)->LastErrMsg();
    // The task copies its stream and has no filter, yet the command is accepted: true means that
    // an initialised task took the command, not that a filter carried it out.
    EXPECT_TRUE(encoder.SendFilterCommand(0, "all", "volume", "0.5", 0));
    EXPECT_TRUE(encoder.QueueFilterCommand(0, "all", "volume", "0.5", 0, 0.5));
    EXPECT_FALSE(encoder.InitTask(1));
    EXPECT_NE(encoder.FFmpegs(1)->LastErrMsg().find("No such file or directory"), std::string::npos)
        << encoder.FFmpegs(1)->LastErrMsg();
    // A task whose initialisation failed takes no commands.
    EXPECT_FALSE(encoder.SendFilterCommand(1, "all", "volume", "0.5", 0));
    // Indices on both sides of the list are refused with false and without an exception.
    for (int missing : {-1, 7}) {
        EXPECT_FALSE(encoder.InitTask(missing));
        EXPECT_FALSE(encoder.SendFilterCommand(missing, "all", "volume", "0.5", 0));
        EXPECT_FALSE(encoder.QueueFilterCommand(missing, "all", "volume", "0.5", 0, 1));
    }
    // The initialised task runs as usual.
    encoder.Start(0);
    const std::vector<TSeen> terms = rec.Of('T');
    // Two task events and the final one. On the caller's thread the tasks end in list order, so
    // the events can be read by position.
    ASSERT_EQ(terms.size(), 3u);
    EXPECT_TRUE(terms[0].Finished) << terms[0].Message;
    // The failure from InitTask does not remove the task from the run; it is reported as an error
    // of that task once its turn comes.
    EXPECT_TRUE(terms[1].Exception);
    ExpectClipCopied(0);
}

TEST_F(EncoderComponentTest, PauseStepResumeReachTheRunningTask) {
    TRURorerev encoder;
    TRecorder rec(encoder);
    // The option makes the engine log each packet it reads, which gives the test a view of its
    // progress from outside.
    AddTasks(encoder, {"-debug_ts " + SlowTask("ctl.mkv")});
    // Counts the log lines that name both the reading stage and a video packet. The number only
    // grows, so the test compares it with an earlier value.
    const auto videoPackets = [&] {
        int count = 0;
        for (const std::string& msg : Sink.Messages())
            if (msg.find("demuxer+rurorerev ->") != std::string::npos && msg.find("type:video") != std::string::npos)
                ++count;
        return count;
    };
    // Before the run nothing changes.
    encoder.Pause();
    encoder.Step();
    EXPECT_FALSE(encoder.Paused());
    EXPECT_FALSE(encoder.Stepped());

    encoder.Start(1);
    ASSERT_TRUE(WaitUntil([&] { return videoPackets() >= 3; }));
    TFFmpeg* engine = encoder.FFmpegs(0);
    encoder.Resume();  // not paused: nothing
    EXPECT_FALSE(encoder.Paused());
    encoder.Pause();
    EXPECT_TRUE(encoder.Paused());
    EXPECT_TRUE(engine->Paused());
    // Lets a packet that was already on its way reach the log before the count is taken as the
    // resting value.
    std::this_thread::sleep_for(100ms);
    const int paused = videoPackets();
    // At 25 frames per second about seven more video packets would be read in this time if the
    // task were running.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(videoPackets(), paused) << "a paused task reads nothing";

    encoder.Pause();  // already paused: nothing
    encoder.Step();
    // A step replaces the paused state: the encoder now counts as stepped and not as paused,
    // though the task stands still again after one picture.
    EXPECT_FALSE(encoder.Paused());
    EXPECT_TRUE(encoder.Stepped());
    EXPECT_TRUE(engine->Stepping());
    ASSERT_TRUE(WaitUntil([&] { return videoPackets() > paused; }));
    // Waits again after the first new packet, so that a second one read by mistake would be
    // counted.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(videoPackets(), paused + 1) << "one step, one picture";
    encoder.Pause();  // stepping: nothing
    EXPECT_FALSE(encoder.Paused());

    encoder.Resume();
    EXPECT_FALSE(encoder.Stepped());
    EXPECT_FALSE(engine->Stepping());
    // The step brought the count to paused + 1, so reaching paused + 5 takes four further packets
    // and shows that the task runs on by itself.
    ASSERT_TRUE(WaitUntil([&] { return videoPackets() > paused + 4; }));
    encoder.Stop(true);
    ASSERT_TRUE(WaitUntil([&] { return rec.FinalSeen(); }));
    ExpectOneTerminatePerTaskThenFinal(rec, 1);
    EXPECT_FALSE(rec.Of('T')[0].Finished);
}

TEST_F(EncoderComponentTest, APauseOrStepEndsWithTheRun) {
    // A stop lets held tasks go to their end, so the pause or step is no longer in force;
    // once the run has ended Pause and Step hold nothing.
    struct TCase {
        const char* name;
        void (*hold)(TCustomEncoder&);
    } cases[] = {
        {"pause", [](TCustomEncoder& E) { E.Pause(); }},
        {"step", [](TCustomEncoder& E) { E.Step(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRURorerev encoder;
        TRecorder rec(encoder);
        AddTasks(encoder, {SlowTask("held.mkv")});
        encoder.Start(1);
        ASSERT_TRUE(WaitUntil([&] { return encoder.FFmpegs(0)->Converting(); }));
        c.hold(encoder);
        ASSERT_TRUE(encoder.Paused() || encoder.Stepped());
        encoder.Stop(true);
        EXPECT_FALSE(encoder.Paused());
        EXPECT_FALSE(encoder.Stepped());
        ASSERT_TRUE(WaitUntil([&] { return rec.FinalSeen(); }));
        c.hold(encoder);
        EXPECT_FALSE(encoder.Paused()) << "paused after the run's end";
        EXPECT_FALSE(encoder.Stepped()) << "stepped after the run's end";
        ExpectOneTerminatePerTaskThenFinal(rec, 1);
    }
}

TEST_F(EncoderComponentTest, ATaskStartedWhilePausedStartsHeld) {
    // The pause comes from the next task's start event, the moment between two tasks: the
    // task that starts then is held like the ones running, on threads and on the caller's
    // thread, until Resume lets it go on to its end.
    for (int taskCount : {1, 0}) {
        SCOPED_TRACE("Start(" + std::to_string(taskCount) + ")");
        TRURorerev encoder;
        TRecorder rec(encoder);
        AddTasks(encoder, {CopyTask(0), SlowTask("held.mkv")});
        encoder.SetOnStart([&](TObject*, int ATask) {
            if (ATask == 1) encoder.Pause();
        });
        std::atomic<bool> heldAtStart{false};
        std::thread resumer([&] {
            // The second engine exists before the run; it counts as started once converting.
            TFFmpeg* second = encoder.FFmpegs(1);
            ASSERT_TRUE(WaitUntil([&] { return second->Converting(); }));
            heldAtStart = second->Paused();
            encoder.Resume();
        });
        encoder.Start(taskCount);
        if (taskCount > 0) {
            EXPECT_TRUE(WaitUntil([&] { return rec.FinalSeen(); }));
        }
        resumer.join();
        EXPECT_TRUE(heldAtStart) << "the task started while paused ran on";
        EXPECT_FALSE(encoder.Paused());
        ExpectOneTerminatePerTaskThenFinal(rec, 2);
        for (const TSeen& t : rec.Of('T')) EXPECT_TRUE(t.Finished) << "task " << t.Task << ": " << t.Message;
    }
}

TEST_F(EncoderComponentTest, SettingsReachTheTasks) {
    TRURorerev encoder;
    // Values given before the task exists are copied into it.
    encoder.SetPreviewInterval(5);
    encoder.SetProgressInterval(250);
    encoder.SetReadTimeout(1234);
    encoder.SetPreviewBitmap(true);
    encoder.SetPreviewAudio(true);
    // Values below 10 ms are raised to 10, and the getter returns the corrected value and not the
    // 5 that was given.
    EXPECT_EQ(encoder.PreviewInterval(), 10);
    AddTasks(encoder, {CopyTask(0), CopyTask(1)});
    for (int i = 0; i < 2; ++i) {
        TFFmpeg* e = encoder.FFmpegs(i);
        // The component takes milliseconds and the engine keeps microseconds: 10 becomes 10000 and
        // the progress interval of 250 becomes 250000. The read time-out is passed on unchanged.
        EXPECT_EQ(e->FPreviewInterval, 10000);
        EXPECT_EQ(e->Fstats_period, 250000);
        EXPECT_EQ(e->FReadTimeout, 1234);
        EXPECT_EQ(e->PostHooks(), TPostHooks{phBitmap});
        EXPECT_TRUE(e->FPreviewAudio);
    }
    // Changes reach the existing tasks.
    struct TCase {
        const char* name;
        std::function<void()> set;
        std::function<bool(TFFmpeg&)> applied;
    } cases[] = {
        {"preview interval below the minimum", [&] { encoder.SetPreviewInterval(-3); },
         [](TFFmpeg& e) { return e.FPreviewInterval == 10000; }},
        {"preview interval", [&] { encoder.SetPreviewInterval(40); },
         [](TFFmpeg& e) { return e.FPreviewInterval == 40000; }},
        {"progress interval", [&] { encoder.SetProgressInterval(1000); },
         [](TFFmpeg& e) { return e.Fstats_period == 1000000; }},
        {"progress interval below the minimum", [&] { encoder.SetProgressInterval(0); },
         [](TFFmpeg& e) { return e.Fstats_period == 10000; }},
        {"read time-out", [&] { encoder.SetReadTimeout(77); }, [](TFFmpeg& e) { return e.FReadTimeout == 77; }},
        {"write time-out", [&] { encoder.SetWriteTimeout(88); }, [](TFFmpeg& e) { return e.FWriteTimeout == 88; }},
        {"preview video on", [&] { encoder.SetPreviewVideo(true); },
         [](TFFmpeg& e) { return e.PostHooks() == TPostHooks{phPreview, phBitmap}; }},
        {"preview bitmap off", [&] { encoder.SetPreviewBitmap(false); },
         [](TFFmpeg& e) { return e.PostHooks() == TPostHooks{phPreview}; }},
        {"preview audio off", [&] { encoder.SetPreviewAudio(false); }, [](TFFmpeg& e) { return !e.FPreviewAudio; }},
        {"native rate on", [&] { encoder.SetFrameRateEmulation(true); },
         [](TFFmpeg& e) { return e.Frate_emu_on_the_fly == 1; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        // Checked on both tasks, since a setter has to reach the whole list and not just the first
        // engine.
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(c.applied(*encoder.FFmpegs(i))) << i;
    }
    // Left by the row that set 0: the component keeps the raised minimum itself, so tasks added
    // later would get it as well.
    EXPECT_EQ(encoder.ProgressInterval(), 10);
    EXPECT_TRUE(encoder.FrameRateEmulation());
    encoder.SetFrameRateEmulation(false);
    EXPECT_FALSE(encoder.FrameRateEmulation());
}

TEST_F(EncoderComponentTest, EngineCallbacksBecomeEventsWithTheTaskIndex) {
    TRURorerev encoder;
    // Only the hooks the task asks for are connected.
    struct THookCase {
        TEventOptions options;
        std::function<bool(TFFmpeg&)> connected;
    } hookCases[] = {
        {{true, false, false, false, false, false}, [](TFFmpeg& e) { return bool(e.OnInputAudioHook); }},
        {{false, true, false, false, false, false}, [](TFFmpeg& e) { return bool(e.OnOutputAudioHook); }},
        {{false, false, true, false, false, false}, [](TFFmpeg& e) { return bool(e.OnInputVideoHook); }},
        {{false, false, false, true, false, false}, [](TFFmpeg& e) { return bool(e.OnOutputVideoHook); }},
        {{false, false, false, false, true, false}, [](TFFmpeg& e) { return bool(e.OnInputFrameHook); }},
        {{false, false, false, false, false, true}, [](TFFmpeg& e) { return bool(e.OnOutputFrameHook); }},
    };
    // The row number is also the index of the task, so the calls further down pick the engine
    // whose hook is connected. None of these tasks is ever started.
    for (size_t i = 0; i < std::size(hookCases); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(encoder.AddTask(CopyTask(0), &hookCases[i].options), static_cast<int>(i)) << encoder.LastErrMsg();
        TFFmpeg& e = *encoder.FFmpegs(static_cast<int>(i));
        // Adds up the connected callbacks as 0 or 1 each. A total of 1 together with the check of
        // the row shows that no other callback was connected.
        int connected = bool(e.OnInputAudioHook) + bool(e.OnOutputAudioHook) + bool(e.OnInputVideoHook) +
                        bool(e.OnOutputVideoHook) + bool(e.OnInputFrameHook) + bool(e.OnOutputFrameHook);
        EXPECT_TRUE(hookCases[i].connected(e));
        EXPECT_EQ(connected, 1);
    }
    ASSERT_EQ(encoder.AddTask(CopyTask(1)), 6);
    EXPECT_FALSE(encoder.FFmpegs(6)->OnInputVideoHook) << "no options, no hooks";

    // A video hook: the record carries the task's index; Update and StopHook come back.
    THookInfo seenHook;
    encoder.SetOnOutputVideoHook([&](TObject* ASender, PHookInfo AInfo) {
        EXPECT_EQ(ASender, &encoder);
        // Copies the record, because the pointer is used only during the call; the values are
        // compared after it has returned.
        seenHook = *AInfo;
        // Turns the incoming value round, so the true seen by the caller can only have come from
        // the handler.
        AInfo->Update = !AInfo->Update;
        AInfo->StopHook = true;
    });
    TBitmap bitmap(4, 4, 24);
    bool update = false, stop = false;
    // The callback is called directly, as an engine would do it, on task 3, whose options asked
    // for the output video hook. The last two arguments are references through which the answers
    // come back.
    encoder.FFmpegs(3)->OnOutputVideoHook(encoder.FFmpegs(3), &bitmap, 12, 480000, update, stop);
    EXPECT_EQ(seenHook.TaskIndex, 3);
    EXPECT_EQ(seenHook.Bitmap, &bitmap);
    EXPECT_EQ(seenHook.FrameNumber, 12);
    EXPECT_EQ(seenHook.PTS, 480000);
    EXPECT_TRUE(update);
    EXPECT_TRUE(stop);

    // Audio and frame hooks come with the task's index too.
    int audioTask = -9, frameTask = -9, frameWidth = 0;
    encoder.SetOnInputAudioHook([&](TObject*, int ATask, int64_t, const uint8_t*, int ASize, int, int, AVSampleFormat) {
        audioTask = ATask;
        EXPECT_EQ(ASize, 64);
    });
    encoder.SetOnOutputFrameHook([&](TObject*, PFrameHookInfo AInfo) {
        frameTask = AInfo->TaskIndex;
        frameWidth = AInfo->Width;
    });
    uint8_t samples[64] = {};
    encoder.FFmpegs(0)->OnInputAudioHook(encoder.FFmpegs(0), 0, samples, 64, 44100, 2, AV_SAMPLE_FMT_S16);
    // The data pointer may be null here because the handler looks only at the task index and the
    // width.
    encoder.FFmpegs(5)->OnOutputFrameHook(encoder.FFmpegs(5), nullptr, AV_PIX_FMT_YUV420P, 1, 320, 240, 0);
    EXPECT_EQ(audioTask, 0);
    EXPECT_EQ(frameTask, 5);
    EXPECT_EQ(frameWidth, 320);

    // Progress and preview reach the main thread from the engine's thread, or stay there
    // when TriggerEventInMainThread is off.
    for (bool inMain : {true, false}) {
        SCOPED_TRACE(inMain);
        // Switched after the tasks were added, so the choice of the thread must be made when an
        // event is raised and not when a task is connected.
        encoder.SetTriggerEventInMainThread(inMain);
        std::thread::id progressThread, previewThread;
        TProgressInfo progress;
        TPreviewInfo preview;
        encoder.SetOnProgress([&](TObject*, PProgressInfo AInfo) {
            progress = *AInfo;
            progressThread = std::this_thread::get_id();
        });
        encoder.SetOnPreviewBitmap([&](TObject*, const TPreviewInfo& AInfo) {
            preview = AInfo;
            previewThread = std::this_thread::get_id();
        });
        std::thread::id worker;
        std::atomic<bool> done{false};
        // The callbacks are raised from a second thread, as in a real run; called from this one
        // they could not show whether they were handed over.
        std::thread engineThread([&] {
            worker = std::this_thread::get_id();
            TFFmpeg* e = encoder.FFmpegs(4);
            e->OnProgress(e, 1, 50, 25, 2.5f, 128.5f, 4096, 2000000, 3000000);
            e->OnPreviewBitmap(e, &bitmap, 7, 280000);
            done = true;
        });
        // This thread has to go on handling messages while the other one is inside the callbacks,
        // so the wait comes before the join, which would block it.
        ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
        engineThread.join();
        EXPECT_EQ(progressThread, inMain ? std::this_thread::get_id() : worker);
        EXPECT_EQ(previewThread, inMain ? std::this_thread::get_id() : worker);
        EXPECT_EQ(progress.TaskIndex, 4);
        EXPECT_EQ(progress.FileIndex, 1);
        EXPECT_EQ(progress.FrameNumber, 50);
        EXPECT_EQ(progress.FPS, 25);
        EXPECT_FLOAT_EQ(progress.Quality, 2.5f);
        EXPECT_FLOAT_EQ(progress.BitRate, 128.5f);
        EXPECT_EQ(progress.CurrentSize, 4096);
        EXPECT_EQ(progress.CurrentDuration, 2000000);
        EXPECT_EQ(progress.TotalDuration, 3000000);
        EXPECT_EQ(preview.TaskIndex, 4);
        EXPECT_EQ(preview.Bitmap, &bitmap);
        EXPECT_EQ(preview.FrameNumber, 7);
        EXPECT_EQ(preview.PTS, 280000);
    }
}

TEST_F(EncoderComponentTest, ProgressOfRunningTasksReachesTheMainThreadWithTheirIndex) {
    TRURorerev encoder;
    TRecorder rec(encoder);
    encoder.SetProgressInterval(100);
    struct TReport {
        int task;
        int64_t duration, size;
        std::thread::id thread;
    };
    std::mutex lock;
    std::vector<TReport> reports;
    encoder.SetOnProgress([&](TObject* ASender, PProgressInfo AInfo) {
        EXPECT_EQ(ASender, &encoder);
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back({AInfo->TaskIndex, AInfo->CurrentDuration, AInfo->CurrentSize, std::this_thread::get_id()});
    });
    // Both tasks read the same file and differ only in their output, so the index is the one thing
    // that tells their reports apart.
    AddTasks(encoder, {"-re " + In("av.mp4") + "-c copy -y " + Out("p0.mkv"),
                       "-re " + In("av.mp4") + "-c copy -y " + Out("p1.mkv")});
    encoder.Start(2);
    ASSERT_TRUE(WaitUntil([&] { return rec.FinalSeen(); }));
    std::lock_guard<std::mutex> guard(lock);
    for (int task : {0, 1}) {
        SCOPED_TRACE(task);
        // The first report may lie before 0: the audio encoder's priming samples.
        int64_t lastDuration = INT64_MIN, lastSize = -1, count = 0;
        for (const TReport& r : reports) {
            if (r.task != task) continue;
            ++count;
            EXPECT_EQ(r.thread, std::this_thread::get_id());
            // Duration and size may repeat but not go back. The order is checked per task, because
            // the reports of the two tasks are mixed in the list.
            EXPECT_GE(r.duration, lastDuration);
            EXPECT_GE(r.size, lastSize);
            lastDuration = r.duration;
            lastSize = r.size;
        }
        // About one report per 100 ms of a 1 s run at native rate.
        EXPECT_GE(count, 3);
        // In microseconds: the last report has to lie beyond 0.8 s of the 1 s file.
        EXPECT_GT(lastDuration, 800000);
        EXPECT_GT(lastSize, 0);
    }
    for (const TReport& r : reports) EXPECT_TRUE(r.task == 0 || r.task == 1) << r.task;
}

TEST_F(EncoderComponentTest, BeforeFindStreamInfoComesFromTheTasksEngine) {
    TRURorerev encoder;
    std::vector<std::string> urls;
    TObject* sender = nullptr;
    // Has to be set before the task is added, because the inputs are opened and analysed inside
    // AddTask; no run is started in this test.
    encoder.SetOnBeforeFindStreamInfo([&](TObject* ASender, AVFormatContext* AContext) {
        sender = ASender;
        urls.push_back(AContext->url);
    });
    AddTasks(encoder, {In("av.mp4") + In("clip0.mkv") + "-map 0 -map 1 -c copy -y " + Out("two.mkv")});
    // Here the sender is the engine and not the encoder, unlike in the events recorded above. The
    // task is not in the handler's arguments; GetTaskIndex can find it from the engine.
    EXPECT_EQ(sender, encoder.FFmpegs(0));
    // One call for each input, in the order of the command line.
    EXPECT_EQ(urls, (std::vector<std::string>{Media().File("av.mp4"), Media().File("clip0.mkv")}));
}

TEST_F(EncoderComponentTest, DestroyingTheEncoderEndsItsRunningTasksSilently) {
    // Declared outside the block so that it outlives the encoder, whose handler writes to it.
    std::atomic<int> events{0};
    const std::string out = Dir.File("destroyed.mkv");
    {
        TRURorerev encoder;
        encoder.SetOnTerminate([&](TObject*, const TTerminateInfo&) { ++events; });
        AddTasks(encoder, {"-re " + In("slow.mkv") + "-c copy -y " + Quoted(out), SlowTask("d1.mkv")});
        // One task at a time: when the encoder goes, the first task is running and the second is
        // still pending, and neither may raise an event.
        encoder.Start(1);
        ASSERT_TRUE(WaitUntil([&] { return encoder.FFmpegs(0)->Converting(); }));
        std::this_thread::sleep_for(200ms);
    }
    // Handles whatever was still queued for this thread, so an event posted during destruction
    // would be counted now.
    ProcessPendingMessages();
    EXPECT_EQ(events, 0);
    const TReadBack back = ReadBack(out);
    ASSERT_TRUE(back.Opened) << back.Error;
    EXPECT_GT(back.VideoPackets, 0);
    // The broken-off copy must be a complete file: readable, with at least one picture and no gap
    // in front of the point where it ended.
    EXPECT_EQ(back.FrameIndices, IndexRange(0, back.VideoPackets));
}

} // namespace
