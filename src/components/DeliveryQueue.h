#pragma once
// A thread of its own that runs the jobs handed to it one at a time, in the order they
// were handed over.  The encoder delivers its terminate events through one: each job
// raises one event, so the events arrive in the order they were queued and never two at
// once, and the thread that queues one never waits for its handler.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/Event.h"

namespace vexmo {

class TDeliveryQueue {
public:
    TDeliveryQueue() = default;
    // Lets the job in progress end (serving the main thread meanwhile when called there,
    // since a job may wait for it) and drops the jobs not begun.
    ~TDeliveryQueue();
    TDeliveryQueue(const TDeliveryQueue&) = delete;
    TDeliveryQueue& operator=(const TDeliveryQueue&) = delete;

    // Queues AJob behind every job queued before; the thread starts with the first job.
    // Never waits for a job.
    void Post(std::function<void()> AJob);
    // Returns once every job queued before the call has run, serving the main thread
    // meanwhile when called there.  Not from inside a job: it would wait for itself.
    void Drain();

private:
    void Run();

    std::mutex FLock;
    std::condition_variable FArrived;
    std::deque<std::function<void()>> FJobs;
    bool FQuit = false;
    std::thread FThread;
    // Set when the thread has left its loop.
    TEvent FLeft{true, false};
};

} // namespace vexmo
