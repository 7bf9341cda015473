#include "components/DeliveryQueue.h"

#include <utility>

#include "runtime/MainThread.h"

namespace vexmo {

TDeliveryQueue::~TDeliveryQueue() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FQuit = true;
    }
    FArrived.notify_one();
    if (!FThread.joinable()) return;
    WaitServingMainThread(FLeft);
    FThread.join();
}

void TDeliveryQueue::Post(std::function<void()> AJob) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FJobs.push_back(std::move(AJob));
        if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    }
    FArrived.notify_one();
}

void TDeliveryQueue::Drain() {
    TEvent reached(true, false);
    Post([&reached] { reached.SetEvent(); });
    WaitServingMainThread(reached);
}

void TDeliveryQueue::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(FLock);
            FArrived.wait(lock, [this] { return FQuit || !FJobs.empty(); });
            if (FQuit) break;
            job = std::move(FJobs.front());
            FJobs.pop_front();
        }
        job();
    }
    FLeft.SetEvent();
}

} // namespace vexmo
