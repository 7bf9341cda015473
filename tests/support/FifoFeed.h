#pragma once
// A FIFO that a thread of its own feeds with the given bytes: made at construction, its
// writer waits for a reader, writes every byte and closes its end.  A writer still waiting
// for a reader when the object goes is released and writes nothing.
#include <atomic>
#include <string>
#include <thread>

namespace vexmo::test {

class TFifoFeed {
public:
    // Raises std::runtime_error when the FIFO cannot be made.
    TFifoFeed(const std::string& APath, std::string AContent);
    ~TFifoFeed();
    TFifoFeed(const TFifoFeed&) = delete;
    TFifoFeed& operator=(const TFifoFeed&) = delete;

private:
    std::string FPath, FContent;
    std::atomic<bool> FOpened{false};
    std::thread FWriter;
};

} // namespace vexmo::test
