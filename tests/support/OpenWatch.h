#pragma once
// Watches the files of one folder being opened and closed, by anyone in any process,
// through the kernel's inotify events: how often each file was opened and how many of
// them were open at the same time.
#include <map>
#include <string>

namespace vexmo::test {

struct TOpenTally {
    std::map<std::string, int> Opens;  // by file name
    int MostOpenAtOnce = 0;
};

class TOpenWatch {
public:
    // Raises std::runtime_error when the folder cannot be watched.
    explicit TOpenWatch(const std::string& AFolder);
    ~TOpenWatch();
    TOpenWatch(const TOpenWatch&) = delete;
    TOpenWatch& operator=(const TOpenWatch&) = delete;

    // The events since the watch began, in their order.  Raises std::runtime_error when
    // the kernel dropped events (its queue overflowed).
    TOpenTally Tally();

private:
    int FDescriptor = -1;
    TOpenTally FTally;
    std::map<std::string, int> FOpenNow;
    int FOpenCount = 0;
};

} // namespace vexmo::test
