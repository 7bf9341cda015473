#pragma once
// Codec options of a file's group resolved for one stream.  Keys may carry a stream
// specifier after a colon ("b:v", "threads:a:0"); an option is kept for a stream when
// the specifier matches and the codec (or its private class) knows the option for
// encoding (output files) or decoding (input files) that media type.
#include "runtime/FFHeaders.h"

namespace vexmo {

// A new dictionary (nullptr when empty) with the options of AOptions that apply to
// AStream of AContext coded by ACodec (nullptr: the default encoder or decoder of
// ACodecId).  A key "vb" for a video stream also gives "b", and so on for "a" and "s".
// An invalid specifier raises "invalid stream specification".
AVDictionary* CodecOptionsForStream(const AVDictionary* AOptions, AVCodecID ACodecId,
                                    AVFormatContext* AContext, AVStream* AStream,
                                    const AVCodec* ACodec);
// One dictionary per stream of an input context (free with FreeStreamInfoOptions),
// nullptr for a context without streams.
AVDictionary** StreamInfoOptions(AVFormatContext* AContext, const AVDictionary* AOptions);
void FreeStreamInfoOptions(AVDictionary**& AOptions, unsigned ACount);
// A copy of ADict with every key cut at its first colon (later values win).
AVDictionary* RemoveSpecifiers(const AVDictionary* ADict);

} // namespace vexmo
