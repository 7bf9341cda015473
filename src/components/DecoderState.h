#pragma once
// The decoder's state behind its public classes: what TCustomDecoder keeps of the file it
// opened and of the opening in progress, and what TDERevedor keeps of the decoding.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/DecodableData.h"
#include "components/DecoderReadAhead.h"
#include "components/DescribedFile.h"
#include "components/FFDecode.h"
#include "options/DefaultOptions.h"
#include "preview/FormatConverter.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLoader.h"

namespace vexmo {

class TLocalInput;
class TReadWake;

// The format of the last decoded audio frame and the resampler made for it.
struct TAudioParam {
    int32_t freq = 0, channels = 0;
    uint64_t channel_layout = 0;
    AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
    TSwrPtr swr_ctx;
    int32_t st_idx = -1;
};

// The decoder's option record: the common header and the forced format ("-f").
struct TDecoderOptions {
    TDefaultOptions header;
    char* ForceFormat;
};

// Why the interrupt callback ended an opening early.
enum class TOpenStop { None, ByteLimit, TimeOut, Cancelled };

struct TCustomDecoder::TFileState {
    TFileState();
    ~TFileState();

    // The libraries the decoder's library objects need, held from the first file until
    // the decoder is gone; declared first so that it is released after every member.
    TLibraryHold FLibraryUse;
    AVFormatContext* FFileHandle = nullptr;
    bool FOwnHandle = false;
    std::string FLastErrMsg;
    int64_t FFileSize = -1;
    int FStreamCount = -1;
    int FProgramCount = -1;
    int FAudioStreamCount = -1;
    int FVideoStreamCount = -1;
    int FSubtitleStreamCount = -1;
    int FFirstAudioStreamIndex = -1;
    int FFirstVideoStreamIndex = -1;
    int FFirstSubtitleStreamIndex = -1;
    bool FTriggerEventInMainThread = true;
    bool FGetLongCodecName = true;
    // Time of the last read (µs of the library's relative clock): 0 cancels the reads
    // in progress, the largest value disables the time-out.
    std::atomic<int64_t> FLastRead{INT64_MAX};
    // The context being opened (probing and stream analysis), null otherwise: its reads
    // are held to OpeningByteLimit().
    AVFormatContext* FOpening = nullptr;
    TOpenStop FOpenStop = TOpenStop::None;
    int64_t FOpenLimitHit = 0;  // the byte limit that stopped the opening
    std::atomic<bool> FCancelled{false};
    // Signalled by CancelReads: ends the waits of reads from a FIFO, pipe or device.
    std::unique_ptr<TReadWake> FReadWake;
    // The I/O of FFileHandle when it reads such a descriptor itself.
    std::unique_ptr<TLocalInput> FLocalInput;
    // The description of a released file; FFileHandle points to its context meanwhile.
    std::unique_ptr<TDescribedFile> FDescribed;
    TDecoderOptions FOptions{};
    std::string FForceFormat;
    bool FUTF8Metadata = true;

    // Library log context that names the component (class "HostObject", owner this).
    TDefaultOptions FLogContext{};
};

struct TDERevedor::TDecodingState {
    TCodecContextPtr FVideoCodec;
    int FVideoStreamIndex = -1;
    TFormatConverter FFormatConv;
    int FDesireVideoIndex = -1;
    TFramePtr FDecodedFrame;
    TFramePtr FFilteredFrame;
    bool FEOF = false;
    bool FEOFpkt = false;
    int FReadError = 0;
    std::string FInputFailure;
    TDecodableData FVideoData, FAudioData;
    bool FVideoFlushed = false;  // the empty packet went to the video decoder
    bool FAudioFlushed = false;
    TFrameInfo FPicture;
    TAvMemPtr<uint8_t> FPictureBuffer;
    int64_t FLastPTS = AV_NOPTS_VALUE;     // the previous picture's PTS
    int64_t FLastPTS2 = AV_NOPTS_VALUE;    // the one before it
    int64_t FLastVideoPktPTS = AV_NOPTS_VALUE;
    std::string Fvfilters;
    int FVideoFilterThreads = 0;
    bool FPackedPicture = true;
    std::string Flast_vfilters;
    AVFilterContext* Fbuffersink_ctx = nullptr;
    AVFilterContext* Fbuffersrc_ctx = nullptr;
    TFilterGraphPtr Ffilter_graph;
    bool FFilterFlushed = false;
    // The picture format the graph was built for: another one rebuilds it.
    int FFilterInWidth = 0, FFilterInHeight = 0, FFilterInFormat = AV_PIX_FMT_NONE;
    TPacketPtr FPacket;
    bool FReadAheadEnabled = false;
    std::unique_ptr<TDecodeReadAhead> FReadAhead;
    TWaveInfo FWaveInfo;
    int FDesireAudioChannels = 2;
    int FDesireAudioSampleRate = 44100;
    AVSampleFormat FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
    int FDesireAudioIndex = -1;
    TCodecContextPtr FAudioCodec;
    int FAudioStreamIndex = -1;
    int FAudioFailures = 0;  // packets refused in a row
    TFramePtr FAudioDecodedFrame;
    std::vector<uint8_t> FAudioBuffer;
    std::vector<uint8_t> FResampledBuffer;
    TAudioParam FAudioParam;
    int FRemainsAudioSize = 0;
    AVRational FFrameRate{0, 1};
    int FSeekIndex = -1;
};

} // namespace vexmo
