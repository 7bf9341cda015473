#pragma once
// The joiner's state behind its public class: the files, the desired formats, the link to
// the open input and the reading state of that input.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/FFJoin.h"
#include "components/JoinerCopy.h"
#include "components/JoinerSound.h"
#include "runtime/AVPtr.h"

namespace vexmo {

// The joined output streams as the open input describes them.
struct TJoinedStreams {
    int VideoIndex = -1;
    int VideoFrameSize = 0;  // bytes of one packed picture of the desired format
    AVRational FrameRate{30, 1};
    int64_t FrameDuration = 1000000 / 30;  // µs
    int AudioIndex = -1;
    int BytesPerSample = 0;  // of all channels together
    bool PlanarSound = false;  // a packet holds each channel's samples after the previous one's
};

// Where the reading stands inside the current file.
struct TClipState {
    bool Started = false;
    int64_t Start = 0;                // µs of the joined time at which the file begins
    int64_t End = AV_NOPTS_VALUE;     // µs; unknown for a file without a duration
    bool HasVideo = false;            // the file gives pictures to the joined video
    bool HasAudio = false;            // the file gives sound to the joined audio
    bool BlackFill = false;           // the joined video shows black: the file has no pictures
    bool VideoDone = true;            // no more pictures come from the file
    bool AudioDone = true;            // no more sound comes from the file
    int64_t FileStart = 0;            // µs, the file's start time
    int64_t VideoEnd = AV_NOPTS_VALUE;  // joined end of the last picture taken
    int64_t NextBlack = 0;            // joined time of the next black picture
    int64_t Reached = 0;              // furthest joined time a picture or sound reached
    int64_t From = 0;                 // µs of the file's time that lands at Start
    bool CutEnd = false;              // the file is cut before its end: reading stops there
    std::deque<TPacketPtr> Pictures;  // packets of decoded pictures not handed out yet
};

struct TCustomJoiner::TJoinState {
    std::vector<std::unique_ptr<TDERevedor>> FDecoders;
    std::vector<TJoinTrim> FTrims;  // of each file, in the order of FDecoders
    int FDesireVideoWidth = 0;
    int FDesireVideoHeight = 0;
    AVPixelFormat FDesireVideoFormat = AV_PIX_FMT_NONE;
    int FDesireAudioChannels = 0;
    int FDesireAudioSampleRate = 0;
    AVSampleFormat FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
    std::string FLastErrMsg;
    std::atomic<int> FLocked{0};
    std::atomic<int> FCurrentIndex{-1};
    bool FDisableAudio = false;
    bool FDisableVideo = false;
    bool FStreamCopy = false;
    bool FKeepAspect = true;
    bool FChapters = false;
    std::string FPadColor = "violet";
    // The open input's context; guarded by the process-wide link lock.
    TJoinerReader* FReader = nullptr;
    // Set while the reading thread works on the joiner's files; guarded by the link lock.
    bool FBusy = false;
    uint64_t FIdentity = 0;

    // Reading state of the open input.
    TJoinedStreams FStreams;
    TClipState FClip;
    // Joined sound: samples handed out so far, and samples decoded but not handed out.
    int64_t FAudioPos = 0;
    std::unique_ptr<TJoinerSound> FSound = std::make_unique<TJoinerSound>();
    int64_t FLastVideoPts = AV_NOPTS_VALUE;
    int64_t FNextStart = 0;  // joined time at which the next file begins
    std::vector<uint8_t> FBlackPicture;
    TSwsPtr FScaler;
    // The packets of a copying input.
    std::unique_ptr<TJoinerCopy> FCopy;
    mutable std::mutex FReadingErrorLock;
    std::string FReadingError;
};

} // namespace vexmo
