#pragma once
// How a file's pictures are turned in a join: as a player shows them, by the display
// matrix of the file's first video stream.
#include <string>

#include "components/FFDecode.h"

namespace vexmo {

struct TJoinRotation {
    int Degrees = 0;     // clockwise: 0, 90, 180 or 270
    std::string Filter;  // the filters that turn the pictures; empty when none is needed
    bool Swaps() const { return Degrees == 90 || Degrees == 270; }  // width and height trade places
};

// The turn of ADecoder's first video stream; none without a display matrix (or for an
// angle that is not a quarter turn).
TJoinRotation JoinRotationOf(const TDERevedor& ADecoder);

} // namespace vexmo
