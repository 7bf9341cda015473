// TDERevedor: audio decoding and resampling into packed blocks of the desired format.
#include <cmath>
#include <cstring>

#include "components/FFDecode.h"
#include "options/CmdUtils.h"

namespace vexmo {

namespace {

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

uint64_t LayoutMask(const AVChannelLayout& ALayout) {
    return ALayout.order == AV_CHANNEL_ORDER_NATIVE ? ALayout.u.mask : 0;
}

} // namespace

bool TDERevedor::FrameHasDesiredFormat(const AVFrame* AFrame, const AVChannelLayout& ALayout) const {
    AVChannelLayout desired{};
    av::util.av_channel_layout_default(&desired, FDesireAudioChannels);
    const bool same = av::util.av_channel_layout_compare(&ALayout, &desired) == 0 &&
                      ALayout.nb_channels == FDesireAudioChannels && AFrame->sample_rate == FDesireAudioSampleRate &&
                      AFrame->format == FDesireAudioSampleFormat;
    av::util.av_channel_layout_uninit(&desired);
    return same;
}

bool TDERevedor::PrepareResampler(const AVFrame* AFrame, const AVChannelLayout& AInLayout) {
    const auto inFormat = static_cast<AVSampleFormat>(AFrame->format);
    Log(llInfo, "need resample %d Hz %s %d channels to %d Hz %s %d channels", AFrame->sample_rate,
        SampleFormatName(inFormat), AInLayout.nb_channels, FDesireAudioSampleRate,
        SampleFormatName(FDesireAudioSampleFormat), FDesireAudioChannels);
    AVChannelLayout outLayout{};
    av::util.av_channel_layout_default(&outLayout, FDesireAudioChannels);
    SwrContext* swr = nullptr;
    int ret = av::swr.swr_alloc_set_opts2(&swr, &outLayout, FDesireAudioSampleFormat, FDesireAudioSampleRate,
                                          const_cast<AVChannelLayout*>(&AInLayout), inFormat, AFrame->sample_rate,
                                          0, nullptr);
    av::util.av_channel_layout_uninit(&outLayout);
    FAudioParam.swr_ctx.reset(swr);
    if (ret >= 0 && (FDesireAudioChannels <= 0 || FDesireAudioSampleRate <= 0)) ret = AVERROR(EINVAL);
    if (ret >= 0) ret = av::swr.swr_init(swr);
    if (ret < 0) {
        Log(llFatal, "swr_init() failed");
        SetLastError(llError, FormatText("Can not resample %d Hz %s %d channels to %d Hz %s %d channels",
                                              AFrame->sample_rate, SampleFormatName(inFormat), AInLayout.nb_channels,
                                              FDesireAudioSampleRate, SampleFormatName(FDesireAudioSampleFormat),
                                              FDesireAudioChannels));
        FAudioParam.swr_ctx.reset();
        return false;
    }
    return true;
}

bool TDERevedor::AppendAudio(int AOffset, const uint8_t* AData, int ABytes) {
    const size_t end = static_cast<size_t>(AOffset) + static_cast<size_t>(ABytes);
    if (FAudioBuffer.size() < end) FAudioBuffer.resize(end);
    if (ABytes > 0) std::memcpy(FAudioBuffer.data() + AOffset, AData, static_cast<size_t>(ABytes));
    return true;
}

bool TDERevedor::ResampleFrame(const AVFrame* AFrame, int AOffset, int& ABytes) {
    ABytes = 0;
    if (AFrame->sample_rate <= 0 || AFrame->nb_samples < 0) {
        SetLastError(llError, FormatText("Error while decoding audio stream #%d", FAudioStreamIndex));
        return false;
    }
    AVChannelLayout inLayout = InputLayout(AFrame);
    const auto inFormat = static_cast<AVSampleFormat>(AFrame->format);
    const bool changed = FAudioParam.freq != AFrame->sample_rate || FAudioParam.channels != inLayout.nb_channels ||
                         FAudioParam.channel_layout != LayoutMask(inLayout) || FAudioParam.fmt != inFormat ||
                         FAudioParam.st_idx != FAudioStreamIndex;
    if (changed) {
        if (FAudioParam.fmt != AV_SAMPLE_FMT_NONE)
            Log(llInfo, "Audio stream #%d frame changed from %d Hz %s %d channels to %d Hz %s %d channels",
                FAudioStreamIndex, FAudioParam.freq, SampleFormatName(FAudioParam.fmt), FAudioParam.channels,
                AFrame->sample_rate, SampleFormatName(inFormat), inLayout.nb_channels);
        CloseAudioResampler();
        FAudioParam.freq = AFrame->sample_rate;
        FAudioParam.channels = inLayout.nb_channels;
        FAudioParam.channel_layout = LayoutMask(inLayout);
        FAudioParam.fmt = inFormat;
        FAudioParam.st_idx = FAudioStreamIndex;
    }
    const int bytesPerSample = av::util.av_get_bytes_per_sample(FDesireAudioSampleFormat);
    bool ok = true;
    if (FrameHasDesiredFormat(AFrame, inLayout)) {
        ABytes = AFrame->nb_samples * FDesireAudioChannels * bytesPerSample;
        ok = AppendAudio(AOffset, AFrame->data[0], ABytes);
    } else if (FAudioParam.swr_ctx || PrepareResampler(AFrame, inLayout)) {
        const int capacity = static_cast<int>(static_cast<int64_t>(AFrame->nb_samples) * FDesireAudioSampleRate /
                                              AFrame->sample_rate) + 256;
        FResampledBuffer.resize(static_cast<size_t>(capacity) * FDesireAudioChannels * bytesPerSample);
        uint8_t* out = FResampledBuffer.data();
        const int samples = av::swr.swr_convert(FAudioParam.swr_ctx.get(), &out, capacity,
                                                const_cast<const uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
        if (samples < 0) {
            SetLastError(llError, "swr_convert() failed");
            ok = false;
        } else {
            if (samples == capacity) Log(llWarning, "warning: audio buffer is probably too small");
            ABytes = samples * FDesireAudioChannels * bytesPerSample;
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
    if (!FAudioParam.swr_ctx) return true;
    const int bytesPerSample = av::util.av_get_bytes_per_sample(FDesireAudioSampleFormat);
    const int capacity = av::swr.swr_get_out_samples(FAudioParam.swr_ctx.get(), 0) + 256;
    FResampledBuffer.resize(static_cast<size_t>(capacity) * FDesireAudioChannels * bytesPerSample);
    uint8_t* out = FResampledBuffer.data();
    const int samples = av::swr.swr_convert(FAudioParam.swr_ctx.get(), &out, capacity, nullptr, 0);
    if (samples < 0) {
        SetLastError(llError, "swr_convert() failed");
        return false;
    }
    const int bytes = samples * FDesireAudioChannels * bytesPerSample;
    AppendAudio(AOffset, out, bytes);
    AOffset += bytes;
    return true;
}

bool TDERevedor::ReceiveAudioFrames(int& AOffset) {
    AVFrame* frame = FAudioDecodedFrame.get();
    for (int count = 0;; ++count) {
        const int ret = av::codec.avcodec_receive_frame(FAudioCodec.get(), frame);
        if (ret == AVERROR(EAGAIN)) return true;
        if (ret == AVERROR_EOF) {
            Log(llVerbose, "audio stream #%d eof reached", FAudioStreamIndex);
            return true;
        }
        if (ret < 0) {
            Log(llError, "Error while decoding audio stream #%d", FAudioStreamIndex);
            return true;
        }
        if (count > 0) Log(llWarning, "Multiple frames in a packet from stream %d", FAudioStreamIndex);
        int bytes = 0;
        const bool ok = ResampleFrame(frame, AOffset, bytes);
        av::util.av_frame_unref(frame);
        if (!ok) return false;
        AOffset += bytes;
    }
}

int TDERevedor::DecodeAudioPacket(const AVPacket* APacket) {
    const int ret = av::codec.avcodec_send_packet(FAudioCodec.get(), APacket);
    if (FAudioData.Undecodable(APacket->size, ret < 0)) {
        FailUndecodable("sound", FAudioData);
        return -1;
    }
    // A run of packets that fail is told once, with its length when it ends.
    if (ret < 0) {
        if (FAudioFailures++ == 0) Log(llError, "Error while decoding audio stream #%d", FAudioStreamIndex);
        return 0;
    }
    if (FAudioFailures > 1)
        Log(llWarning, "%d packets of audio stream #%d in a row could not be decoded", FAudioFailures,
            FAudioStreamIndex);
    FAudioFailures = 0;
    int size = 0;
    if (!ReceiveAudioFrames(size)) return -1;
    if (size == 0) return 0;
    PublishBlock(size, APacket->dts, APacket->pts);
    return 1;
}

int TDERevedor::DrainAudio() {
    if (FAudioFlushed) return 0;
    FAudioFlushed = true;
    av::codec.avcodec_send_packet(FAudioCodec.get(), nullptr);
    int size = 0;
    if (!ReceiveAudioFrames(size) || !FlushResampler(size)) return -1;
    if (size == 0) return 0;
    PublishBlock(size, AV_NOPTS_VALUE, AV_NOPTS_VALUE);
    return 1;
}

void TDERevedor::PublishBlock(int ASize, int64_t ADTS, int64_t APTS) {
    const int64_t previousEnd =
        FWaveInfo.Ready && FWaveInfo.PTS != AV_NOPTS_VALUE ? FWaveInfo.PTS + FWaveInfo.Duration : AV_NOPTS_VALUE;
    const int64_t ts = ADTS != AV_NOPTS_VALUE ? ADTS : APTS;
    FWaveInfo.PTS = ts != AV_NOPTS_VALUE ? StreamTimeToMicroseconds(ts, FAudioStreamIndex) : previousEnd;
    FWaveInfo.OriginalDTS = ADTS;
    FWaveInfo.OriginalPTS = APTS;
    FWaveInfo.StreamIndex = FAudioStreamIndex;
    FWaveInfo.Buffer = FAudioBuffer.data();
    FWaveInfo.Size = ASize;
    const double bytesPerSecond =
        static_cast<double>(FWaveInfo.BytesPerSample) * FDesireAudioSampleRate * FDesireAudioChannels;
    FWaveInfo.Duration = bytesPerSecond > 0 ? std::llround(ASize * 1000000.0 / bytesPerSecond) : 0;
    FWaveInfo.Ready = true;
    FRemainsAudioSize = ASize;
}

} // namespace vexmo
