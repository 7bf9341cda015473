#pragma once
// Reads a media file back independently of the engine: the library's demuxer counts the
// packets and sample lengths of every stream, and the decoder component decodes the
// video and reads the frame index that test media carry in every picture.
#include <cstdint>
#include <string>
#include <vector>

namespace vexmo::test {

struct TReadBack {
    bool Opened = false;
    std::string Error;
    int VideoPackets = 0;
    int AudioPackets = 0;
    // Audio length in samples at each stream's rate, summed over the audio streams.
    int64_t AudioSamples = 0;
    // Frame index coded in every decoded picture, in decoding order.
    std::vector<int> FrameIndices;
};

TReadBack ReadBack(const std::string& APath);

// 0, 1, ..., ACount - 1 shifted by AFirst.
std::vector<int> IndexRange(int AFirst, int ACount);

} // namespace vexmo::test
