#include "components/JoinTask.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "components/JoinNames.h"
#include "options/LibraryLog.h"
#include "options/OptionTokenizer.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

std::vector<std::string> OptionWords(const std::string& AOptions) {
    std::vector<std::string> words;
    std::unique_ptr<char[]> buffer;
    TokenizeOptionString(AOptions, buffer, [&](int argc, char** argv) {
        words.assign(argv, argv + argc);
        return 0;
    });
    return words;
}

// The value of the last of the options ANames (each also with a stream specifier of the
// kind AKind: "-ar:a", "-ar:a:0"); empty when none is given.
std::string LastOptionValue(const std::vector<std::string>& AWords, std::initializer_list<const char*> ANames,
                            char AKind) {
    std::string value;
    for (size_t i = 0; i + 1 < AWords.size(); ++i) {
        const std::string& word = AWords[i];
        for (const char* name : ANames) {
            const size_t length = std::strlen(name);
            if (word.compare(0, length, name) != 0) continue;
            if (word.size() == length || (word.size() > length + 1 && word[length] == ':' && word[length + 1] == AKind))
                value = AWords[i + 1];
        }
    }
    return value;
}

// A positive whole number of the text; 0 otherwise.
int PositiveNumber(const std::string& AText) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(AText.c_str(), &end, 10);
    return end != AText.c_str() && *end == '\0' && errno == 0 && value > 0 && value <= INT32_MAX
               ? static_cast<int>(value)
               : 0;
}

// The encoder of AKind ('v' or 'a') of AOutputOptions for AOutput; nullptr when the kind is
// left out, copied or no encoder is known.
const AVCodec* OutputEncoder(const std::string& AOutputOptions, const std::string& AOutput, char AKind) {
    const std::vector<std::string> words = OptionWords(AOutputOptions);
    const bool video = AKind == 'v';
    for (const std::string& word : words)
        if (word == (video ? "-vn" : "-an")) return nullptr;
    std::string name = LastOptionValue(words, {"-c", "-codec"}, AKind);
    const std::string own = LastOptionValue(words, {video ? "-vcodec" : "-acodec"}, AKind);
    if (!own.empty()) name = own;
    if (name == "copy") return nullptr;
    if (!name.empty()) return av::codec.avcodec_find_encoder_by_name(name.c_str());
    const std::string format = LastOptionValue(words, {"-f"}, '\0');
    const AVOutputFormat* muxer =
        av::format.av_guess_format(format.empty() ? nullptr : format.c_str(), AOutput.c_str(), nullptr);
    if (!muxer) return nullptr;
    const AVCodecID id = av::format.av_guess_codec(muxer, nullptr, AOutput.c_str(), nullptr,
                                                   video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
    return id == AV_CODEC_ID_NONE ? nullptr : av::codec.avcodec_find_encoder(id);
}

const AVCodec* OutputVideoEncoder(const std::string& AOutputOptions, const std::string& AOutput) {
    return OutputEncoder(AOutputOptions, AOutput, 'v');
}

// The encoder's sample format for sound of AFormat: AFormat when the encoder takes it, else
// its planar or interleaved twin, else the encoder's first.
AVSampleFormat EncoderSampleFormat(const AVCodec* AEncoder, AVSampleFormat AFormat) {
    const AVSampleFormat* formats = AEncoder->sample_fmts;
    if (!formats || *formats == AV_SAMPLE_FMT_NONE) return AFormat;
    const AVSampleFormat packed = av::util.av_get_packed_sample_fmt(AFormat);
    for (const AVSampleFormat* p = formats; *p != AV_SAMPLE_FMT_NONE; ++p)
        if (*p == AFormat) return AFormat;
    for (const AVSampleFormat* p = formats; *p != AV_SAMPLE_FMT_NONE; ++p)
        if (av::util.av_get_packed_sample_fmt(*p) == packed) return *p;
    return formats[0];
}

// Of AValues (ending with one whose AValueOf is 0; nullptr: any value goes), AValue or the
// nearest to it.
template <typename T, typename TValueOf>
int NearestListed(const T* AValues, int AValue, TValueOf AValueOf) {
    if (!AValues || AValue <= 0) return AValue;
    int best = 0;
    for (const T* p = AValues; AValueOf(*p) != 0; ++p) {
        const int value = AValueOf(*p);
        if (value == AValue) return AValue;
        if (best == 0 || std::abs(value - AValue) < std::abs(best - AValue)) best = value;
    }
    return best > 0 ? best : AValue;
}

// The pixel formats AEncoder takes// The pixel formats AEncoder takes, as the engine offers them to its pictures.
const AVPixelFormat* EncoderPixelFormats(const AVCodec* AEncoder) {
    // At the default strictness the engine gives the MJPEG encoder its full-range formats.
    static const AVPixelFormat MjpegFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                                 AV_PIX_FMT_NONE};
    return AEncoder->id == AV_CODEC_ID_MJPEG ? MjpegFormats : AEncoder->pix_fmts;
}

// The encoder's format for pictures of AFormat: AFormat itself when the encoder takes it,
// else the one of its formats that loses least of it; none when the encoder lists none.
AVPixelFormat NearestEncoderFormat(const AVCodec* AEncoder, AVPixelFormat AFormat) {
    const AVPixelFormat* formats = EncoderPixelFormats(AEncoder);
    if (!formats) return AV_PIX_FMT_NONE;
    const AVPixFmtDescriptor* desc = av::util.av_pix_fmt_desc_get(AFormat);
    const int alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) ? 1 : 0;
    AVPixelFormat best = AV_PIX_FMT_NONE;
    for (const AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == AFormat) return AFormat;
        best = av::util.av_find_best_pix_fmt_of_2(best, *p, AFormat, alpha, nullptr);
    }
    return best;
}

// The pixel format of the first file with pictures; none when no file has any.
AVPixelFormat FirstPixelFormat(const TCustomJoiner& AJoiner) {
    for (int i = 0; i < AJoiner.FileCount(); ++i)
        if (AJoiner.Files(i)->VideoStreamCount() > 0) return AJoiner.Files(i)->FirstVideoStreamInfo().PixFmt;
    return AV_PIX_FMT_NONE;
}

// Whether the encoder opens for pictures of AWidth x AHeight (its first pixel format, one
// thread).
bool EncoderTakesSize(const AVCodec* ACodec, int AWidth, int AHeight) {
    TCodecContextPtr ctx(av::codec.avcodec_alloc_context3(ACodec));
    if (!ctx) return true;
    ctx->width = AWidth;
    ctx->height = AHeight;
    ctx->pix_fmt = ACodec->pix_fmts ? ACodec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 25};
    ctx->framerate = {25, 1};
    ctx->thread_count = 1;
    return av::codec.avcodec_open2(ctx.get(), ACodec, nullptr) >= 0;
}

} // namespace

AVRational JoinedFrameRate(const TCustomJoiner& AJoiner) {
    for (int i = 0; i < AJoiner.FileCount(); ++i) {
        TDERevedor* decoder = AJoiner.Files(i);
        if (decoder->VideoStreamCount() > 0) {
            const AVRational rate = decoder->FirstVideoStreamInfo().FrameRate;
            if (rate.num > 0 && rate.den > 0) return rate;
            break;
        }
    }
    return AVRational{30, 1};
}

AVPixelFormat JoinedPixelFormat(const TCustomJoiner& AJoiner, const std::string& AOutputOptions,
                                const std::string& AOutput) {
    const AVCodec* encoder = OutputVideoEncoder(AOutputOptions, AOutput);
    if (!encoder) return AV_PIX_FMT_NONE;
    const std::string asked = LastOptionValue(OptionWords(AOutputOptions), {"-pix_fmt"}, 'v');
    const AVPixelFormat wanted = asked.empty() ? FirstPixelFormat(AJoiner) : av::util.av_get_pix_fmt(asked.c_str());
    if (wanted == AV_PIX_FMT_NONE) return AV_PIX_FMT_NONE;
    const AVPixelFormat format = NearestEncoderFormat(encoder, wanted);
    // Pictures of a device's memory are made by its uploads in the output's filters.
    const AVPixFmtDescriptor* desc = av::util.av_pix_fmt_desc_get(format);
    return desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL) ? format : AV_PIX_FMT_NONE;
}

void SetJoinedFormats(TCustomJoiner& AJoiner, const std::string& AOutputOptions, const std::string& AOutput) {
    AJoiner.SetDesireVideoFormat(JoinedPixelFormat(AJoiner, AOutputOptions, AOutput));
    const std::vector<std::string> words = OptionWords(AOutputOptions);
    const AVCodec* sound = OutputEncoder(AOutputOptions, AOutput, 'a');
    int rate = PositiveNumber(LastOptionValue(words, {"-ar"}, 'a'));
    int channels = PositiveNumber(LastOptionValue(words, {"-ac"}, 'a'));
    const bool rateOpen = rate == 0, channelsOpen = channels == 0;
    for (int i = 0; i < AJoiner.FileCount(); ++i) {
        TDERevedor* file = AJoiner.Files(i);
        if (file->AudioStreamCount() <= 0) continue;
        const TAudioStreamInfo info = file->FirstAudioStreamInfo();
        if (rateOpen) rate = std::max(rate, info.SampleRate);
        if (channelsOpen) channels = std::max(channels, info.Channels);
    }
    if (sound) {
        // The files' rate or channel count that the encoder does not take: the nearest it does.
        if (rateOpen) rate = NearestListed(sound->supported_samplerates, rate, [](int AValue) { return AValue; });
        if (channelsOpen)
            channels = NearestListed(sound->ch_layouts, channels,
                                     [](const AVChannelLayout& ALayout) { return ALayout.nb_channels; });
        const std::string asked = LastOptionValue(words, {"-sample_fmt"}, 'a');
        const AVSampleFormat wanted = asked.empty() ? AV_SAMPLE_FMT_S16 : av::util.av_get_sample_fmt(asked.c_str());
        if (wanted != AV_SAMPLE_FMT_NONE)
            AJoiner.SetDesireAudioSampleFormat(TCustomJoiner::CarriedSampleFormat(EncoderSampleFormat(sound, wanted)));
    }
    AJoiner.SetDesireAudioSampleRate(rate);
    AJoiner.SetDesireAudioChannels(channels);
}

std::string JoinSizeRefusal(TJoinPicture APicture, const std::string& AOutputOptions, const std::string& AOutput) {
    const int w = APicture.Width, h = APicture.Height;
    if (w <= 0 && h <= 0) return {};  // the joiner's own size
    const std::string size = FormatText("the picture size %dx%d", w, h);
    if (w <= 0 || h <= 0 ||
        av::util.av_image_check_size(static_cast<unsigned>(w), static_cast<unsigned>(h), 0, nullptr) < 0)
        return size + " is more than a picture can hold";
    const AVCodec* encoder = OutputVideoEncoder(AOutputOptions, AOutput);
    // Encoders of outside libraries (named "lib...") and of devices are not opened here.
    if (!encoder || encoder->wrapper_name || std::strncmp(encoder->name, "lib", 3) == 0 ||
        (encoder->capabilities & AV_CODEC_CAP_HARDWARE))
        return {};
    if (!EncoderTakesSize(encoder, w, h)) return size + " is not a size the video encoder " + encoder->name + " takes";
    return {};
}

std::string JoinTaskOptions(const TCustomJoiner& AJoiner, const TJoinSettings& ASettings, TJoinPicture APicture,
                            const std::string& AOutputOptions, bool AOverwrite, const std::string& AOutput) {
    std::string options = FormatText("-hide_banner %s -i %llu ", JoinedInputOptions,
                                     static_cast<unsigned long long>(AJoiner.Identity()));
    if (APicture.Width > 0) options += FormatText("-s %dx%d ", APicture.Width, APicture.Height);
    bool video = false;
    for (int i = 0; i < AJoiner.FileCount(); ++i) video = video || AJoiner.Files(i)->VideoStreamCount() > 0;
    const AVRational rate = ASettings.Rate.num > 0 ? ASettings.Rate : JoinedFrameRate(AJoiner);
    if (video && rate.num > 0 && rate.den > 0) options += FormatText("-filter:v fps=%d/%d ", rate.num, rate.den);
    options += AOutputOptions;
    if (AOverwrite) options += " -y";
    return options + " " + QuoteOptionValue(AOutput);
}

} // namespace vexmo
