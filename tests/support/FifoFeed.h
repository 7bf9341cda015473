#pragma once
// A FIFO that a thread of its own feeds with the given bytes: made at construction, its
// writer waits for a reader, writes every byte and closes its end.  A writer still waiting
// for a reader when the object goes is released and writes nothing.  With a hold point the
// writer stops there, its end still open (a live source that gives nothing for a while),
// until Release() or the object's end.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace vexmo::test {

class TFifoFeed {
public:
    // Raises std::runtime_error when the FIFO cannot be made.
    TFifoFeed(const std::string& APath, std::string AContent, size_t AHoldAt = std::string::npos);
    ~TFifoFeed();
    TFifoFeed(const TFifoFeed&) = delete;
    TFifoFeed& operator=(const TFifoFeed&) = delete;

    // Whether the writer has written the bytes before its hold point.
    bool Held() const { return FHeld.load(); }
    // Lets a held writer write the rest.
    void Release();

private:
    // Writes AContent[AFrom, ATo) to AFd; false when the reader has gone.
    bool WriteRange(int AFd, size_t AFrom, size_t ATo);

    std::string FPath, FContent;
    const size_t FHoldAt;
    std::atomic<bool> FOpened{false};
    std::atomic<bool> FHeld{false};
    std::mutex FLock;
    std::condition_variable FReleasedChanged;
    bool FReleased = false;
    std::thread FWriter;
};

} // namespace vexmo::test
