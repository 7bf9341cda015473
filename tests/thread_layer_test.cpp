// The thread layer: a routine runs on its own thread with its argument, and its result
// comes back through the join; joins that cannot succeed are reported, not crashed on.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "runtime/FFLoader.h"
#include "runtime/Event.h"
#include "threads/ThreadLayer.h"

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
