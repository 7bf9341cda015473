/*
 * Gathers delivered log lines under one mutex and lets a test wait for them. The handler appends a
 * line and wakes waiters; the waiting side re-checks the line count, and on the main thread it
 * also runs pending hand-over calls between short waits. Barrier joins the two: it logs a numbered
 * marker and re-reads the collected lines until that marker shows up.
 */
#include "support/LogSink.h"

#include <atomic>
#include <chrono>

#include "runtime/MainThread.h"

namespace vexmo::test {

namespace {
const std::string MarkerText = "#marker ";
std::atomic<int> MarkerNumber{0};
} // namespace

bool IsMarker(const std::string& AMsg) { return AMsg.rfind(MarkerText, 0) == 0; }

TLogEvent TLogSink::Handler() {
    return [this](TObject* ASender, int AThreadID, TLogLevel ALevel, const std::string& AMsg) {
        std::lock_guard<std::mutex> lock(FLock);
        FLines.push_back({ASender, AThreadID, ALevel, AMsg, CurrentThreadID()});
        FChanged.notify_all();
    };
}

bool TLogSink::WaitForCount(size_t ACount) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::unique_lock<std::mutex> lock(FLock);
    while (FLines.size() < ACount) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (IsMainThread()) {
            // The log thread may be waiting for this thread to run the event.
            lock.unlock();
            // An event run by this call takes FLock itself, so holding the lock here would
            // deadlock.
            ProcessPendingMessages();
            lock.lock();
            FChanged.wait_for(lock, std::chrono::milliseconds(1));
        } else {
            FChanged.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    return true;
}

std::vector<std::string> TLogSink::Barrier() {
    // The shared counter gives each call its own marker, so one left from an earlier call cannot
    // end this wait.
    const std::string marker = MarkerText + std::to_string(++MarkerNumber);
    FFLogger().Log(marker);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        std::vector<std::string> before;
        const auto lines = Lines();
        for (const auto& l : lines) {
            if (l.msg == marker)
                return before;
            if (!IsMarker(l.msg))
                before.push_back(l.msg);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return {"<marker line never arrived>"};
        // The result is not needed: a new line or a timeout both lead to another look, and the
        // deadline above ends the loop.
        WaitForCount(lines.size() + 1);
    }
}

std::vector<TLoggedLine> TLogSink::Lines() {
    std::lock_guard<std::mutex> lock(FLock);
    return FLines;
}

std::vector<std::string> TLogSink::Messages() {
    std::vector<std::string> r;
    for (const auto& l : Lines())
        if (!IsMarker(l.msg))
            r.push_back(l.msg);
    return r;
}

void TLogSink::Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.clear();
}

} // namespace vexmo::test
