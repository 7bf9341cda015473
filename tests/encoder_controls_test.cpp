// Random control sequences over the encoder component: Pause, Resume, Step, Stop(False),
// Stop(True), Start(n) and ClearTasks in random order and at random moments over runs of
// several tasks, some of which fail (refused options, a missing input, an output folder
// gone, an encoder that cannot open).  Every task of a run gives exactly one terminate
// event, the run's final event comes after them, nothing deadlocks: a watchdog ends the
// process with the sequence that hung instead of letting the test hang.
//
// VEXMO_CONTROL_SEQUENCES (default 100) and VEXMO_CONTROL_SEED change the number of
// sequences and the seed (scripts/stress.sh runs a long version).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "components/FFEncode.h"
#include "runtime/MainThread.h"
#include "support/WaitUntil.h"
#include "support/Watchdog.h"
#include "support/EngineTaskSupport.h"

using namespace vexmo;
using namespace vexmo::test;
using namespace std::chrono_literals;

namespace {

unsigned EnvNumber(const char* AName, unsigned ADefault) {
    const char* text = std::getenv(AName);
    return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : ADefault;
}

TMediaSet& Media() {
    static TMediaSet* media = [] {
        auto* set = new TMediaSet();
        TMediaSpec clip;
        clip.FrameCount = 8;
        clip.Audio.clear();
        set->Add("clip.mkv", clip);
        TMediaSpec slow;  // 1 s at its native rate: long enough to meet the controls
        slow.FrameCount = 25;
        set->Add("slow.mkv", slow);
        return set;
    }();
    return *media;
}

// The terminate events of an encoder, in the order they arrived.
class TTerminateLog {
public:
    explicit TTerminateLog(TCustomEncoder& AEncoder) {
        AEncoder.SetOnTerminate([this](TObject*, const TTerminateInfo& AInfo) {
            std::lock_guard<std::mutex> lock(FLock);
            FEvents.push_back(AInfo);
        });
    }
    std::vector<TTerminateInfo> Events() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FEvents;
    }
    size_t Finals() const {
        size_t n = 0;
        for (const TTerminateInfo& e : Events()) n += e.TaskIndex == -1;
        return n;
    }

private:
    mutable std::mutex FLock;
    std::vector<TTerminateInfo> FEvents;
};

// One run's tasks: for each index, whether the task is built to fail while it runs.
struct TRunPlan {
    std::vector<bool> FailsWhenRun;
};

class EncoderControlsTest : public TEngineTest {
protected:
    void SetUp() override {
        TEngineTest::SetUp();
        InitMainThread();
    }

    // Adds 1..5 random tasks to the idle encoder; refused ones are not part of the run.
    TRunPlan AddTasks(TCustomEncoder& AEncoder, std::mt19937& ARandom, std::string& ASteps) {
        TRunPlan plan;
        const std::string clip = Quoted(Media().File("clip.mkv"));
        const std::string slow = Quoted(Media().File("slow.mkv"));
        std::filesystem::create_directories(Dir.File("gone"));
        const int count = std::uniform_int_distribution<int>(1, 5)(ARandom);
        for (int i = 0; i < count; ++i) {
            const std::string out = Quoted(Dir.File("t" + std::to_string(i) + ".mkv"));
            std::string options;
            bool refused = false, fails = false;
            switch (std::uniform_int_distribution<int>(0, 7)(ARandom)) {
            case 0:
            case 1: options = "-i " + clip + " -c copy -y " + out; break;
            case 2:
            case 3: options = "-re -i " + slow + " -c copy -y " + out; break;
            // Tasks that decode and encode keep the codecs on one thread: the codecs' own
            // worker threads synchronise through the media library's atomics, which the
            // thread sanitizer cannot see.
            case 4: options = "-threads 1 -i " + clip + " -c:v mpeg4 -threads 1 -y " + out; break;
            case 5:  // the output folder is gone when the run opens it
                options = "-i " + clip + " -c copy -y " + Quoted(Dir.File("gone/t" + std::to_string(i) + ".mkv"));
                fails = true;
                break;
            case 6:  // an encoder that cannot take the picture size
                options = "-threads 1 -i " + clip + " -c:v h263 -s 100x100 -threads 1 -y " + out;
                fails = true;
                break;
            case 7:  // refused when added
                options = std::uniform_int_distribution<int>(0, 1)(ARandom)
                              ? "-i " + Quoted(Dir.File("missing.mkv")) + " -y " + out
                              : "-i " + clip + " -no_such_option 1 -y " + out;
                refused = true;
                break;
            }
            const int index = AEncoder.AddTask(options);
            ASteps += refused ? "add(refused) " : fails ? "add(fails) " : "add ";
            if (refused) {
                EXPECT_LT(index, 0) << options;
                EXPECT_FALSE(AEncoder.LastErrMsg().empty()) << options;
                continue;
            }
            EXPECT_EQ(index, static_cast<int>(plan.FailsWhenRun.size())) << options << ": " << AEncoder.LastErrMsg();
            if (index >= 0) plan.FailsWhenRun.push_back(fails);
        }
        std::filesystem::remove_all(Dir.File("gone"));
        return plan;
    }

    // Checks the events of one run: each task once, then the final event.
    void CheckRun(const std::vector<TTerminateInfo>& AEvents, const TRunPlan& APlan, const std::string& AWhat) {
        SCOPED_TRACE(AWhat);
        ASSERT_FALSE(AEvents.empty());
        const TTerminateInfo& last = AEvents.back();
        EXPECT_EQ(last.TaskIndex, -1) << "the final event comes last";
        EXPECT_TRUE(last.Finished);
        EXPECT_FALSE(last.Exception);
        std::vector<int> seen(APlan.FailsWhenRun.size(), 0);
        for (size_t i = 0; i + 1 < AEvents.size(); ++i) {
            const TTerminateInfo& e = AEvents[i];
            ASSERT_GE(e.TaskIndex, 0) << "a second final event";
            ASSERT_LT(e.TaskIndex, static_cast<int>(seen.size())) << "an event of no task of the run";
            ++seen[static_cast<size_t>(e.TaskIndex)];
            EXPECT_FALSE(e.Finished && e.Exception) << e.TaskIndex;
            if (e.Exception) {
                EXPECT_TRUE(APlan.FailsWhenRun[static_cast<size_t>(e.TaskIndex)])
                    << "task " << e.TaskIndex << " failed: " << e.ExceptionMsg;
                EXPECT_FALSE(e.ExceptionMsg.empty());
            }
            if (e.Finished) {
                EXPECT_FALSE(APlan.FailsWhenRun[static_cast<size_t>(e.TaskIndex)]) << e.TaskIndex;
            }
        }
        for (size_t t = 0; t < seen.size(); ++t) EXPECT_EQ(seen[t], 1) << "terminate events of task " << t;
    }

    TempDir Dir;

    // What the sequences did, for the summary line.
    struct TTotals {
        int Runs = 0, TaskEvents = 0, FailedTasks = 0;
        std::atomic<int> ProgressEvents{0};
    };
    // One random control sequence from ASeed over a new encoder, checked run by run.
    void RunSequence(TWatchdog& AWatchdog, unsigned ANumber, unsigned ASeed, std::chrono::seconds ALimit,
                     TTotals& ATotals);
};

// Waits, without serving the main thread, until the encoder's run has ended: its
// deliveries stay queued for this thread.
bool WaitTerminatedUnserved(const TRURorerev& AEncoder) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!AEncoder.Terminated() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return AEncoder.Terminated();
}

void EncoderControlsTest::RunSequence(TWatchdog& AWatchdog, unsigned ANumber, unsigned ASeed,
                                      std::chrono::seconds ALimit, TTotals& ATotals) {
    std::mt19937 random(ASeed);
    const auto chance = [&](int APercent) { return std::uniform_int_distribution<int>(0, 99)(random) < APercent; };
    std::ostringstream what;
    what << "sequence " << ANumber << " (seed " << ASeed << ")";
    AWatchdog.Arm(what.str(), ALimit);
    std::string steps;
    {
        TRURorerev encoder;
        encoder.SetTriggerEventInMainThread(chance(50));
        encoder.SetAutoReleaseTask(chance(30));
        TTerminateLog log(encoder);
        // Progress reports at the shortest period; now and then a report pauses or
        // resumes the run from inside the event (not in a run on the caller's thread,
        // whose pause would hold the only thread that could resume it).
        encoder.SetProgressInterval(10);
        std::atomic<int> progressControl{std::uniform_int_distribution<int>(0, 3)(random)};
        std::atomic<bool> threadMode{false};
        encoder.SetOnProgress([&](TObject*, PProgressInfo AInfo) {
            ++ATotals.ProgressEvents;
            if (AInfo->TaskIndex < 0) ADD_FAILURE() << "a progress event of no task";
            if (progressControl != 1 || !threadMode) return;
            if (AInfo->FrameNumber % 3 == 1) encoder.Pause();
            if (AInfo->FrameNumber % 3 == 2) encoder.Resume();
        });
        std::vector<TRunPlan> plans;
        // A stop from the start event of a task now and then.
        std::atomic<int> stopAtStart{-1};
        encoder.SetOnStart([&](TObject*, int ATask) {
            if (ATask == stopAtStart.load()) encoder.Stop(false);
        });
        const auto startRun = [&] {
            if (encoder.Working()) {
                EXPECT_THROW(encoder.Start(1), std::runtime_error);
                steps += "start(refused) ";
                return;
            }
            plans.push_back(AddTasks(encoder, random, steps));
            const int taskCount = std::uniform_int_distribution<int>(-1, 4)(random);
            const int tasks = static_cast<int>(plans.back().FailsWhenRun.size());
            // On the caller's thread a run goes to its end before Start returns: half
            // of those runs are stopped from a start event.
            stopAtStart = chance(taskCount > 0 ? 25 : 50)
                              ? std::uniform_int_distribution<int>(0, std::max(tasks - 1, 0))(random)
                              : -1;
            steps += "start(" + std::to_string(taskCount) + ") ";
            threadMode = taskCount > 0;
            AWatchdog.Note(steps);
            steps.clear();
            encoder.Start(taskCount);
        };
        startRun();
        const int ops = std::uniform_int_distribution<int>(3, 14)(random);
        for (int op = 0; op < ops; ++op) {
            std::string step;
            switch (std::uniform_int_distribution<int>(0, 9)(random)) {
            case 0: encoder.Pause(); step = "pause"; break;
            case 1: encoder.Resume(); step = "resume"; break;
            case 2: encoder.Step(); step = "step"; break;
            case 3: encoder.Stop(false); step = "stop(false)"; break;
            case 4: encoder.Stop(true); step = "stop(true)"; break;
            case 5:
                try {
                    encoder.ClearTasks();
                    step = "clear";
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Cannot ClearTasks while working.");
                    step = "clear(refused)";
                }
                break;
            case 6: startRun(); break;
            default: {
                const auto pause = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random));
                WaitUntil([] { return false; }, pause);
                step = "wait";
            }
            }
            AWatchdog.Note(step);
        }
        // The end of the sequence: the current run is stopped and ends.
        encoder.Stop(chance(50));
        AWatchdog.Note("stop");
        const size_t runsStarted = plans.size();
        EXPECT_TRUE(WaitUntil([&] { return log.Finals() >= runsStarted; }, ALimit))
            << what.str() << ": " << log.Finals() << " final events of " << runsStarted << " runs";
        // Late events would show up now.
        WaitUntil([] { return false; }, 20ms);
        // Deliveries keep their order: each run's events end with its final event.
        std::vector<std::vector<TTerminateInfo>> byRun(1);
        for (const TTerminateInfo& e : log.Events()) {
            byRun.back().push_back(e);
            ATotals.TaskEvents += e.TaskIndex >= 0;
            ATotals.FailedTasks += e.Exception;
            if (e.TaskIndex == -1) byRun.emplace_back();
        }
        EXPECT_TRUE(byRun.back().empty()) << what.str() << ": events after the last final event";
        byRun.pop_back();
        ASSERT_EQ(byRun.size(), plans.size()) << what.str();
        for (size_t r = 0; r < plans.size(); ++r)
            CheckRun(byRun[r], plans[r], what.str() + ", run " + std::to_string(r));
        ATotals.Runs += static_cast<int>(plans.size());
        encoder.SetOnStart(nullptr);
        encoder.SetOnProgress(nullptr);
    }
    AWatchdog.Disarm();
}

TEST_F(EncoderControlsTest, RandomControlSequencesGiveOneEventPerTaskAndTheFinalLast) {
    const unsigned sequences = EnvNumber("VEXMO_CONTROL_SEQUENCES", 100);
    const unsigned seed = EnvNumber("VEXMO_CONTROL_SEED", 1215);
    const std::chrono::seconds limit(EnvNumber("VEXMO_CONTROL_LIMIT", 120));
    TWatchdog watchdog;
    TTotals totals;
    for (unsigned n = 0; n < sequences && !HasFailure(); ++n) RunSequence(watchdog, n, seed + n, limit, totals);
    std::printf("%u sequences from seed %u: %d runs, %d task events, %d task failures, %d progress events\n",
                sequences, seed, totals.Runs, totals.TaskEvents, totals.FailedTasks, totals.ProgressEvents.load());
}

// Sequences that once hung, each repeated: their deadlocks came in a fraction of the runs.
// 20262204: a stop from a start event, raised where an earlier task ended, while that
// task's automatic release made the stop's snapshot its last owner.
TEST_F(EncoderControlsTest, SequencesThatOnceHungEnd) {
    const unsigned seeds[] = {20262204};
    const std::chrono::seconds limit(EnvNumber("VEXMO_CONTROL_LIMIT", 120));
    TWatchdog watchdog;
    TTotals totals;
    for (const unsigned seed : seeds)
        for (unsigned repeat = 0; repeat < 40 && !HasFailure(); ++repeat) RunSequence(watchdog, repeat, seed, limit, totals);
}
} // namespace

namespace {

// A terminate delivery still waiting for the main thread when the run is cleared and a
// new one started must release only the task it reports, never the new run's task that
// took its place in the list (and, as often happens, its memory).
TEST_F(EncoderControlsTest, ALateReleaseNeverTakesTheNextRunsTask) {
    const std::string clip = Quoted(Media().File("clip.mkv"));
    const std::string slow = Quoted(Media().File("slow.mkv"));
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        TRURorerev encoder;
        encoder.SetAutoReleaseTask(true);  // events reach the main thread (the default)
        TTerminateLog log(encoder);
        ASSERT_EQ(encoder.AddTask("-i " + clip + " -c copy -y " + Quoted(Dir.File("first.mkv"))), 0);
        encoder.Start(1);
        // The run ends; its deliveries wait for this thread, which does not serve them yet.
        ASSERT_TRUE(WaitTerminatedUnserved(encoder));
        encoder.ClearTasks();
        ASSERT_EQ(encoder.AddTask("-re -i " + slow + " -c copy -y " + Quoted(Dir.File("second.mkv"))), 0);
        encoder.Start(1);
        // The late deliveries of the first run now reach the main thread.
        ASSERT_TRUE(WaitUntil([&] { return log.Finals() >= 1; }, 30s));
        WaitUntil([] { return false; }, 100ms);
        EXPECT_NE(encoder.FFmpegs(0), nullptr) << "the second run's task was released before it ended";
        encoder.Stop(true);
        ASSERT_TRUE(WaitUntil([&] { return log.Finals() >= 2; }, 30s)) << "the second run never ended";
        const std::vector<TTerminateInfo> events = log.Events();
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[0].TaskIndex, 0);
        EXPECT_TRUE(events[0].Finished);
        EXPECT_EQ(events[1].TaskIndex, -1);
        EXPECT_EQ(events[2].TaskIndex, 0);
        EXPECT_FALSE(events[2].Finished);
        EXPECT_EQ(events[3].TaskIndex, -1);
    }
}

// A run cleared before its events reached the main thread, then a run on the caller's
// thread: the first run's events, its final one included, come before the second's.
TEST_F(EncoderControlsTest, ACallersThreadRunWaitsForTheClearedRunsEvents) {
    const std::string clip = Quoted(Media().File("clip.mkv"));
    TRURorerev encoder;
    TTerminateLog log(encoder);
    ASSERT_EQ(encoder.AddTask("-i " + clip + " -c copy -y " + Quoted(Dir.File("first.mkv"))), 0);
    encoder.Start(1);
    ASSERT_TRUE(WaitTerminatedUnserved(encoder));
    encoder.ClearTasks();
    ASSERT_EQ(encoder.AddTask("-i " + clip + " -c copy -y " + Quoted(Dir.File("second.mkv"))), 0);
    encoder.Start(0);
    const std::vector<TTerminateInfo> events = log.Events();
    ASSERT_EQ(events.size(), 4u);
    const int order[] = {0, -1, 0, -1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].TaskIndex, order[i]) << i;
        EXPECT_TRUE(events[i].Finished) << i;
    }
}

} // namespace
