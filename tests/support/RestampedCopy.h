#pragma once
// A copy of a media file, packet for packet, with time stamps changed on the way: for
// timing no encoder writes (sound that starts long after the pictures, a packet whose
// time stamp jumps hours ahead as in a damaged file).  Every packet keeps its data; its
// time stamps, in µs from the source's, are what ARestamp makes of them.
#include <cstdint>
#include <functional>
#include <string>

extern "C" {
#include <libavutil/avutil.h>
}

namespace vexmo::test {

// AIndex counts the packets of that stream from 0; APts and ADts are µs (either may be
// the no-time-stamp value).
using TRestamp = std::function<void(AVMediaType AType, int64_t AIndex, int64_t& APts, int64_t& ADts)>;

// Writes APath (container from its name) from ASource; raises std::runtime_error with the
// failing step.
void MakeRestampedCopy(const std::string& ASource, const std::string& APath, const TRestamp& ARestamp);

} // namespace vexmo::test
