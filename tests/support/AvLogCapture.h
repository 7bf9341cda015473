#pragma once
// Captures the lines written into the media library's log while an instance lives
// (replaces the library's log callback; the default callback is back afterwards).
// Needs the utility library loaded.
#include <mutex>
#include <string>
#include <vector>

namespace vexmo::test {

struct TCapturedLogLine {
    int level;
    std::string item;  // item name of the log context, "" without one
    std::string text;
};

class TAvLogCapture {
public:
    TAvLogCapture();
    ~TAvLogCapture();
    TAvLogCapture(const TAvLogCapture&) = delete;
    TAvLogCapture& operator=(const TAvLogCapture&) = delete;

    std::vector<TCapturedLogLine> Lines() const;
    // The captured texts joined, in order.
    std::string Text() const;
    // True when some line at ALevel contains ASubText.
    bool Contains(int ALevel, const std::string& ASubText) const;
    void Clear();

private:
    static void Callback(void* AAvcl, int ALevel, const char* AFormat, va_list AArgs);
    mutable std::mutex FLock;
    std::vector<TCapturedLogLine> FLines;
};

} // namespace vexmo::test
