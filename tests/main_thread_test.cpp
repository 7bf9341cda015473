// Hand-over of calls from worker threads to the main thread, and the event class.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/MainThread.h"
#include "runtime/Event.h"

using namespace vexmo;

namespace {

class MainThreadTest : public ::testing::Test {
protected:
    void SetUp() override { InitMainThread(); }
    void TearDown() override {
        SetMainThreadWakeup(nullptr);
        SetMainThreadWait(nullptr);
        SetInformationHandler(nullptr);
    }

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

// ---- the main thread's wait ----------------------------------------------------------------

// What happened, in order, from any thread.
class TJournal {
public:
    void Note(const std::string& AEntry) {
        std::lock_guard<std::mutex> lock(FLock);
        FEntries.push_back(AEntry);
    }
    std::vector<std::string> Entries() {
        std::lock_guard<std::mutex> lock(FLock);
        return FEntries;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FEntries;
};

// The ways an event ends the main thread's wait: set by a worker after its calls were
// served, set before the wait began, or set by a call the wait itself serves.  Manual and
// automatic reset alike; an automatic one is reset by the wait that saw it.
TEST_F(MainThreadTest, TheWaitServesWorkerCallsAsTheyComeAndEndsWhenTheEventIsSet) {
    struct TCase {
        const char* Name;
        bool ManualReset;
        int WorkerCalls;    // RunInMainThread calls of the worker before it sets the event
        bool SetBefore;     // the event is set before the wait begins
        bool SetByACall;    // the worker's last call sets the event on the main thread
    };
    const TCase cases[] = {
        {"worker sets it after three calls", true, 3, false, false},
        {"automatic reset, one call", false, 1, false, false},
        {"set before the wait", true, 0, true, false},
        {"automatic reset, set before the wait", false, 0, true, false},
        {"set by a served call", true, 2, false, true},
        {"worker sets it without calls", false, 0, false, false},
    };
    const auto mainId = std::this_thread::get_id();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEvent event(c.ManualReset, false);
        if (c.SetBefore)
            event.SetEvent();
        TJournal journal;
        std::atomic<bool> offMain{false};
        std::thread worker([&] {
            for (int i = 0; i < c.WorkerCalls; ++i) {
                RunInMainThread([&, i] {
                    if (std::this_thread::get_id() != mainId)
                        offMain = true;
                    journal.Note("call " + std::to_string(i));
                    if (c.SetByACall && i == c.WorkerCalls - 1)
                        event.SetEvent();
                });
            }
            if (!c.SetBefore && !c.SetByACall) {
                journal.Note("set");
                event.SetEvent();
            }
        });
        WaitServingMainThread(event);
        journal.Note("woke");
        worker.join();
        std::vector<std::string> expected;
        for (int i = 0; i < c.WorkerCalls; ++i)
            expected.push_back("call " + std::to_string(i));
        if (!c.SetBefore && !c.SetByACall)
            expected.push_back("set");
        expected.push_back("woke");
        EXPECT_EQ(journal.Entries(), expected);
        EXPECT_FALSE(offMain.load());
        EXPECT_EQ(event.IsSignalled(), c.ManualReset);
    }
}

// A call served by the wait may wait itself (a handler that stops its job and waits for
// the end): the inner wait serves the calls meanwhile, and the outer one ends after it
// even though its event was set while the inner one waited.
TEST_F(MainThreadTest, AWaitInsideAServedCallServesAndTheOuterWaitEndsAfterIt) {
    TEvent outer(true, false), inner(true, false);
    TJournal journal;
    std::thread worker([&] {
        RunInMainThread([&] {
            journal.Note("inner wait");
            std::thread helper([&] {
                RunInMainThread([&] { journal.Note("served inside"); });
                outer.SetEvent();
                inner.SetEvent();
            });
            WaitServingMainThread(inner);
            journal.Note("inner woke");
            helper.join();
        });
    });
    WaitServingMainThread(outer);
    journal.Note("outer woke");
    worker.join();
    EXPECT_EQ(journal.Entries(),
              (std::vector<std::string>{"inner wait", "served inside", "inner woke", "outer woke"}));
}

// The predicate form asks its condition again only when woken: after the calls it served
// and after NotifyMainThread, not in a loop of its own.  The worker notifies only once the
// condition was found false after its last call, so the wait is asleep or about to sleep.
TEST_F(MainThreadTest, AConditionIsAskedAgainOnlyWhenTheWaitIsWoken) {
    constexpr int Calls = 4;
    std::mutex lock;
    std::condition_variable askedChanged;
    bool ready = false;      // under lock
    bool allServed = false;  // under lock: asked and false after the last call
    int served = 0;          // main thread only
    int asked = 0;           // main thread only
    std::thread worker([&] {
        for (int i = 0; i < Calls; ++i)
            RunInMainThread([&] { ++served; });
        {
            std::unique_lock<std::mutex> guard(lock);
            askedChanged.wait(guard, [&] { return allServed; });
            ready = true;
        }
        NotifyMainThread();
    });
    WaitServingMainThread([&] {
        ++asked;
        std::lock_guard<std::mutex> guard(lock);
        if (served == Calls && !allServed) {
            allServed = true;
            askedChanged.notify_all();
        }
        return ready;
    });
    worker.join();
    EXPECT_EQ(served, Calls);
    // Once before any wake-up, then at most once per call and once for the notification.
    EXPECT_GE(asked, 2);
    EXPECT_LE(asked, Calls + 2);
}

// Off the main thread the predicate form waits without serving, woken by the main thread:
// the worker's first look asks the main thread to make the condition true.
TEST_F(MainThreadTest, AWorkersConditionWaitIsWokenByNotify) {
    std::atomic<bool> ready{false};
    int asked = 0;  // the worker's own
    TEvent done(true, false);
    std::thread worker([&] {
        // The first answer is read before the call is posted, so it is always "not yet"
        // and only the notification can end the wait.
        WaitServingMainThread([&] {
            const bool now = ready.load();
            if (asked++ == 0)
                PostToMainThread([&] {
                    ready = true;
                    NotifyMainThread();
                });
            return now;
        });
        done.SetEvent();
    });
    WaitServingMainThread(done);
    worker.join();
    EXPECT_TRUE(ready.load());
    EXPECT_GE(asked, 2);
}

// An event loop's wait hook takes the main thread's waits: it is woken through the
// wake-up hook for each queued call and for the event, and the plain wait is not used.
// The worker sets the event only once the hook sleeps after serving its call.
TEST_F(MainThreadTest, TheWaitHookTakesTheWaitAndIsWokenForCallsAndTheEvent) {
    std::mutex lock;
    std::condition_variable cond;
    int wakeups = 0;        // under lock
    bool sleeping = false;  // under lock
    int hookWaits = 0;      // main thread only
    SetMainThreadWakeup([&] {
        std::lock_guard<std::mutex> guard(lock);
        ++wakeups;
        cond.notify_all();
    });
    // Sleeps until a wake-up came, as an event loop sleeps until an event arrives.
    SetMainThreadWait([&](const std::function<bool()>& AReady) {
        ++hookWaits;
        for (;;) {
            int seen;
            {
                std::lock_guard<std::mutex> guard(lock);
                seen = wakeups;
            }
            if (AReady())
                return;
            std::unique_lock<std::mutex> guard(lock);
            sleeping = true;
            cond.notify_all();
            cond.wait(guard, [&] { return wakeups != seen; });
            sleeping = false;
        }
    });
    TEvent event(true, false);
    TJournal journal;
    std::thread worker([&] {
        RunInMainThread([&] { journal.Note("call"); });
        {
            std::unique_lock<std::mutex> guard(lock);
            cond.wait(guard, [&] { return sleeping; });
        }
        journal.Note("set");
        event.SetEvent();
    });
    WaitServingMainThread(event);
    journal.Note("woke");
    worker.join();
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"call", "set", "woke"}));
    EXPECT_EQ(hookWaits, 1);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(wakeups, 2);  // the call and the event
}

// A posted call does not hold its poster: it runs when the main thread serves, in the
// order posted, also when the main thread posted it; a failure is shown as information.
TEST_F(MainThreadTest, PostedCallsRunInOrderWhenServedAndTheirFailureIsShown) {
    std::vector<std::string> shown;
    SetInformationHandler([&](const std::string& AText) { shown.push_back(AText); });
    TJournal journal;
    PostToMainThread([&] { journal.Note("from main"); });
    EXPECT_TRUE(journal.Entries().empty()) << "not run at once on the main thread";
    std::thread worker([&] {
        PostToMainThread([&] { journal.Note("first"); });
        PostToMainThread([] { throw std::runtime_error("posted call failed"); });
        PostToMainThread([&] { journal.Note("third"); });
        journal.Note("worker went on");
    });
    worker.join();
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"worker went on"}));
    ProcessPendingMessages();
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"worker went on", "from main", "first", "third"}));
    EXPECT_EQ(shown, (std::vector<std::string>{"posted call failed"}));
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
