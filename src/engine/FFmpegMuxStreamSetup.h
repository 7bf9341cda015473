#pragma once
// Steps shared by the output stream constructors (FFmpegMuxStream*.cpp).
#include "engine/FFmpegMuxInit.h"

namespace vexmo {

// The common part of every output stream: the library stream, the record, the encoder
// (or stream copy) and every option that applies to all media types.
TMuxStream* AddOutputStream(TMuxer* AMux, TFileOptions& AOptions, AVMediaType AType, TInputStream* AIst);
// -filter / -filter_script of a stream (nullptr when not given).
void ReadStreamFilters(TMuxer* AMux, TFileOptions& AOptions, TMuxStream* AStream);
// The filter description of an encoded stream: the script's text, -filter, or
// "null"/"anull".
TAvStringPtr GetStreamFilterDescription(TMuxer* AMux, TOutputStream* AOst);
// Raises when a stream-copied stream was given a filter.
void CheckStreamcopyFilters(TMuxer* AMux, TOutputStream* AOst);
// Two-pass and video sync settings of an encoded video stream.
void SetupVideoPasses(TMuxer* AMux, TFileOptions& AOptions, TMuxStream* AStream);

} // namespace vexmo
