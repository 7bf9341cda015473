/*
 * Polls a condition about every 2 ms, running pending main-thread messages between checks.
 */
#include "support/WaitUntil.h"

#include <thread>

#include "runtime/MainThread.h"

namespace vexmo::test {

bool WaitUntil(const std::function<bool()>& ACondition, std::chrono::milliseconds ALimit) {
    const auto end = std::chrono::steady_clock::now() + ALimit;
    // Checked before the clock, so a condition that already holds succeeds even with a zero limit.
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ProcessPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace vexmo::test
