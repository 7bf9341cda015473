// Hand-over of calls from worker threads to the main thread, and the event class.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/MainThread.h"
#include "runtime/Event.h"

using namespace vexmo;

namespace {

// Exercises RunInMainThread, which runs a call at once on the main thread and otherwise queues it
// and blocks the worker until ProcessPendingMessages has run it there. SetUp makes the test's own
// thread the main one, so each test with calling workers must pump the queue before joining them.
// TearDown removes the wakeup hook because the hooks capture a test's local variables by
// reference. The event tests at the end need no fixture.
class MainThreadTest : public ::testing::Test {
protected:
    void SetUp() override { InitMainThread(); }
    void TearDown() override { SetMainThreadWakeup(nullptr); }

    // Pumps the main thread's queue until ADone is set.
    static void PumpUntil(const std::atomic<bool>& ADone) {
        // A worker inside RunInMainThread cannot finish until its call is processed here, so
        // joining it before this loop ends would deadlock.
        while (!ADone.load()) {
            ProcessPendingMessages();
            std::this_thread::yield();
        }
    }
};

} // namespace

TEST_F(MainThreadTest, OnTheMainThreadTheCallRunsAtOnce) {
    ASSERT_TRUE(IsMainThread());
    bool ran = false;
    RunInMainThread([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(MainThreadTest, WorkerCallsRunOnTheMainThreadAndTheWorkerWaits) {
    const auto mainId = std::this_thread::get_id();
    constexpr int Workers = 8, CallsEach = 50;
    std::atomic<int> finished{0};
    std::atomic<bool> allDone{false};
    int counter = 0; // touched only on the main thread
    std::atomic<bool> wrongThread{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < Workers; ++w) {
        threads.emplace_back([&] {
            EXPECT_FALSE(IsMainThread());
            for (int i = 0; i < CallsEach; ++i) {
                int seen = -1;
                RunInMainThread([&] {
                    if (std::this_thread::get_id() != mainId)
                        wrongThread = true;
                    seen = ++counter;
                });
                // The call has run completely before RunInMainThread returned.
                EXPECT_GT(seen, 0);
            }
            // The increment yields a distinct value per worker, so only the one reaching 8 sets
            // the flag, after every worker's calls are done.
            if (++finished == Workers)
                allDone = true;
        });
    }
    PumpUntil(allDone);
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(wrongThread.load());
    // 8 workers times 50 calls gives 400; the counter is not atomic, so overlapping calls could
    // lose increments and fall short.
    EXPECT_EQ(counter, Workers * CallsEach);
}

TEST_F(MainThreadTest, ExceptionsReachTheCallingWorker) {
    std::atomic<bool> done{false};
    std::string caught;
    std::thread worker([&] {
        try {
            RunInMainThread([] { throw std::runtime_error("handler failed"); });
        } catch (const std::exception& e) {
            caught = e.what();
        }
        // Set after the catch block, so pumping ends whether or not the exception arrived.
        done = true;
    });
    PumpUntil(done);
    worker.join();
    EXPECT_EQ(caught, "handler failed");
}

TEST_F(MainThreadTest, WakeupHookIsCalledForEveryQueuedCall) {
    std::atomic<int> wakeups{0};
    SetMainThreadWakeup([&] { ++wakeups; });
    std::atomic<bool> done{false};
    std::thread worker([&] {
        RunInMainThread([] {});
        RunInMainThread([] {});
        done = true;
    });
    PumpUntil(done);
    worker.join();
    EXPECT_EQ(wakeups.load(), 2);
}

TEST_F(MainThreadTest, OnlyTheMainThreadRunsQueuedCalls) {
    std::atomic<bool> queued{false}, ran{false}, done{false};
    SetMainThreadWakeup([&] { queued = true; });
    std::thread worker([&] {
        RunInMainThread([&] { ran = true; });
        done = true;
    });
    // Waits without pumping, so the call is still pending when the other thread tries to process
    // it.
    while (!queued.load())
        std::this_thread::yield();
    std::thread other([] { ProcessPendingMessages(); });
    other.join();
    EXPECT_FALSE(ran.load());
    PumpUntil(done);
    worker.join();
    EXPECT_TRUE(ran.load());
}

TEST(EventTest, ManualAndAutoReset) {
    TEvent manual(true, false);
    EXPECT_FALSE(manual.WaitFor(1));
    manual.SetEvent();
    EXPECT_TRUE(manual.WaitFor(0));
    EXPECT_TRUE(manual.WaitFor(0)) << "a manual-reset event stays signalled";
    manual.ResetEvent();
    EXPECT_FALSE(manual.IsSignalled());

    TEvent automatic(false, true);
    EXPECT_TRUE(automatic.WaitFor(0));
    EXPECT_FALSE(automatic.WaitFor(0)) << "the wait that saw it reset it";
}

TEST(EventTest, WakesAWaitingThread) {
    TEvent ev(false, false);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        ev.WaitFor(-1);
        woke = true;
    });
    // May run before the waiter starts waiting; the event then stays signalled until that wait
    // consumes it, so neither order hangs.
    ev.SetEvent();
    waiter.join();
    EXPECT_TRUE(woke.load());
}
