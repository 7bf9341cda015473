// The thread layer: a routine runs on its own thread with its argument, and its result
// comes back through the join; joins that cannot succeed are reported, not crashed on.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "runtime/FFLoader.h"
#include "runtime/Event.h"
#include "threads/ThreadLayer.h"
#include "support/ChildProcess.h"
#include "support/EngineTestSupport.h"

using namespace vexmo;

namespace {

// The argument is read through the pointer on the new thread, so the pointed-to int has to stay
// alive until then; the caller joins before its local goes out of scope.
int ReturnArg(void* AArg) { return *static_cast<int*>(AArg); }

TEST(ThreadLayerTest, TheRoutinesResultComesBackThroughTheJoin) {
    // Negative values and both ends of the 32-bit range are included because the record keeps the
    // result in a wider field.
    const int values[] = {0, 7, -22, AVERROR_EOF, INT32_MIN, INT32_MAX};
    for (int value : values) {
        SCOPED_TRACE(value);
        TWinThread thread;
        int arg = value;
        ASSERT_EQ(ThreadCreate(thread, ReturnArg, &arg), 0);
        // 12345 is none of the tested values, so a join that left the result unwritten would fail
        // the next check.
        int result = 12345;
        ASSERT_EQ(ThreadJoin(thread, &result), 0);
        EXPECT_EQ(result, value);
        // For -22 the 64-bit field must hold -22 too; widening without the sign would give
        // 4294967274.
        EXPECT_EQ(thread.ret, static_cast<int64_t>(value)) << "sign-extended";
    }
}

TEST(ThreadLayerTest, TheRoutineRunsOnAnotherThreadAndTheJoinWaitsForIt) {
    TEvent release;
    std::atomic<bool> returned{false};
    std::thread::id ranOn;
    TWinThread thread;
    ASSERT_EQ(ThreadCreate(
                  thread,
                  [&](void*) {
                      // A plain variable is enough here: it is written before the routine ends and
                      // read after the join, which orders the two accesses.
                      ranOn = std::this_thread::get_id();
                      release.WaitFor();
                      returned = true;
                      return 3;
                  },
                  nullptr),
              0);
    // The join runs on a thread of its own, since this thread must stay free to set the event that
    // the routine waits for.
    std::thread joiner([&] { EXPECT_EQ(ThreadJoin(thread), 0); });  // no result wanted
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    release.SetEvent();
    joiner.join();
    // The joiner has returned, so its ThreadJoin has too; had that join not waited for the
    // routine, the flag could still be false here.
    EXPECT_TRUE(returned);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(thread.ret, 3);
}

TEST(ThreadLayerTest, JoinsThatCannotSucceedAreErrors) {
    TWinThread never;
    int result = 5;
    EXPECT_EQ(ThreadJoin(never, &result), AVERROR(EINVAL)) << "never started";
    // A refused join leaves the caller's result as it was.
    EXPECT_EQ(result, 5);

    TWinThread twice;
    ASSERT_EQ(ThreadCreate(twice, [](void*) { return 1; }, nullptr), 0);
    ASSERT_EQ(ThreadJoin(twice), 0);
    EXPECT_EQ(ThreadJoin(twice, &result), AVERROR(EINVAL)) << "joined already";

    TWinThread self;
    std::atomic<int> selfJoin{0};
    // Holds the routine back until ThreadCreate has returned, so that the self-join meets a
    // completely started record.
    TEvent started;
    ASSERT_EQ(ThreadCreate(
                  self,
                  [&](void*) {
                      started.WaitFor();
                      selfJoin = ThreadJoin(self);
                      return 0;
                  },
                  nullptr),
              0);
    started.SetEvent();
    // The refused self-join must leave the thread joinable, or this join from outside would fail.
    ASSERT_EQ(ThreadJoin(self), 0);
    EXPECT_EQ(selfJoin.load(), AVERROR(EDEADLK));
}

TEST(ThreadLayerTest, ARecordHoldsOneThreadAtATime) {
    TEvent release;
    TWinThread thread;
    ASSERT_EQ(ThreadCreate(
                  thread,
                  [&](void*) {
                      release.WaitFor();
                      return 1;
                  },
                  nullptr),
              0);
    // The record is busy, so the call returns 1 and starts nothing; the join below still gives the
    // first routine's 1 and not 2.
    EXPECT_EQ(ThreadCreate(thread, [](void*) { return 2; }, nullptr), 1);
    release.SetEvent();
    int result = 0;
    ASSERT_EQ(ThreadJoin(thread, &result), 0);
    EXPECT_EQ(result, 1);
    // Once joined, the record can start the next thread.
    ASSERT_EQ(ThreadCreate(thread, [](void*) { return 2; }, nullptr), 0);
    ASSERT_EQ(ThreadJoin(thread, &result), 0);
    EXPECT_EQ(result, 2);
}

TEST(ThreadLayerTest, AnEscapingExceptionEndsTheRoutineWithAnError) {
    TWinThread thread;
    // The return type is spelled out because a body that just throws would otherwise be deduced as
    // void.
    ASSERT_EQ(ThreadCreate(thread, [](void*) -> int { throw std::runtime_error("boom"); }, nullptr), 0);
    int result = 0;
    // The join itself succeeds; the failure is told through the routine's result.
    ASSERT_EQ(ThreadJoin(thread, &result), 0);
    EXPECT_EQ(result, AVERROR_BUG);
}

TEST(ThreadLayerTest, AnUnjoinedRecordJoinsItsThreadWhenDestroyed) {
    // Declared outside the block because the routine writes it while the record is being
    // destroyed.
    std::atomic<bool> finished{false};
    {
        TWinThread thread;
        ASSERT_EQ(ThreadCreate(
                      thread,
                      [&](void*) {
                          // The delay makes it likely that the record's destructor meets a thread
                          // that is still running.
                          std::this_thread::sleep_for(std::chrono::milliseconds(30));
                          finished = true;
                          return 0;
                      },
                      nullptr),
                  0);
    }
    EXPECT_TRUE(finished);
}

} // namespace

namespace {

// The thread counts this process would choose, as one line; printed by the child below.
std::string ThreadCountsLine() {
    return "cores=" + std::to_string(CoreCount()) + " bound=" + std::to_string(MaxThreadCount());
}

// Runs this test program again as a child whose affinity mask holds the first ACpus
// processors this process may use; the line the child printed.  Empty when this process
// may not use that many.
std::string ThreadCountsUnderAffinity(int ACpus) {
    cpu_set_t own, narrow;
    CPU_ZERO(&own);
    CPU_ZERO(&narrow);
    if (sched_getaffinity(0, sizeof own, &own) != 0) return {};
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < ACpus; ++cpu)
        if (CPU_ISSET(cpu, &own)) {
            CPU_SET(cpu, &narrow);
            ++taken;
        }
    if (taken < ACpus) return {};
    // The child inherits the mask of the thread that starts it.
    EXPECT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
    test::TEnvOverride child("VEXMO_PRINT_THREAD_COUNTS", "1");
    const test::TChildRun run =
        test::RunChild({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                        "--gtest_filter=ThreadLayerChild.DISABLED_PrintsItsThreadCounts"},
                       120);
    EXPECT_EQ(sched_setaffinity(0, sizeof own, &own), 0);
    EXPECT_EQ(run.ExitCode, 0) << run.Outcome() << "\n" << run.Err;
    const size_t at = run.Out.find("cores=");
    return at == std::string::npos ? std::string() : run.Out.substr(at, run.Out.find('\n', at) - at);
}

} // namespace

// The child of the test below: prints its thread counts.
TEST(ThreadLayerChild, DISABLED_PrintsItsThreadCounts) {
    ASSERT_NE(std::getenv("VEXMO_PRINT_THREAD_COUNTS"), nullptr) << "run by ThreadCountsUnderAffinity";
    std::printf("%s\n", ThreadCountsLine().c_str());
}

// The machine's processor count is no measure of what a process may use: under an
// affinity mask of one or two processors the counts are one or two based.
TEST(ThreadLayerTest, ThreadCountsFollowTheAffinityMask) {
    for (int cpus : {1, 2}) {
        SCOPED_TRACE(cpus);
        const std::string line = ThreadCountsUnderAffinity(cpus);
        if (line.empty() && !HasFailure()) GTEST_SKIP() << "this process may not use " << cpus << " processors";
        // A control-group limit below the mask lowers the count further.
        const int cores = std::min(cpus, CoreCount());
        const std::string expected = "cores=" + std::to_string(cores) + " bound=" + std::to_string(4 * cores);
        EXPECT_EQ(line, expected);
    }
}

// A control group's "cpu.max": the quota over the period, rounded up; no limit otherwise.
TEST(ThreadLayerTest, TheCpuLimitOfAControlGroupCountsWholeProcessors) {
    const std::pair<const char*, int> cases[] = {
        {"max 100000\n", 0},  {"200000 100000\n", 2}, {"150000 100000", 2}, {"50000 100000\n", 1},
        {"1 100000", 1},      {"400000 50000\n", 8},  {"", 0},              {"garbage", 0},
        {"0 100000", 0},      {"100000 0", 0},
    };
    for (const auto& [text, cores] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CoresOfCpuMax(text), cores);
    }
}
