#pragma once
// Runs an action whose failure nobody waits for (the log thread, a call posted to the
// main thread): the failure is shown as information instead of leaving the thread.
#include <exception>
#include <string>

#include "runtime/MainThread.h"

namespace vexmo {

// Runs AAction; AWhat names the action for a failure that carries no text.
template <typename F>
void RunShowingFailure(F&& AAction, const char* AWhat) {
    try {
        AAction();
    } catch (const std::exception& e) {
        ShowInformation(e.what());
    } catch (...) {
        ShowInformation(std::string("Unknown exception in ") + AWhat);
    }
}

} // namespace vexmo
