#pragma once
// Codec options of a file's group resolved for one stream.  Keys may carry a stream
// specifier after a colon ("b:v", "threads:a:0"); an option is kept for a stream when
// the specifier matches and the codec (or its private class) knows the option for
// encoding (output files) or decoding (input files) that media type.
#include <cstdint>
#include <string>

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

// The most that opening an input (format probe and stream analysis) may read: what a
// file needs to show its format and streams is far less, while endless input (a device,
// random data named like a media file) would otherwise be read for ever.  32 MiB, or
// four times a larger probesize or format probesize of AContext.
int64_t OpeningByteLimit(const AVFormatContext* AContext);
// True, and the limit in ALimit, when the reads of the context being opened went past it.
bool OpeningReadTooMuch(const AVFormatContext* AContext, int64_t& ALimit);
// "FILE: no media found in the first N MiB read (the opening's limit)".
std::string OpeningLimitText(const std::string& AFileName, int64_t ALimit);
// A copy of ADict with every key cut at its first colon (later values win).
AVDictionary* RemoveSpecifiers(const AVDictionary* ADict);

} // namespace vexmo
