#pragma once
// What an opened file tells of itself, kept after its demuxer is closed: a format context
// that holds a copy of the description (format, times, metadata, chapters, programs and
// the streams with their codec parameters and side data) and reads nothing.  A list of
// many files keeps the description of each for a few kilobytes, and opens a file only to
// read it.
#include <memory>
#include <vector>

#include "runtime/AVPtr.h"

namespace vexmo {

struct TDescribedFile {
    // Never opened as an input: freed with avformat_free_context, no read or close of the
    // format is ever called on it.
    TFormatContextPtr Context;
    // The frame rate the library guessed for each stream of the open file (its guess looks
    // at the stream's decoder as well, which the copy has not).
    std::vector<AVRational> FrameRates;
};

// A copy of AOpen's description; nullptr when memory runs out.
std::unique_ptr<TDescribedFile> DescribeFile(const AVFormatContext* AOpen);

// Whether both contexts hold streams of the same kinds and codecs, in the same order.
bool SameStreams(const AVFormatContext* AOne, const AVFormatContext* AOther);

} // namespace vexmo
