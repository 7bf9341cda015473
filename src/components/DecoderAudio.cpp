// TDERevedor: audio decoding and resampling into packed blocks of the desired format.
#include <cmath>
#include <cstring>

#include "components/DecoderState.h"
#include "components/FFDecode.h"
#include "options/CmdUtils.h"

namespace vexmo {

namespace {

// Turns compressed audio packets into one block of samples in the desired rate, format and channel
// count. DecodeAudioPacket feeds the decoder, ReceiveAudioFrames collects its frames, and
// ResampleFrame copies or converts them and appends the bytes to FAudioBuffer. PublishBlock then
// describes that buffer in FWaveInfo and sets FRemainsAudioSize for ReadAudio. At the end of the
// stream DrainAudio does the same once for what the decoder and the resampler still hold.
// FAudioParam remembers the last input format, so one resampler serves successive frames until the
// input changes.
const char* SampleFormatName(AVSampleFormat AFormat) {
    const char* name = av::util.av_get_sample_fmt_name(AFormat);
    return name ? name : "none";
}

// The frame's layout; an unspecified order is taken as the default for its channel count.
AVChannelLayout InputLayout(const AVFrame* AFrame) {
    AVChannelLayout layout{};
    if (AFrame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || AFrame->ch_layout.nb_channels == 0 ||
        av::util.av_channel_layout_copy(&layout, &AFrame->ch_layout) < 0)
        av::util.av_channel_layout_default(&layout, AFrame->ch_layout.nb_channels);
    return layout;
}

// The mask member of the union has a meaning only in native order; other orders count as 0.
uint64_t LayoutMask(const AVChannelLayout& ALayout) {
    return ALayout.order == AV_CHANNEL_ORDER_NATIVE ? ALayout.u.mask : 0;
}

} // namespace

bool TDERevedor::FrameHasDesiredFormat(const AVFrame* AFrame, const AVChannelLayout& ALayout) const {
    AVChannelLayout desired{};
    av::util.av_channel_layout_default(&desired, FDecoding->FDesireAudioChannels);
    const bool same = av::util.av_channel_layout_compare(&ALayout, &desired) == 0 &&
                      ALayout.nb_channels == FDecoding->FDesireAudioChannels && AFrame->sample_rate == FDecoding->FDesireAudioSampleRate &&
                      AFrame->format == FDecoding->FDesireAudioSampleFormat;
    av::util.av_channel_layout_uninit(&desired);
    return same;
}

bool TDERevedor::PrepareResampler(const AVFrame* AFrame, const AVChannelLayout& AInLayout) {
    const auto inFormat = static_cast<AVSampleFormat>(AFrame->format);
    Log(llInfo, "need resample %d Hz %s %d channels to %d Hz %s %d channels", AFrame->sample_rate,
        SampleFormatName(inFormat), AInLayout.nb_channels, FDecoding->FDesireAudioSampleRate,
        SampleFormatName(FDecoding->FDesireAudioSampleFormat), FDecoding->FDesireAudioChannels);
    AVChannelLayout outLayout{};
    av::util.av_channel_layout_default(&outLayout, FDecoding->FDesireAudioChannels);
    SwrContext* swr = nullptr;
    int ret = av::swr.swr_alloc_set_opts2(&swr, &outLayout, FDecoding->FDesireAudioSampleFormat, FDecoding->FDesireAudioSampleRate,
                                          const_cast<AVChannelLayout*>(&AInLayout), inFormat, AFrame->sample_rate,
                                          0, nullptr);
    av::util.av_channel_layout_uninit(&outLayout);
    FDecoding->FAudioParam.swr_ctx.reset(swr);
    if (ret >= 0 && (FDecoding->FDesireAudioChannels <= 0 || FDecoding->FDesireAudioSampleRate <= 0)) ret = AVERROR(EINVAL);
    if (ret >= 0) ret = av::swr.swr_init(swr);
    if (ret < 0) {
        Log(llFatal, "swr_init() failed");
        SetLastError(llError, FormatText("Can not resample %d Hz %s %d channels to %d Hz %s %d channels",
                                              AFrame->sample_rate, SampleFormatName(inFormat), AInLayout.nb_channels,
                                              FDecoding->FDesireAudioSampleRate, SampleFormatName(FDecoding->FDesireAudioSampleFormat),
                                              FDecoding->FDesireAudioChannels));
        FDecoding->FAudioParam.swr_ctx.reset();
        return false;
    }
    return true;
}

bool TDERevedor::AppendAudio(int AOffset, const uint8_t* AData, int ABytes) {
    const size_t end = static_cast<size_t>(AOffset) + static_cast<size_t>(ABytes);
    if (FDecoding->FAudioBuffer.size() < end) FDecoding->FAudioBuffer.resize(end);
    if (ABytes > 0) std::memcpy(FDecoding->FAudioBuffer.data() + AOffset, AData, static_cast<size_t>(ABytes));
    return true;
}

bool TDERevedor::ResampleFrame(const AVFrame* AFrame, int AOffset, int& ABytes) {
    ABytes = 0;
    if (AFrame->sample_rate <= 0 || AFrame->nb_samples < 0) {
        SetLastError(llError, FormatText("Error while decoding audio stream #%d", FDecoding->FAudioStreamIndex));
        return false;
    }
    AVChannelLayout inLayout = InputLayout(AFrame);
    const auto inFormat = static_cast<AVSampleFormat>(AFrame->format);
    const bool changed = FDecoding->FAudioParam.freq != AFrame->sample_rate || FDecoding->FAudioParam.channels != inLayout.nb_channels ||
                         FDecoding->FAudioParam.channel_layout != LayoutMask(inLayout) || FDecoding->FAudioParam.fmt != inFormat ||
                         FDecoding->FAudioParam.st_idx != FDecoding->FAudioStreamIndex;
    if (changed) {
        if (FDecoding->FAudioParam.fmt != AV_SAMPLE_FMT_NONE)
            Log(llInfo, "Audio stream #%d frame changed from %d Hz %s %d channels to %d Hz %s %d channels",
                FDecoding->FAudioStreamIndex, FDecoding->FAudioParam.freq, SampleFormatName(FDecoding->FAudioParam.fmt), FDecoding->FAudioParam.channels,
                AFrame->sample_rate, SampleFormatName(inFormat), inLayout.nb_channels);
        CloseAudioResampler();
        FDecoding->FAudioParam.freq = AFrame->sample_rate;
        FDecoding->FAudioParam.channels = inLayout.nb_channels;
        FDecoding->FAudioParam.channel_layout = LayoutMask(inLayout);
        FDecoding->FAudioParam.fmt = inFormat;
        FDecoding->FAudioParam.st_idx = FDecoding->FAudioStreamIndex;
    }
    const int bytesPerSample = av::util.av_get_bytes_per_sample(FDecoding->FDesireAudioSampleFormat);
    bool ok = true;
    if (FrameHasDesiredFormat(AFrame, inLayout)) {
        ABytes = AFrame->nb_samples * FDecoding->FDesireAudioChannels * bytesPerSample;
        ok = AppendAudio(AOffset, AFrame->data[0], ABytes);
    } else if (FDecoding->FAudioParam.swr_ctx || PrepareResampler(AFrame, inLayout)) {
        const int capacity = static_cast<int>(static_cast<int64_t>(AFrame->nb_samples) * FDecoding->FDesireAudioSampleRate /
                                              AFrame->sample_rate) + 256;
        FDecoding->FResampledBuffer.resize(static_cast<size_t>(capacity) * FDecoding->FDesireAudioChannels * bytesPerSample);
        uint8_t* out = FDecoding->FResampledBuffer.data();
        const int samples = av::swr.swr_convert(FDecoding->FAudioParam.swr_ctx.get(), &out, capacity,
                                                const_cast<const uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
        if (samples < 0) {
            SetLastError(llError, "swr_convert() failed");
            ok = false;
        } else {
            if (samples == capacity) Log(llWarning, "warning: audio buffer is probably too small");
            ABytes = samples * FDecoding->FDesireAudioChannels * bytesPerSample;
            ok = AppendAudio(AOffset, out, ABytes);
        }
    } else {
        ok = false;
    }
    av::util.av_channel_layout_uninit(&inLayout);
    return ok;
}

// The samples the resampler still holds, at the end of the stream.
bool TDERevedor::FlushResampler(int& AOffset) {
    if (!FDecoding->FAudioParam.swr_ctx) return true;
    const int bytesPerSample = av::util.av_get_bytes_per_sample(FDecoding->FDesireAudioSampleFormat);
    const int capacity = av::swr.swr_get_out_samples(FDecoding->FAudioParam.swr_ctx.get(), 0) + 256;
    FDecoding->FResampledBuffer.resize(static_cast<size_t>(capacity) * FDecoding->FDesireAudioChannels * bytesPerSample);
    uint8_t* out = FDecoding->FResampledBuffer.data();
    const int samples = av::swr.swr_convert(FDecoding->FAudioParam.swr_ctx.get(), &out, capacity, nullptr, 0);
    if (samples < 0) {
        SetLastError(llError, "swr_convert() failed");
        return false;
    }
    const int bytes = samples * FDecoding->FDesireAudioChannels * bytesPerSample;
    AppendAudio(AOffset, out, bytes);
    AOffset += bytes;
    return true;
}

bool TDERevedor::ReceiveAudioFrames(int& AOffset) {
    AVFrame* frame = FDecoding->FAudioDecodedFrame.get();
    for (int count = 0;; ++count) {
        const int ret = av::codec.avcodec_receive_frame(FDecoding->FAudioCodec.get(), frame);
        if (ret == AVERROR(EAGAIN)) return true;
        if (ret == AVERROR_EOF) {
            Log(llVerbose, "audio stream #%d eof reached", FDecoding->FAudioStreamIndex);
            return true;
        }
        if (ret < 0) {
            Log(llError, "Error while decoding audio stream #%d", FDecoding->FAudioStreamIndex);
            return true;
        }
        if (count > 0) Log(llWarning, "Multiple frames in a packet from stream %d", FDecoding->FAudioStreamIndex);
        int bytes = 0;
        const bool ok = ResampleFrame(frame, AOffset, bytes);
        av::util.av_frame_unref(frame);
        if (!ok) return false;
        AOffset += bytes;
    }
}

int TDERevedor::DecodeAudioPacket(const AVPacket* APacket) {
    const int ret = av::codec.avcodec_send_packet(FDecoding->FAudioCodec.get(), APacket);
    if (FDecoding->FAudioData.Undecodable(APacket->size, ret < 0)) {
        FailUndecodable("sound", FDecoding->FAudioData);
        return -1;
    }
    // A run of packets that fail is told once, with its length when it ends.
    if (ret < 0) {
        if (FDecoding->FAudioFailures++ == 0) Log(llError, "Error while decoding audio stream #%d", FDecoding->FAudioStreamIndex);
        return 0;
    }
    if (FDecoding->FAudioFailures > 1)
        Log(llWarning, "%d packets of audio stream #%d in a row could not be decoded", FDecoding->FAudioFailures,
            FDecoding->FAudioStreamIndex);
    FDecoding->FAudioFailures = 0;
    int size = 0;
    if (!ReceiveAudioFrames(size)) return -1;
    if (size == 0) return 0;
    PublishBlock(size, APacket->dts, APacket->pts);
    return 1;
}

int TDERevedor::DrainAudio() {
    if (FDecoding->FAudioFlushed) return 0;
    FDecoding->FAudioFlushed = true;
    av::codec.avcodec_send_packet(FDecoding->FAudioCodec.get(), nullptr);
    int size = 0;
    if (!ReceiveAudioFrames(size) || !FlushResampler(size)) return -1;
    if (size == 0) return 0;
    PublishBlock(size, AV_NOPTS_VALUE, AV_NOPTS_VALUE);
    return 1;
}

void TDERevedor::PublishBlock(int ASize, int64_t ADTS, int64_t APTS) {
    const int64_t previousEnd =
        FDecoding->FWaveInfo.Ready && FDecoding->FWaveInfo.PTS != AV_NOPTS_VALUE ? FDecoding->FWaveInfo.PTS + FDecoding->FWaveInfo.Duration : AV_NOPTS_VALUE;
    const int64_t ts = ADTS != AV_NOPTS_VALUE ? ADTS : APTS;
    FDecoding->FWaveInfo.PTS = ts != AV_NOPTS_VALUE ? StreamTimeToMicroseconds(ts, FDecoding->FAudioStreamIndex) : previousEnd;
    FDecoding->FWaveInfo.OriginalDTS = ADTS;
    FDecoding->FWaveInfo.OriginalPTS = APTS;
    FDecoding->FWaveInfo.StreamIndex = FDecoding->FAudioStreamIndex;
    FDecoding->FWaveInfo.Buffer = FDecoding->FAudioBuffer.data();
    FDecoding->FWaveInfo.Size = ASize;
    const double bytesPerSecond =
        static_cast<double>(FDecoding->FWaveInfo.BytesPerSample) * FDecoding->FDesireAudioSampleRate * FDecoding->FDesireAudioChannels;
    FDecoding->FWaveInfo.Duration = bytesPerSecond > 0 ? std::llround(ASize * 1000000.0 / bytesPerSecond) : 0;
    FDecoding->FWaveInfo.Ready = true;
    FDecoding->FRemainsAudioSize = ASize;
}

} // namespace vexmo
