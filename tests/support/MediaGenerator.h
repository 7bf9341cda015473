#pragma once
// Test media made at test time with the media libraries (through the loader).
//
// Every picture carries its frame index as 16 black/white cells (two rows of eight
// cells, most significant bit top left), so a test can tell which frame it holds after
// decoding, scaling or converting it; ReadFrameIndex reads it back.  Audio streams carry
// a sine tone.  Video frame i has the time stamp i / FrameRate; audio starts at 0.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

namespace vexmo::test {

struct TChapterSpec {
    int64_t StartMs = 0;
    int64_t EndMs = 0;
    std::string Title;
};

struct TAudioSpec {
    std::string Codec;  // encoder name; empty: the container's default
    int SampleRate = 44100;
    int Channels = 2;
    double ToneHz = 440;
    int Disposition = 0;  // AV_DISPOSITION_* bits
    std::map<std::string, std::string> Metadata;  // e.g. {"language", "eng"}
};

// A file attached to the container (mkv only), written as an attachment stream.
struct TAttachmentSpec {
    std::string FileName;
    std::string MimeType = "application/x-truetype-font";
    std::string Data;
};

struct TMediaSpec {
    std::string Container;  // muxer name; empty: guessed from the file name

    bool Video = true;
    std::string VideoCodec;  // encoder name; empty: the container's default
    int Width = 64;
    int Height = 48;
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;  // NONE: the encoder's first format
    AVRational FrameRate{25, 1};
    AVRational SampleAspect{1, 1};
    int FrameCount = 25;
    // Number of the first video frame: the video starts at VideoStartFrame / FrameRate
    // (audio still starts at 0).
    int VideoStartFrame = 0;
    // Added to the frame index painted into every picture, so that the clips of a joined
    // output can be told apart.
    int IndexOffset = 0;
    // Pictures full of moving detail (a scrolling texture inside the index cells, on each
    // cell's side of the middle grey), so that codecs have real work to do.
    bool MovingTexture = false;
    // Video bit rate in bit/s; 0: a fine fixed quantiser that keeps the index readable.
    int64_t VideoBitRate = 0;
    int GopSize = 12;
    int MaxBFrames = 0;
    int VideoProfile = -99;  // the encoder's profile number; -99 (unknown): its own choice
    AVFieldOrder FieldOrder = AV_FIELD_UNKNOWN;  // as the container records it
    int VideoDisposition = 0;
    std::map<std::string, std::string> VideoMetadata;
    // A display matrix on the video stream, set by the library's display rotation with
    // these degrees (clockwise by its count); 0: none.
    double DisplayRotation = 0;

    std::vector<TAudioSpec> Audio{TAudioSpec{}};  // one stream by default; empty: none
    // Length of each audio stream in seconds; negative: as long as the video (one
    // second without video).
    double AudioSeconds = -1;

    // A subtitle stream of two cues ("one" over the first half second, "two" over the
    // second); mp4 (mov_text) and mkv (subrip) only.
    bool Subtitle = false;
    std::map<std::string, std::string> SubtitleMetadata;

    std::map<std::string, std::string> Metadata;  // container metadata
    std::vector<TChapterSpec> Chapters;
    std::vector<TAttachmentSpec> Attachments;
};

// Writes the media file APath as described; raises std::runtime_error with the failing
// step and the library's error text.  The libraries are loaded on first use.
void MakeMedia(const std::string& APath, const TMediaSpec& ASpec = {});

// Reads the frame index from an 8-bit plane (luma, or one channel of a packed RGB picture
// with APixelStride bytes per pixel and AChannel the byte inside the pixel).
int ReadFrameIndex(const uint8_t* APlane, int ALineSize, int AWidth, int AHeight,
                   int APixelStride = 1, int AChannel = 0);

// Broken inputs.
std::string MakeEmptyFile(const std::string& APath);
std::string MakeTextFile(const std::string& APath, const std::string& AText = "not a media file\n");
// The first AKeepBytes bytes of ASource.
std::string MakeTruncatedCopy(const std::string& ASource, const std::string& APath, size_t AKeepBytes);
// ABytes of pseudo-random data (the same for the same seed) added at the end of APath,
// which is made when it does not exist.
std::string AppendRandomBytes(const std::string& APath, size_t ABytes, uint32_t ASeed = 1);

} // namespace vexmo::test
