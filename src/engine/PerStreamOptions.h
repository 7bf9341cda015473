#pragma once
// Per-stream option values: options written with a stream specifier (-c:v, -r:0, ...) are
// kept as lists in TFileOptions and resolved for one concrete stream when that stream is
// set up.  The last entry whose specifier matches the stream wins.
#include <cstdint>

#include "engine/FileOptions.h"
#include "runtime/FFHeaders.h"

namespace vexmo {

// The library's match of a stream specifier against a stream (1 match, 0 no match); a
// negative result is also logged as "Invalid stream specifier: %s.".
int CheckStreamSpecifier(AVFormatContext* AContext, AVStream* AStream, const char* ASpec);

// Looks up the list named by AKey ("codec_names_str", "audio_sample_rate_i",
// "max_frames_i64", "qscale_dbl", ...; the suffix gives the value type, which must match
// the overload) and copies the value of the last entry matching the stream into AValue;
// AValue keeps its content when nothing matches.  An invalid specifier fails with
// "check_stream_specifier for <key>: <error text>".  A string value points into the
// record and lives as long as it.
void GetPerStreamOption(const char* AKey, int& AValue, AVFormatContext* AContext,
                        AVStream* AStream, TFileOptions& ARec);
void GetPerStreamOption(const char* AKey, int64_t& AValue, AVFormatContext* AContext,
                        AVStream* AStream, TFileOptions& ARec);
void GetPerStreamOption(const char* AKey, double& AValue, AVFormatContext* AContext,
                        AVStream* AStream, TFileOptions& ARec);
void GetPerStreamOption(const char* AKey, const char*& AValue, AVFormatContext* AContext,
                        AVStream* AStream, TFileOptions& ARec);

// For "codec_names_str" only: the value of the last entry whose specifier equals ASpec.
void GetCodecNameBySpecifier(const char* AKey, const char*& AValue, const char* ASpec,
                             TFileOptions& ARec);

} // namespace vexmo
