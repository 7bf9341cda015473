#pragma once
// What a decoded frame carries to the encoder side when an output's statistics ask for
// input values: the decoder's frame index, the frame's pts and its time base.  It
// travels as the frame's opaque buffer, which the filters copy along with the frame.
#include <cstdint>

#include "runtime/FFHeaders.h"

namespace vexmo {

struct TFrameData {
    int64_t idx;
    int64_t pts;
    AVRational tb;
};
static_assert(sizeof(TFrameData) == 24);

// The record a frame carries, or nullptr.
inline const TFrameData* FrameDataOf(const AVFrame* AFrame) {
    return AFrame && AFrame->opaque_ref &&
                   AFrame->opaque_ref->size >= static_cast<int>(sizeof(TFrameData))
               ? reinterpret_cast<const TFrameData*>(AFrame->opaque_ref->data)
               : nullptr;
}

} // namespace vexmo
