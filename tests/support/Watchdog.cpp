#include "support/Watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace vexmo::test {

TWatchdog::TWatchdog() : FThread([this] { Watch(); }) {}

TWatchdog::~TWatchdog() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FQuit = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TWatchdog::Arm(const std::string& AWhat, std::chrono::seconds ALimit) {
    std::lock_guard<std::mutex> lock(FLock);
    FWhat = AWhat;
    FDeadline = std::chrono::steady_clock::now() + ALimit;
    FArmed = true;
    FWake.notify_all();
}

void TWatchdog::Note(const std::string& AStep) {
    std::lock_guard<std::mutex> lock(FLock);
    FSteps += AStep + " ";
}

void TWatchdog::Disarm() {
    std::lock_guard<std::mutex> lock(FLock);
    FArmed = false;
    FSteps.clear();
}

void TWatchdog::Watch() {
    std::unique_lock<std::mutex> lock(FLock);
    while (!FQuit) {
        if (FArmed) {
            if (std::chrono::steady_clock::now() > FDeadline) {
                std::fprintf(stderr, "DEADLOCK: %s did not end in time; steps: %s\n", FWhat.c_str(), FSteps.c_str());
                std::fflush(stderr);
                std::_Exit(3);
            }
            FWake.wait_until(lock, FDeadline);
        } else {
            FWake.wait(lock);
        }
    }
}

} // namespace vexmo::test
