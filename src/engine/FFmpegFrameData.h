#pragma once
// What a decoded frame carries to the encoder side when an output's statistics ask for
// input values: the decoder's frame index, the frame's pts and its time base.  It
// travels as the frame's opaque buffer, which the filters copy along with the frame.
#include <cstdint>

#include "runtime/FFHeaders.h"
#include "runtime/LibEntries.h"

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

// Bytes of sound in the first data plane of an audio frame (all channels when the
// samples are interleaved, one channel when planar), without the plane's padding.
inline int FirstPlaneBytes(const AVFrame* AFrame) {
    const auto format = static_cast<AVSampleFormat>(AFrame->format);
    const int bytes = av::util.av_get_bytes_per_sample(format);
    const int channels = av::util.av_sample_fmt_is_planar(format) ? 1 : AFrame->ch_layout.nb_channels;
    return AFrame->nb_samples * channels * bytes;
}

} // namespace vexmo
