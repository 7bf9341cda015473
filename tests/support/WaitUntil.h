#pragma once
// Waiting in a test for something that other threads make true.
#include <chrono>
#include <functional>

namespace vexmo::test {

// Polls ACondition until it holds or ALimit has passed, serving the main-thread hand-over
// queue meanwhile (events of components are delivered there). True when it held.
bool WaitUntil(const std::function<bool()>& ACondition,
               std::chrono::milliseconds ALimit = std::chrono::seconds(30));

} // namespace vexmo::test
