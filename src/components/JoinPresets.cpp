#include "components/JoinPresets.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <array>
#include <filesystem>

#include "components/FFJoin.h"
#include "components/JoinerRotation.h"
#include "runtime/LibEntries.h"
#include "options/LibraryLog.h"

namespace vexmo {

namespace {

// An encoder's own constant-quality scale: the option that sets it, its range (lower is
// better on all of them) and the value a preset uses for "near visually lossless".
struct TQualityScale {
    const char* Encoder;
    const char* Option;
    int Lowest, Highest;
    int Default;
    const char* Extra;  // options the scale needs besides its own
};

constexpr TQualityScale QualityScales[] = {
    {"libx264", "-crf", 0, 51, 18, ""},
    {"libx265", "-crf", 0, 51, 22, ""},
    {"libvpx-vp9", "-crf", 0, 63, 31, "-b:v 0"},
    {"libsvtav1", "-crf", 1, 63, 30, ""},
    {"libaom-av1", "-crf", 0, 63, 30, "-b:v 0"},
    {"mpeg4", "-q:v", 1, 31, 3, ""},
    {"mjpeg", "-q:v", 1, 31, 3, ""},
    {"mpeg2video", "-q:v", 1, 31, 3, ""},
};

const TQualityScale* QualityScaleOf(const std::string& AEncoder) {
    for (const TQualityScale& scale : QualityScales)
        if (AEncoder == scale.Encoder) return &scale;
    return nullptr;
}

TJoinSettings Preset(const char* AName, const char* APurpose, TJoinSizeRule ARule, int AHeight,
                     const char* AVideo, int AQuality, const char* AAudio, const char* AAudioBitrate, int ASampleRate,
                     const char* AExtension) {
    TJoinSettings s;
    s.Preset = AName;
    s.Purpose = APurpose;
    s.SizeRule = ARule;
    s.Height = AHeight;
    s.VideoCodec = AVideo;
    s.Quality = AQuality;
    s.AudioCodec = AAudio;
    s.AudioBitrate = AAudioBitrate;
    s.SampleRate = ASampleRate;
    s.Extension = AExtension;
    return s;
}

std::vector<TJoinSettings> MakePresets() {
    using R = TJoinSizeRule;
    TJoinSettings classic = Preset("classic", "the window's job: small files that any player reads", R::Fixed, 240,
                                   "mpeg4", -1, "aac", "128k", 44100, "mp4");
    classic.Width = 320;
    classic.VideoBitrate = "320k";
    TJoinSettings copy;
    copy.Preset = "copy";
    copy.Purpose = "the files' own packets, nothing re-encoded (as --mode copy)";
    copy.Copy = true;
    return {
        classic,
        Preset("same", "the first file's size and rate, near visually lossless", R::First, 0, "libx264", 18, "aac",
               "192k", 0, "mp4"),
        Preset("720p", "720 lines, the first file's aspect", R::Height, 720, "libx264", 20, "aac", "160k", 0, "mp4"),
        Preset("1080p", "1080 lines, the first file's aspect", R::Height, 1080, "libx264", 20, "aac", "192k", 0,
               "mp4"),
        Preset("hevc", "the first file's size in H.265: about half the size of H.264", R::First, 0, "libx265", 22,
               "aac", "192k", 0, "mp4"),
        Preset("webm", "the first file's size in VP9 and Opus, for the web", R::First, 0, "libvpx-vp9", 31,
               "libopus", "128k", 48000, "webm"),
        Preset("av1", "the first file's size in AV1 (SVT-AV1) and Opus", R::First, 0, "libsvtav1", 30, "libopus",
               "128k", 48000, "mkv"),
        copy,
    };
}

int Even(double AValue) { return std::max(2, static_cast<int>(AValue / 2 + 0.5) * 2); }

// Opus runs at 48, 24, 16, 12 or 8 kHz; the others take the joined rate.
int SampleRateFor(const std::string& AAudioCodec, int ARate) {
    if (AAudioCodec == "libopus" || AAudioCodec == "opus") return 48000;
    return ARate;
}

std::string SizeText(const TJoinSettings& ASettings) {
    switch (ASettings.SizeRule) {
        case TJoinSizeRule::Fixed: return FormatText("%dx%d", ASettings.Width, ASettings.Height);
        case TJoinSizeRule::First: return "the first file's size";
        case TJoinSizeRule::Height: return FormatText("%d lines, the first file's aspect", ASettings.Height);
    }
    return "";
}

std::string VideoText(const TJoinSettings& ASettings) {
    std::string text = ASettings.VideoCodec;
    if (ASettings.Quality >= 0) {
        const TQualityScale* scale = QualityScaleOf(ASettings.VideoCodec);
        text += FormatText(" quality %d", ASettings.Quality);
        if (scale) text += FormatText(" (%s, %d-%d)", scale->Option, scale->Lowest, scale->Highest);
    } else if (!ASettings.VideoBitrate.empty()) {
        text += " " + ASettings.VideoBitrate + "b/s";
    }
    return text;
}

std::string AudioText(const TJoinSettings& ASettings) {
    if (ASettings.AudioCodec.empty()) return "none (the container holds no sound)";
    std::string text = ASettings.AudioCodec;
    if (!ASettings.AudioBitrate.empty()) text += " " + ASettings.AudioBitrate + "b/s";
    text += ASettings.SampleRate > 0 ? FormatText(" %d Hz", ASettings.SampleRate) : " at the joined rate";
    return text;
}

std::string OutputExtension(const std::string& AOutput) {
    std::string extension = std::filesystem::path(AOutput).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// Containers the format library's answers do not fit: it says "unknown" for most codecs
// (ogg), or yes for codecs that are not read back from them (AAC in wav).  The encoders
// each is written with, in order of preference; none: it holds nothing of that kind.
struct TContainerCodecs {
    const char* Muxer;
    std::array<const char*, 3> Video, Audio;
};

constexpr TContainerCodecs ContainerCodecs[] = {
    {"wav", {}, {"pcm_s16le"}},
    {"aiff", {}, {"pcm_s16be"}},
    {"flac", {}, {"flac"}},
    {"mp3", {}, {"libmp3lame"}},
    {"ogg", {"libtheora"}, {"libvorbis", "libopus", "flac"}},
    {"oga", {}, {"libvorbis", "libopus", "flac"}},
    {"opus", {}, {"libopus"}},
    {"gif", {"gif"}, {}},
    // Bare picture streams: their muxers write whatever packets they get.
    {"hevc", {"libx265"}, {}},
    {"h264", {"libx264"}, {}},
    {"mjpeg", {"mjpeg"}, {}},
    {"obu", {"libsvtav1", "libaom-av1"}, {}},
};

const TContainerCodecs* ContainerCodecsOf(const AVOutputFormat* AFormat) {
    if (!AFormat) return nullptr;
    for (const TContainerCodecs& container : ContainerCodecs)
        if (std::strcmp(AFormat->name, container.Muxer) == 0) return &container;
    return nullptr;
}

const TContainerCodecs* ContainerCodecsOf(const std::string& AOutput) {
    return ContainerCodecsOf(av::format.av_guess_format(nullptr, AOutput.c_str(), nullptr));
}

bool ListsNone(const std::array<const char*, 3>& AEncoders) { return !AEncoders[0]; }

// Whether one of AEncoders makes what AEncoder makes.
bool Listed(const std::array<const char*, 3>& AEncoders, const AVCodec* AEncoder) {
    if (!AEncoder) return false;
    for (const char* name : AEncoders) {
        const AVCodec* listed = name ? av::codec.avcodec_find_encoder_by_name(name) : nullptr;
        if (listed && listed->id == AEncoder->id) return true;
    }
    return false;
}

// The first of AEncoders the libraries have; the first named when they have none, so
// that the refusal names it.
std::string FirstPresent(const std::array<const char*, 3>& AEncoders) {
    for (const char* name : AEncoders)
        if (name && av::codec.avcodec_find_encoder_by_name(name)) return name;
    return AEncoders[0];
}

std::string ListText(const std::array<const char*, 3>& AEncoders) {
    std::string text;
    for (const char* name : AEncoders)
        if (name) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

// A container of one picture stream and no sound (y4m, apng, ...).
bool PictureStreamOnly(const AVOutputFormat* AFormat) {
    return AFormat->audio_codec == AV_CODEC_ID_NONE && AFormat->video_codec != AV_CODEC_ID_NONE;
}

// Whether AFormat can hold what AEncoder makes; negative answers of the library ("it
// does not say") are taken as yes, its muxer decides when it starts, but for a container
// of one picture stream, which holds its own picture codec only.
bool Holds(const AVOutputFormat* AFormat, const AVCodec* AEncoder) {
    if (const TContainerCodecs* container = ContainerCodecsOf(AFormat))
        return Listed(AEncoder->type == AVMEDIA_TYPE_VIDEO ? container->Video : container->Audio, AEncoder);
    const int answer = av::format.avformat_query_codec(AFormat, AEncoder->id, FF_COMPLIANCE_NORMAL);
    if (answer < 0 && PictureStreamOnly(AFormat))
        return AEncoder->type == AVMEDIA_TYPE_VIDEO && AEncoder->id == AFormat->video_codec;
    return answer != 0;
}

// What AFormat takes of AEncoder's kind, for a refusal: "" when the library decides.
std::string TakesText(const AVOutputFormat* AFormat, const AVCodec* AEncoder) {
    const TContainerCodecs* container = ContainerCodecsOf(AFormat);
    if (!container) return "";
    const auto& listed = AEncoder->type == AVMEDIA_TYPE_VIDEO ? container->Video : container->Audio;
    return ListsNone(listed) ? "" : " (it takes " + ListText(listed) + ")";
}

// Why AFormat cannot take the settings' encoders, "" when it can.
std::string ContainerRefusal(const TJoinSettings& ASettings, const AVOutputFormat* AFormat, bool AVideo,
                             bool AAudio) {
    if (AVideo) {
        const AVCodec* video = av::codec.avcodec_find_encoder_by_name(ASettings.VideoCodec.c_str());
        if (video && !Holds(AFormat, video))
            return FormatText("%s video", av::codec.avcodec_get_name(video->id)) + TakesText(AFormat, video);
    }
    if (AAudio) {
        const AVCodec* audio = av::codec.avcodec_find_encoder_by_name(ASettings.AudioCodec.c_str());
        if (audio && !Holds(AFormat, audio))
            return FormatText("%s sound", av::codec.avcodec_get_name(audio->id)) + TakesText(AFormat, audio);
    }
    return "";
}

bool HasEncoders(const TJoinSettings& ASettings) {
    return av::codec.avcodec_find_encoder_by_name(ASettings.VideoCodec.c_str()) &&
           av::codec.avcodec_find_encoder_by_name(ASettings.AudioCodec.c_str());
}

// The first encoding preset whose codecs AFormat holds and the libraries have.
std::string FittingPreset(const AVOutputFormat* AFormat, bool AVideo, bool AAudio) {
    for (const TJoinSettings& preset : JoinPresets())
        if (!preset.Copy && HasEncoders(preset) && ContainerRefusal(preset, AFormat, AVideo, AAudio).empty())
            return preset.Preset;
    return "";
}

} // namespace

const std::vector<TJoinSettings>& JoinPresets() {
    static const std::vector<TJoinSettings> presets = MakePresets();
    return presets;
}

bool FindJoinPreset(const std::string& AName, TJoinSettings& ASettings) {
    for (const TJoinSettings& preset : JoinPresets())
        if (preset.Preset == AName) {
            ASettings = preset;
            return true;
        }
    return false;
}

std::string JoinPresetsText() {
    std::string text = "Output presets of vexmo join (--preset NAME):\n";
    for (const TJoinSettings& p : JoinPresets()) {
        text += FormatText("  %-8s %s\n", p.Preset.c_str(), p.Purpose.c_str());
        if (p.Copy) continue;
        text += FormatText("           picture: %s at the first file's rate, %s\n", SizeText(p).c_str(),
                           VideoText(p).c_str());
        text += FormatText("           sound: %s; container .%s\n", AudioText(p).c_str(), p.Extension.c_str());
    }
    text += "\nShorthands that change the preset's settings: --size WxH|first, --fps N|first,\n"
            "--video-codec NAME, --quality N, --audio-codec NAME, --audio-bitrate N.\n"
            "--quality is the encoder's own constant-quality scale, lower is better:\n";
    for (const TQualityScale& scale : QualityScales)
        text += FormatText("  %-11s %s %d-%d (the presets' near visually lossless: %d)\n", scale.Encoder, scale.Option,
                           scale.Lowest, scale.Highest, scale.Default);
    text += "The container follows the output's extension; without -o the preset's is used.\n";
    return text;
}

namespace {

// AText as a whole number that fits an int, every character a digit: a number beyond an
// int must not wrap to a small one.
bool ReadWholeNumber(const std::string& AText, int& AValue) {
    const char* const end = AText.data() + AText.size();
    const auto [stop, error] = std::from_chars(AText.data(), end, AValue);
    return !AText.empty() && AText[0] != '-' && error == std::errc() && stop == end;
}

} // namespace

constexpr int MaxJoinSide = 16384;

std::string SetJoinSize(TJoinSettings& ASettings, const std::string& AValue) {
    if (AValue == "first") {
        ASettings.SizeRule = TJoinSizeRule::First;
        return "";
    }
    int w = 0, h = 0;
    const size_t x = AValue.find('x');
    if (x == std::string::npos || !ReadWholeNumber(AValue.substr(0, x), w) ||
        !ReadWholeNumber(AValue.substr(x + 1), h) || w <= 0 || h <= 0)
        return "invalid size '" + AValue + "', it should be WIDTHxHEIGHT or first";
    if (w > MaxJoinSide || h > MaxJoinSide)
        return FormatText("invalid size '%s': a side is at most %d", AValue.c_str(), MaxJoinSide);
    ASettings.SizeRule = TJoinSizeRule::Fixed;
    ASettings.Width = w;
    ASettings.Height = h;
    return "";
}

std::string SetJoinRate(TJoinSettings& ASettings, const std::string& AValue) {
    if (AValue == "first") {
        ASettings.Rate = {0, 1};
        return "";
    }
    int num = 0, den = 1;
    char rest = 0;
    const int read = std::sscanf(AValue.c_str(), "%d/%d%c", &num, &den, &rest);
    if ((read != 1 && read != 2) || num <= 0 || den <= 0 || num / den > 1000 ||
        (read == 1 && AValue.find_first_not_of("0123456789") != std::string::npos))
        return "invalid frame rate '" + AValue + "', it should be a number of frames per second, N/M or first";
    ASettings.Rate = {num, den};
    return "";
}

std::string SetJoinVideoCodec(TJoinSettings& ASettings, const std::string& AValue) {
    if (AValue.empty()) return "the video codec name is empty";
    if (ASettings.Quality >= 0) {
        // The preset's quality on the new encoder's own scale.
        const TQualityScale* scale = QualityScaleOf(AValue);
        ASettings.Quality = scale ? scale->Default : -1;
    }
    ASettings.VideoCodec = AValue;
    ASettings.VideoCodecChosen = true;
    return "";
}

std::string SetJoinQuality(TJoinSettings& ASettings, const std::string& AValue) {
    const TQualityScale* scale = QualityScaleOf(ASettings.VideoCodec);
    if (!scale) return "--quality: the encoder " + ASettings.VideoCodec + " has no constant-quality scale known here";
    int value = -1;
    char rest = 0;
    if (std::sscanf(AValue.c_str(), "%d%c", &value, &rest) != 1 || value < scale->Lowest || value > scale->Highest)
        return FormatText("invalid quality '%s': %s takes %s %d-%d", AValue.c_str(), scale->Encoder, scale->Option,
                          scale->Lowest, scale->Highest);
    ASettings.Quality = value;
    ASettings.VideoBitrate.clear();
    return "";
}

std::string SetJoinAudioCodec(TJoinSettings& ASettings, const std::string& AValue) {
    if (AValue.empty()) return "the audio codec name is empty";
    ASettings.AudioCodec = AValue;
    ASettings.AudioCodecChosen = true;
    ASettings.SampleRate = SampleRateFor(AValue, ASettings.Preset == "classic" ? 44100 : 0);
    return "";
}

std::string SetJoinAudioBitrate(TJoinSettings& ASettings, const std::string& AValue) {
    const size_t digits = AValue.find_first_not_of("0123456789");
    const std::string unit = digits == std::string::npos ? "" : AValue.substr(digits);
    if (digits == 0 || AValue.empty() || !(unit.empty() || unit == "k" || unit == "K"))
        return "invalid audio bit rate '" + AValue + "', it should be bits per second or N k";
    ASettings.AudioBitrate = AValue;
    return "";
}

TJoinPicture JoinedPictureSize(const TJoinSettings& ASettings, int AFirstWidth, int AFirstHeight) {
    switch (ASettings.SizeRule) {
        case TJoinSizeRule::Fixed: return {ASettings.Width, ASettings.Height};
        case TJoinSizeRule::First:
            if (AFirstWidth <= 0 || AFirstHeight <= 0) return {};
            return {Even(AFirstWidth), Even(AFirstHeight)};
        case TJoinSizeRule::Height:
            if (AFirstWidth <= 0 || AFirstHeight <= 0) return {};
            return {Even(static_cast<double>(AFirstWidth) * ASettings.Height / AFirstHeight), ASettings.Height};
    }
    return {};
}

TJoinPicture FirstPictureSize(const TCustomJoiner& AJoiner) {
    for (int i = 0; i < AJoiner.FileCount(); ++i) {
        TDERevedor* decoder = AJoiner.Files(i);
        if (decoder->VideoStreamCount() <= 0) continue;
        const TVideoStreamInfo info = decoder->FirstVideoStreamInfo();
        // The size the pictures are shown at.
        if (JoinRotationOf(*decoder).Swaps()) return {info.Height, info.Width};
        return {info.Width, info.Height};
    }
    return {};
}

namespace {

// Whether AEncoder takes 4:2:0 pictures (gif takes palettes only).
bool TakesYuv420(const std::string& AEncoder) {
    const AVCodec* encoder = av::codec.avcodec_find_encoder_by_name(AEncoder.c_str());
    if (!encoder || !encoder->pix_fmts) return true;
    for (const AVPixelFormat* format = encoder->pix_fmts; *format != AV_PIX_FMT_NONE; ++format)
        if (*format == AV_PIX_FMT_YUV420P) return true;
    return false;
}

bool Lossless(const std::string& AEncoder) { return AEncoder == "flac" || AEncoder.rfind("pcm_", 0) == 0; }

} // namespace

std::string JoinOutputOptions(const TJoinSettings& ASettings, bool ASoundOnly) {
    std::string options;
    if (ASoundOnly) {
        options = "-vn";
    } else {
        options = "-c:v " + ASettings.VideoCodec;
        const TQualityScale* scale = QualityScaleOf(ASettings.VideoCodec);
        if (ASettings.Quality >= 0 && scale) {
            options += FormatText(" %s %d", scale->Option, ASettings.Quality);
            if (*scale->Extra) options += std::string(" ") + scale->Extra;
        } else if (!ASettings.VideoBitrate.empty()) {
            options += " -b:v " + ASettings.VideoBitrate;
        }
        // The players' common ground; the classic job keeps the first file's format.
        if (ASettings.Preset != "classic" && TakesYuv420(ASettings.VideoCodec)) options += " -pix_fmt yuv420p";
        // Apple's players take H.265 in mp4 only under this tag.
        if (ASettings.VideoCodec == "libx265") options += " -tag:v hvc1";
    }
    if (ASettings.AudioCodec.empty()) return options + " -an";
    options += " -c:a " + ASettings.AudioCodec;
    if (!ASettings.AudioBitrate.empty()) options += " -b:a " + ASettings.AudioBitrate;
    if (ASettings.SampleRate > 0) options += FormatText(" -ar %d", ASettings.SampleRate);
    return options;
}

bool SoundOnlyOutput(const std::string& AOutput) {
    const std::string extension = OutputExtension(AOutput);
    if (extension == "m4a" || extension == "m4b") return true;
    const AVOutputFormat* format = av::format.av_guess_format(nullptr, AOutput.c_str(), nullptr);
    // mp3 and flac name a picture codec for cover art, which is no picture stream of a join.
    if (const TContainerCodecs* container = ContainerCodecsOf(format)) return ListsNone(container->Video);
    return format && format->video_codec == AV_CODEC_ID_NONE;
}

namespace {

// The settings without sound, and the note that says so.
std::vector<std::string> LeaveSoundOut(TJoinSettings& ASettings, const char* AMuxer) {
    ASettings.AudioCodec.clear();
    ASettings.AudioBitrate.clear();
    ASettings.SampleRate = 0;
    return {std::string("the ") + AMuxer + " container holds no sound: the files' sound is left out"};
}

} // namespace

std::vector<std::string> FitJoinCodecs(TJoinSettings& ASettings, const std::string& AOutput) {
    if (ASettings.Copy) return {};
    const TContainerCodecs* container = ContainerCodecsOf(AOutput);
    if (!container) {
        const AVOutputFormat* format = av::format.av_guess_format(nullptr, AOutput.c_str(), nullptr);
        if (ASettings.AudioCodecChosen || !format || !PictureStreamOnly(format)) return {};
        return LeaveSoundOut(ASettings, format->name);
    }
    std::vector<std::string> notes;
    const AVCodec* video = av::codec.avcodec_find_encoder_by_name(ASettings.VideoCodec.c_str());
    if (!ASettings.VideoCodecChosen && !ListsNone(container->Video) && !Listed(container->Video, video)) {
        ASettings.VideoCodec = FirstPresent(container->Video);
        const TQualityScale* scale = QualityScaleOf(ASettings.VideoCodec);
        if (ASettings.Quality >= 0) ASettings.Quality = scale ? scale->Default : -1;
    }
    if (ASettings.AudioCodecChosen) return notes;
    if (ListsNone(container->Audio)) return LeaveSoundOut(ASettings, container->Muxer);
    if (Listed(container->Audio, av::codec.avcodec_find_encoder_by_name(ASettings.AudioCodec.c_str()))) return notes;
    ASettings.AudioCodec = FirstPresent(container->Audio);
    if (Lossless(ASettings.AudioCodec)) ASettings.AudioBitrate.clear();
    ASettings.SampleRate = SampleRateFor(ASettings.AudioCodec, ASettings.SampleRate);
    return notes;
}

std::string JoinOutputRefusal(const TJoinSettings& ASettings, const std::string& AOutput, bool AVideo, bool AAudio) {
    const bool soundOnly = SoundOnlyOutput(AOutput);
    for (const std::string* encoder : {&ASettings.VideoCodec, &ASettings.AudioCodec}) {
        if (encoder == &ASettings.VideoCodec && (soundOnly || !AVideo)) continue;
        if (encoder->empty()) continue;
        if (!av::codec.avcodec_find_encoder_by_name(encoder->c_str()))
            return "the encoder " + *encoder + " is not in the installed media libraries" +
                   (ASettings.Preset.empty() ? "" : " (preset \"" + ASettings.Preset + "\")") +
                   "; vexmo convert -encoders lists those there are";
    }
    const AVOutputFormat* format = av::format.av_guess_format(nullptr, AOutput.c_str(), nullptr);
    if (!format) return AOutput + ": no container is known for this name";
    const std::string held = ContainerRefusal(ASettings, format, AVideo && !soundOnly, AAudio);
    if (held.empty()) return "";
    const std::string fits = FittingPreset(format, AVideo && !soundOnly, AAudio);
    return AOutput + ": the " + format->name + " container cannot hold " + held +
           (fits.empty() ? "" : "; the preset \"" + fits + "\" fits it");
}

std::string JoinChaptersRefusal(const TCustomJoiner& AJoiner, const std::string& AOutput) {
    for (int i = 0; i < AJoiner.FileCount(); ++i)
        if (AJoiner.Files(i)->FileStreamInfo().Duration <= 0)
            return "--chapters: " + AJoiner.Files(i)->FileName() +
                   ": its duration is unknown, so where the next file starts cannot be marked";
    const AVOutputFormat* format = av::format.av_guess_format(nullptr, AOutput.c_str(), nullptr);
    if (!format) return AOutput + ": no container is known for this name";
    for (const char* holds : {"mp4", "mov", "matroska"})
        if (std::string(format->name) == holds) return "";
    return AOutput + ": the " + format->name + " container holds no chapters; --chapters needs .mp4, .mov or .mkv";
}

std::vector<std::string> JoinSettingsLines(const TJoinSettings& ASettings, TJoinPicture APicture,
                                           AVRational AJoinedRate, bool ASoundOnly) {
    std::vector<std::string> lines;
    lines.push_back("preset: " + ASettings.Preset + " (" + ASettings.Purpose + ")");
    if (ASoundOnly) {
        lines.push_back("picture: none (the container holds sound only)");
    } else {
        const AVRational rate = ASettings.Rate.num > 0 ? ASettings.Rate : AJoinedRate;
        std::string picture = FormatText("picture: %dx%d", APicture.Width, APicture.Height);
        if (ASettings.SizeRule != TJoinSizeRule::Fixed) picture += " (" + SizeText(ASettings) + ")";
        if (rate.num > 0 && rate.den > 0) picture += FormatText(" at %.4g fps", av_q2d(rate));
        lines.push_back(picture + ", " + VideoText(ASettings));
    }
    lines.push_back("sound: " + AudioText(ASettings));
    return lines;
}

} // namespace vexmo
