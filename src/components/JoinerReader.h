#pragma once
// The private context of one open "ffjoin" input.  The library allocates it zero-filled;
// read header constructs it in place and read close destroys it.
#include <atomic>

extern "C" {
struct AVClass;
}

namespace vexmo {

class TCustomJoiner;

struct TJoinerReader {
    // The library's options code takes the first field for the private class.
    const AVClass* Class = nullptr;
    // Guarded by JoinerLinkLock: the joiner, or nullptr once the joiner was reset or
    // destroyed (or the input closed).
    TCustomJoiner* Joiner = nullptr;
    // Set when the joiner was reset or destroyed while the input is open.
    std::atomic<int> ResetFlag{0};
    bool Constructed = false;
};

} // namespace vexmo
