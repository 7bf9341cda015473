#pragma once
// Calls that other threads hand to an engine's conversion thread, which makes them between
// two steps of its run.  The run's filter graphs belong to that thread while it runs (it
// frees and builds them again when the pictures change size), so a command for them made
// anywhere else could meet a graph being freed.  The conversion thread's waits (a paused
// run, a run waiting for its inputs) happen here, so that they keep making the calls.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "runtime/Event.h"

namespace vexmo {

class TRunCalls {
public:
    // A run starts: from now on calls from other threads wait for the run's thread.
    void Open();
    // On the run's thread, before the run does anything.
    void Adopt();
    // On the run's thread once the run no longer uses its graphs: the calls still waiting
    // and every later one get no result.
    void Close();

    // Makes ACall and gives its result.  It is made on this thread when no run is going
    // on, when this is the run's thread or when this thread acts for it (TLend);
    // otherwise on the run's thread between two steps, the caller waiting for it (on the
    // main thread the wait keeps serving the calls queued for that thread).  Empty when
    // the run ended before the call could be made.  An exception of ACall reaches the
    // caller.
    std::optional<bool> Call(const std::function<bool()>& ACall);

    // On the run's thread: makes the calls handed over so far, then waits while AHeld()
    // is true (a paused run), making the calls that arrive meanwhile.  Wake() makes it
    // look at AHeld again.
    void ServeWhile(const std::function<bool()>& AHeld);
    void Wake();

    // On the run's thread when every output waits for an input: makes the calls handed
    // over so far, then waits for a Wake(), a call, with AForInput an InputQueued() since
    // the last wait for input, and at the latest until ADeadline when there is one.
    // Makes the calls that arrived and returns.
    using TDeadline = std::optional<std::chrono::steady_clock::time_point>;
    void ServeUntilWoken(bool AForInput, TDeadline ADeadline);
    // Any thread: an input has something new for the run (a demuxing thread queued a
    // packet or ended).
    void InputQueued();

    // While it lives, the calling thread acts for the run's thread, which waits for it
    // to return (the run raised an event that this thread handles): the calls of this
    // thread are made at once, as the run's thread would make them.
    class TLend {
    public:
        explicit TLend(const TRunCalls& ACalls);
        ~TLend();
        TLend(const TLend&) = delete;
        TLend& operator=(const TLend&) = delete;

    private:
        friend class TRunCalls;
        const TRunCalls* FCalls;
        const TLend* FOuter;
    };

private:
    enum class TState { Idle, Running, Ended };
    struct TRequest {
        explicit TRequest(const std::function<bool()>& ACall) : Call(ACall) {}
        const std::function<bool()>& Call;
        std::optional<bool> Result;
        std::exception_ptr Error;
        TEvent Done{true, false};
    };

    bool ActsForRun() const;
    // Makes the calls queued so far; FLock held on entry and on return.
    void ServeQueued(std::unique_lock<std::mutex>& ALock);

    std::mutex FLock;
    std::condition_variable FArrived;
    TState FState = TState::Idle;
    std::thread::id FOwner;
    bool FWoken = false;
    bool FInputQueued = false;
    std::deque<std::shared_ptr<TRequest>> FQueue;
};

} // namespace vexmo
