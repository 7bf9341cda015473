#include "engine/AudioPreview.h"

#include <cstring>

#include "engine/CustomFFmpeg.h"
#include "options/ErrorText.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

bool SameLayout(const AVChannelLayout& A, const AVChannelLayout& B) {
    return av::util.av_channel_layout_compare(&A, &B) == 0;
}

const char* SampleFormatName(AVSampleFormat AFormat) {
    const char* name = av::util.av_get_sample_fmt_name(AFormat);
    return name ? name : "none";
}

} // namespace

TPreviewAudioParam::~TPreviewAudioParam() { av::util.av_channel_layout_uninit(&ch_layout); }

TAudioPreview::TAudioPreview(TCustomFFmpeg& AEngine) : FEngine(AEngine) {}

// The player is closed here and not left to member destruction: FWaveCanWrite is declared after
// FWavePlayer, so it would be destroyed while the callback could still use it.
TAudioPreview::~TAudioPreview() { FWavePlayer.Close(); }

// The player goes first, so that its thread has stopped reading the ring when the ring is reset.
void TAudioPreview::Close() {
    FWavePlayer.Close();
    FWaveBuffer.Reset();
}

// A rate of -1 matches no real frame, so the next frame counts as a new source and gets a new
// resampler. WaveOpen needs this because the old one was built for the previous device parameters.
void TAudioPreview::ForgetSource() {
    FAudioParam.freq = -1;
    FAudioParam.channels = -1;
    FAudioParam.fmt = AV_SAMPLE_FMT_NONE;
    av::util.av_channel_layout_uninit(&FAudioParam.ch_layout);
    FAudioParam.swr_ctx.reset();
}

bool TAudioPreview::WaveOpen(int ASampleRate, int AChannels) {
    ForgetSource();
    FDesireAudioParam.channels =
        (AChannels == 1 || AChannels == 2 || AChannels == 4 || AChannels == 6) ? AChannels : 2;
    FDesireAudioParam.freq = ASampleRate;
    FDesireAudioParam.fmt = AV_SAMPLE_FMT_S16;
    // Defaulted from the channel count at first use.
    av::util.av_channel_layout_uninit(&FDesireAudioParam.ch_layout);

    if (FWaveBuffer.Capacity() == 0) FWaveBuffer.InitBuffer(TCircularBuffer::DefaultCapacity);
    TFF_AudioSpec desired;
    desired.freq = ASampleRate;
    desired.format = TWavePlayer::FormatS16LE;
    desired.channels = static_cast<uint8_t>(FDesireAudioParam.channels);
    desired.callback = &TAudioPreview::AudioPreviewFill;
    desired.interrupt = &TAudioPreview::InterruptFill;
    desired.userdata = this;
    TFF_AudioSpec obtained;
    if (!FWavePlayer.Open(&desired, &obtained)) {
        FFLogger().Log(&FEngine, llError, "WaveOpen() failed: " + FWavePlayer.LastErrMsg());
        return false;
    }
    return true;
}

// Compares the frame with the source seen last, then either hands out the frame's own samples or
// resamples them into FResampledBuffer. In both cases AData is only borrowed: it lasts no longer
// than the frame or the next call, so Feed passes it on at once.
int TAudioPreview::ConvertPreviewAudio(const AVFrame* AFrame, const uint8_t*& AData) {
    AVChannelLayout layout{};
    // A layout of unspecified order is replaced by the default one for its channel count, so the
    // comparison and the resampler work with a definite layout.
    if (AFrame->ch_layout.nb_channels > 0 && AFrame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        av::util.av_channel_layout_copy(&layout, &AFrame->ch_layout);
    else
        av::util.av_channel_layout_default(&layout, AFrame->ch_layout.nb_channels);
    const int channels = layout.nb_channels;
    const auto format = static_cast<AVSampleFormat>(AFrame->format);

    // On a change of source the resampler is only dropped here; it is built again further down,
    // and only if the new format differs from the device's.
    if (!SameLayout(layout, FAudioParam.ch_layout) || channels != FAudioParam.channels ||
        AFrame->sample_rate != FAudioParam.freq || format != FAudioParam.fmt) {
        FAudioParam.swr_ctx.reset();
        av::util.av_channel_layout_uninit(&FAudioParam.ch_layout);
        av::util.av_channel_layout_copy(&FAudioParam.ch_layout, &layout);
        FAudioParam.channels = channels;
        FAudioParam.freq = AFrame->sample_rate;
        FAudioParam.fmt = format;
    }
    av::util.av_channel_layout_uninit(&layout);
    if (FDesireAudioParam.ch_layout.nb_channels == 0)
        av::util.av_channel_layout_default(&FDesireAudioParam.ch_layout, FDesireAudioParam.channels);

    const int deviceBytes = av::util.av_get_bytes_per_sample(FDesireAudioParam.fmt);
    if (SameLayout(FAudioParam.ch_layout, FDesireAudioParam.ch_layout) &&
        FAudioParam.channels == FDesireAudioParam.channels && FAudioParam.freq == FDesireAudioParam.freq &&
        FAudioParam.fmt == FDesireAudioParam.fmt) {
        // 16-bit packed samples keep all channels interleaved in the first plane. For 1024 stereo
        // samples the size is 1024 * 2 * 2 = 4096 bytes.
        AData = AFrame->data[0];
        // The samples themselves: the plane's line size may include padding.
        return AFrame->nb_samples * FDesireAudioParam.channels * deviceBytes;
    }

    if (!FAudioParam.swr_ctx) {
        SwrContext* swr = nullptr;
        int ret = av::swr.swr_alloc_set_opts2(&swr, &FDesireAudioParam.ch_layout, FDesireAudioParam.fmt,
                                              FDesireAudioParam.freq, &FAudioParam.ch_layout, FAudioParam.fmt,
                                              FAudioParam.freq, 0, nullptr);
        // Owns the context from here on, so the failure paths below free it.
        TSwrPtr owner(swr);
        if (ret >= 0 && owner && av::swr.swr_init(owner.get()) < 0) {
            FFLogger().Log(&FEngine, llFatal, "swr_init() failed");
            owner.reset();
        }
        if (ret < 0 || !owner) {
            FFLogger().Log(&FEngine, llError, "Can not resample %d Hz %s %d channels to %d Hz %s %d channels",
                           FAudioParam.freq, SampleFormatName(FAudioParam.fmt), FAudioParam.channels,
                           FDesireAudioParam.freq, SampleFormatName(FDesireAudioParam.fmt),
                           FDesireAudioParam.channels);
            return -1;
        }
        FAudioParam.swr_ctx = std::move(owner);
        FFLogger().Log(&FEngine, llInfo, "need resample %d Hz %s %d channels to %d Hz %s %d channels",
                       FAudioParam.freq, SampleFormatName(FAudioParam.fmt), FAudioParam.channels,
                       FDesireAudioParam.freq, SampleFormatName(FDesireAudioParam.fmt),
                       FDesireAudioParam.channels);
    }

    // Room for the rescaled block plus 256 spare samples: 1024 samples from 44100 to 48000 Hz give
    // 1114 + 256 = 1370. The product is formed in 64 bits because a large block times the rate can
    // exceed an int.
    const int capacity = static_cast<int>(static_cast<int64_t>(AFrame->nb_samples) * FDesireAudioParam.freq /
                                          FAudioParam.freq) + 256;
    const int bytes = av::util.av_samples_get_buffer_size(nullptr, FDesireAudioParam.channels, capacity,
                                                          FDesireAudioParam.fmt, 0);
    if (bytes < 0) return bytes;
    // av_fast_malloc may free the old block and replace the pointer, so the smart pointer gives up
    // ownership first and takes the result back afterwards.
    uint8_t* buffer = FResampledBuffer.release();
    av::util.av_fast_malloc(&buffer, &FResampledSize, static_cast<size_t>(bytes));
    FResampledBuffer.reset(buffer);
    if (!buffer) {
        FResampledSize = 0;
        FFLogger().Log(&FEngine, llError, "av_fast_malloc() failed");
        return AVERROR(ENOMEM);
    }
    uint8_t* out[1] = {buffer};
    const int samples = av::swr.swr_convert(FAudioParam.swr_ctx.get(), out, capacity,
                                            const_cast<const uint8_t**>(AFrame->extended_data),
                                            AFrame->nb_samples);
    if (samples < 0) {
        FFLogger().Log(&FEngine, llError, ErrorTextWithPrefix("swr_convert() failed", samples));
        return samples;
    }
    // A completely filled buffer suggests that the resampler holds more output; initialising it
    // again discards that remainder instead of letting it pile up.
    if (samples == capacity) {
        FFLogger().Log(&FEngine, llError, "warning: audio buffer is probably too small");
        av::swr.swr_init(FAudioParam.swr_ctx.get());
    }
    AData = buffer;
    return samples * FDesireAudioParam.channels * deviceBytes;
}

void TAudioPreview::Feed(const AVFrame* AFrame, int ASampleRate, int AChannels) {
    if (!FEngine.FPreviewAudio) {
        if (FWavePlayer.Opened()) Close();
        return;
    }
    if (!FWavePlayer.Opened()) {
        FWaveBuffer.Reset();
        const bool opened = WaveOpen(ASampleRate, AChannels);
        FWaveCanWrite = 0;
        if (!opened) {
            FEngine.FPreviewAudio = false;
            return;
        }
    }
    const uint8_t* data = nullptr;
    const int size = ConvertPreviewAudio(AFrame, data);
    if (size < 0) {
        FEngine.FPreviewAudio = false;
        Close();
        return;
    }
    if (FWaveCanWrite == 0 || FEngine.Frate_emu_on_the_fly == 1) {
        FWaveBuffer.Write(data, size);
        Wake();
        // A paused run keeps its player paused.
        if (FWavePlayer.Paused() && !FEngine.Paused()) FWavePlayer.Resume();
    }
}

bool TAudioPreview::KeepPlaying() const {
    return !FEngine.Terminated() && !FEngine.Finished() && !FEngine.FBroken && FEngine.FPreviewAudio &&
           !FEngine.Paused() && !FWavePlayer.Interrupting();
}

void TAudioPreview::Wake() {
    {
        // Taken after the change: a callback between its look and its wait gets the
        // notification.
        std::lock_guard<std::mutex> lock(FFillLock);
    }
    FFillChanged.notify_all();
}

void TAudioPreview::InterruptFill(void* AUserData) { static_cast<TAudioPreview*>(AUserData)->Wake(); }

void TAudioPreview::WaitForSound() {
    std::unique_lock<std::mutex> lock(FFillLock);
    FFillChanged.wait(lock, [this] { return !FWaveBuffer.IsEmpty() || !KeepPlaying(); });
}

void TAudioPreview::AudioPreviewFill(void* AUserData, uint8_t* AStream, int ALen) {
    auto* self = static_cast<TAudioPreview*>(AUserData);
    TCircularBuffer& ring = self->FWaveBuffer;
    while (ALen > 0) {
        if (!self->KeepPlaying()) {
            std::memset(AStream, 0, static_cast<size_t>(ALen));
            break;
        }
        if (ring.IsEmpty()) {
            self->FWaveCanWrite = 0;
            self->WaitForSound();
            continue;
        }
        const int n = ring.Read(AStream, ALen);
        if (n <= 0) {
            std::memset(AStream, 0, static_cast<size_t>(ALen));
            break;
        }
        AStream += n;
        ALen -= n;
    }
    if (++self->FWaveCanWrite > MaxLaggingFills) {
        ring.Discard(static_cast<int>(ring.DataSize()));
        self->FWaveCanWrite = 0;
    } else if (ring.DataSize() < CatchUpBytes) {
        self->FWaveCanWrite = 0;
    }
}

} // namespace vexmo
