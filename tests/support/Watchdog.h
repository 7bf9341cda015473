#pragma once
// Ends the process when an armed step takes longer than its limit: a deadlock must fail
// the run with a message naming the step, not hang it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vexmo::test {

class TWatchdog {
public:
    TWatchdog();
    ~TWatchdog();
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

    // Arms the watchdog for the step described by AWhat.
    void Arm(const std::string& AWhat, std::chrono::seconds ALimit);
    // Adds AStep to what the message tells.
    void Note(const std::string& AStep);
    void Disarm();

private:
    void Watch();

    std::mutex FLock;
    std::condition_variable FWake;
    bool FQuit = false;
    bool FArmed = false;
    std::string FWhat, FSteps;
    std::chrono::steady_clock::time_point FDeadline;
    std::thread FThread;
};

} // namespace vexmo::test
