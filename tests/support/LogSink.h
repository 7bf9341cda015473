#pragma once
// Collects the lines the logging pipeline delivers to its event, and waits for them.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/LogWorker.h"

namespace vexmo::test {

struct TLoggedLine {
    TObject* sender;
    int threadID;
    TLogLevel level;
    std::string msg;
    uint32_t handlerThread; // the thread the event ran on
};

class TLogSink {
public:
    // A handler that appends to this sink; the sink must outlive its use.
    TLogEvent Handler();

    // Waits (serving main-thread hand-over calls when on the main thread) until at
    // least ACount lines have arrived; false when that took more than 20 seconds.
    bool WaitForCount(size_t ACount);
    // Writes a unique plain marker line through the worker and waits for it; returns
    // every message that arrived before it (markers left out).  Lines written before
    // the call from this thread arrive before the marker.
    std::vector<std::string> Barrier();

    std::vector<TLoggedLine> Lines();
    std::vector<std::string> Messages();
    void Clear();

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TLoggedLine> FLines;
};

bool IsMarker(const std::string& AMsg);

} // namespace vexmo::test
