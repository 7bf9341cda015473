#pragma once
// Short texts about media that log lines and descriptions share: names of media and
// picture types, codec names of stream parameters, metadata values, times, frame
// durations, and picture buffer routines over the library's image functions.
#include <cstdint>
#include <string>

#include "runtime/FFHeaders.h"

namespace vexmo {

// "Video", "Audio", "Data", "Subtitle", "Attachment", otherwise "Unknown".
std::string MediaTypeName(int AType);
// "Intra", "Predicted", "Bi-dir predicted", ... otherwise "Unknown".
std::string PictureTypeName(int AType);

// The codec name of stream parameters: "none" for no codec; the descriptor's name, with
// ALongName "name(long name)"; without a descriptor (logged at warning) the default
// encoder's or decoder's name, else "unknown_codec".
std::string CodecNameOf(const AVCodecParameters* APar, bool AEncoder, bool ALongName);

// The value of AKey in ADict (decoded for display when ADecode), or ADefault when the key
// is missing.
std::string MetadataText(const AVDictionary* ADict, const char* AKey, bool ADecode,
                         const std::string& ADefault = "");

// "hh:mm:ss.mmm" of a time in microseconds, rounded to the millisecond (hours do not wrap
// at 24); "N/A" for no timestamp.
std::string MicrosecondsTimeText(int64_t AMicroseconds);
// The same for a timestamp in ATimeBase.
std::string StreamTimeText(int64_t ATimestamp, AVRational ATimeBase);

// Microseconds of one frame at ANum/ADen frames per second; 25 fps when either is 0.
int64_t FrameDurationOf(int ANum, int ADen);

// Picture buffers with alignment 1.
void ImageCopy(uint8_t* ADstData[4], int ADstLinesize[4], const uint8_t* ASrcData[4],
               const int ASrcLinesize[4], AVPixelFormat AFormat, int AWidth, int AHeight);
int ImageFillArrays(uint8_t* ADstData[4], int ADstLinesize[4], const uint8_t* ASrc,
                    AVPixelFormat AFormat, int AWidth, int AHeight);
int ImageBufferSize(AVPixelFormat AFormat, int AWidth, int AHeight);

} // namespace vexmo
