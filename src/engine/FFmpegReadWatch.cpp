/*
 * Keeps one background thread that scans the registered entries about every 50 ms and signals the
 * threads whose read is in progress and whose abort test holds. Entries add themselves in their
 * constructor and leave in their destructor; one mutex guards the list, the thread handle and both
 * flags. The thread starts with the first entry, ends once the list is empty and is started again
 * by a later entry.
 */
#include "engine/FFmpegReadWatch.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/BaseFFmpeg.h"
#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

// A signal of its own, caught by a handler that does nothing and installed without
// SA_RESTART, so that a blocking system call of the signalled thread returns EINTR.
int WakeSignal() { return SIGRTMIN + 4; }

void IgnoreWake(int) {}

// The handler must be in place before a signal goes out, as the default action of a real-time
// signal ends the process.
void InstallWakeHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = IgnoreWake;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(WakeSignal(), &sa, nullptr);
    });
}

// Whether the engine's read interrupt callback would abort a read now (the same rule,
// without its log line).
bool ReadWouldBeAborted(TBaseFFmpeg& AEngine) {
    if (AEngine.FBroken.load()) return true;
    const int64_t since = AEngine.FLastRead.load();
    const int timeout = AEngine.FReadTimeout.load();
    if (since == INT64_MAX || timeout <= 0) return false;
    // The time-out is in milliseconds and the clock in microseconds: 5000 allows 5000000.
    return av::util.av_gettime_relative() - since > static_cast<int64_t>(timeout) * 1000;
}

} // namespace

class TReadWatch {
public:
    static TReadWatch& Instance() {
        static TReadWatch watch;
        return watch;
    }

    ~TReadWatch() {
        std::unique_lock lock(FLock);
        FClosing = true;
        FCond.notify_all();
        // Run needs the lock to leave its wait, so joining while holding it would deadlock.
        lock.unlock();
        if (FThread.joinable()) FThread.join();
    }

    void Add(TReadWatchEntry* AEntry) {
        InstallWakeHandler();
        std::lock_guard lock(FLock);
        FEntries.push_back(AEntry);
        if (!FRunning) {
            if (FThread.joinable()) FThread.join();  // a watch that ended on its own
            FRunning = true;
            FThread = std::thread([this] { Run(); });
        }
    }

    // Taking the lock waits out a scan in progress; after the return the watch thread no longer
    // touches the entry.
    void Remove(TReadWatchEntry* AEntry) {
        std::lock_guard lock(FLock);
        FEntries.erase(std::remove(FEntries.begin(), FEntries.end(), AEntry), FEntries.end());
        FCond.notify_all();
    }

private:
    void Run() {
        std::unique_lock lock(FLock);
        while (!FEntries.empty() && !FClosing) {
            // A signal that lands just before the system call starts does not interrupt it, so it
            // is repeated on each pass.
            for (TReadWatchEntry* e : FEntries)
                if (e->FReading.load() && e->FShouldAbort())
                    pthread_kill(static_cast<pthread_t>(e->FThread), WakeSignal());
            FCond.wait_for(lock, std::chrono::milliseconds(50));
        }
        FRunning = false;
    }

    std::mutex FLock;
    std::condition_variable FCond;
    std::vector<TReadWatchEntry*> FEntries;
    std::thread FThread;
    bool FRunning = false;
    bool FClosing = false;
};

TReadWatchEntry::TReadWatchEntry(TBaseFFmpeg& AEngine)
    : TReadWatchEntry([&AEngine] { return ReadWouldBeAborted(AEngine); }) {}

TReadWatchEntry::TReadWatchEntry(std::function<bool()> AShouldAbort)
    : FShouldAbort(std::move(AShouldAbort)), FThread(static_cast<unsigned long>(pthread_self())) {
    TReadWatch::Instance().Add(this);
}

TReadWatchEntry::~TReadWatchEntry() { TReadWatch::Instance().Remove(this); }

} // namespace vexmo
