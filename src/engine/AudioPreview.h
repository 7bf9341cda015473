#pragma once
// The engine's live audio preview: the converted sound of every output audio stream is
// resampled to what the sound device takes (16-bit, 1/2/4/6 channels, the encoder's
// rate) and played through a TWavePlayer fed from a ring buffer.
//
// While the conversion runs faster than the device plays, the preview keeps close to the
// current position: new sound is written only while the device has caught up, and a
// backlog that lasts eight device buffers is thrown away.  With native-rate reading the
// conversion keeps pace with the device and every block is written.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "preview/CircularBuffer.h"
#include "preview/WavePlay.h"
#include "runtime/AVPtr.h"

namespace vexmo {

class TCustomFFmpeg;

// Sound parameters: those of the source seen last (with the resampler built for them)
// or those of the device.
struct TPreviewAudioParam {
    int freq = -1;
    int channels = -1;
    AVChannelLayout ch_layout{};
    AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
    TSwrPtr swr_ctx;

    TPreviewAudioParam() = default;
    ~TPreviewAudioParam();
    TPreviewAudioParam(const TPreviewAudioParam&) = delete;
    TPreviewAudioParam& operator=(const TPreviewAudioParam&) = delete;
};

class TAudioPreview {
public:
    // Device buffers are refilled only while fewer than this many bytes wait in the ring.
    static constexpr int CatchUpBytes = 8192;
    // After this many fills in a row with a backlog, the backlog is dropped.
    static constexpr int MaxLaggingFills = 7;

    explicit TAudioPreview(TCustomFFmpeg& AEngine);
    ~TAudioPreview();
    TAudioPreview(const TAudioPreview&) = delete;
    TAudioPreview& operator=(const TAudioPreview&) = delete;

    // Conversion thread: one output audio frame with the encoder's rate and channel count.
    void Feed(const AVFrame* AFrame, int ASampleRate, int AChannels);
    // Closes the player and empties the ring buffer (end of run, preview switched off).
    void Close();
    // Any thread: pause and resume the player with the run.
    void Pause() { FWavePlayer.Pause(); }
    void Resume() { FWavePlayer.Resume(); }
    // Any thread, after the run stopped, ended or switched the preview off: a fill
    // callback waiting for sound looks again whether it still plays.
    void Wake();

    TWavePlayer& Player() { return FWavePlayer; }
    TCircularBuffer& Buffer() { return FWaveBuffer; }

private:
    bool WaveOpen(int ASampleRate, int AChannels);
    // Bytes of the frame in the device format (AData points at them), or a negative error.
    int ConvertPreviewAudio(const AVFrame* AFrame, const uint8_t*& AData);
    void ForgetSource();
    bool KeepPlaying() const;
    // The fill callback's wait while the ring is empty: until sound is written or
    // KeepPlaying turns false (every change of its conditions wakes it).
    void WaitForSound();
    static void AudioPreviewFill(void* AUserData, uint8_t* AStream, int ALen);
    static void InterruptFill(void* AUserData);

    TCustomFFmpeg& FEngine;
    TCircularBuffer FWaveBuffer{0};
    // Declared after the ring buffer: the player's thread reads the ring until closed.
    TWavePlayer FWavePlayer;
    std::atomic<int> FWaveCanWrite{0};
    std::mutex FFillLock;
    std::condition_variable FFillChanged;
    TPreviewAudioParam FAudioParam;
    TPreviewAudioParam FDesireAudioParam;
    TAvMemPtr<uint8_t> FResampledBuffer;
    unsigned FResampledSize = 0;
};

} // namespace vexmo
