// TCustomDecoder: the description of the open file, its programs and streams.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "components/DecoderState.h"
#include "components/FFDecode.h"
#include "engine/DisplayRotation.h"
#include "options/CmdUtils.h"
#include "runtime/SizeTimeUtils.h"
#include "runtime/TextUtils.h"

namespace vexmo {

namespace {

// Describes an open media file in two ways: as info structures for the file and its single
// streams, and as one readable report. The structure getters look up a stream with StreamOfType
// and share FillCommon and FillTimes, leaving default values when there is no such stream.
// FileInfoText builds the report through TInfoWriter, which walks the chapters, tags, programs and
// streams of the format context and collects lines in call order. Tag values in the file
// information and the report go through MetadataText, which picks the character conversion.
std::string Latin1ToUtf8(const char* AText) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(AText); *p; ++p) {
        if (*p < 0x80) {
            out += static_cast<char>(*p);
        } else {
            // Code points 0x80 to 0xFF need two bytes: 0xE9 becomes 0xC3 0xA9, its upper two bits
            // in the first and its lower six in the second.
            out += static_cast<char>(0xC0 | (*p >> 6));
            out += static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    return out;
}

// The whole text as a decimal number, else 0.
int32_t NumberOrZero(const std::string& AText) {
    if (AText.empty()) return 0;
    char* end = nullptr;
    const long v = std::strtol(AText.c_str(), &end, 10);
    // Parsing must reach the end of the text, so "7" gives 7 but "7/12" stops at the slash and
    // gives 0.
    return *end == '\0' ? static_cast<int32_t>(v) : 0;
}

// AV_NOPTS_VALUE is a marker, not a time, and must pass unscaled. Otherwise 90000 in a time base
// of 1/90000 becomes 1000000.
int64_t ToMicroseconds(int64_t AValue, AVRational ATimeBase) {
    return AValue == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av::util.av_rescale_q(AValue, ATimeBase, AV_TIME_BASE_Q);
}

std::string LanguageOf(const AVStream* AStream) {
    const AVDictionaryEntry* e = av::util.av_dict_get(AStream->metadata, "language", nullptr, 0);
    return e ? e->value : "";
}

// A rate as ", 25 fps", ", 29.97 fps" or, for whole thousands, ", 90k tbn".
std::string RateText(double AValue, const char* AUnit) {
    // Working in hundredths decides the form: 23.976 rounds to 2398 and prints as 23.98, 25 gives
    // 2500 and prints without decimals, and 90000 gives 9000000, a multiple of 100000, and prints
    // as 90k.
    const int64_t hundredths = std::llround(AValue * 100);
    if (hundredths % 100) return FormatText(", %3.2f %s", AValue, AUnit);
    if (hundredths % (100 * 1000)) return FormatText(", %1.0f %s", AValue, AUnit);
    return FormatText(", %1.0fk %s", AValue / 1000, AUnit);
}

// Pairs one disposition bit with the text that is added to a stream's line when the bit is set.
struct TDispositionMark {
    int Flag;
    const char* Text;
};

// A stream can have several of these bits; the texts appear in the order of this table.
constexpr TDispositionMark DispositionMarks[] = {
    {AV_DISPOSITION_DEFAULT, " (default)"},
    {AV_DISPOSITION_DUB, " (dub)"},
    {AV_DISPOSITION_ORIGINAL, " (original)"},
    {AV_DISPOSITION_COMMENT, " (comment)"},
    {AV_DISPOSITION_LYRICS, " (lyrics)"},
    {AV_DISPOSITION_KARAOKE, " (karaoke)"},
    {AV_DISPOSITION_FORCED, " (forced)"},
    {AV_DISPOSITION_HEARING_IMPAIRED, " (hearing impaired)"},
    {AV_DISPOSITION_VISUAL_IMPAIRED, " (visual impaired)"},
    {AV_DISPOSITION_CLEAN_EFFECTS, " (clean effects)"},
    {AV_DISPOSITION_ATTACHED_PIC, " (attached pic)"},
    {AV_DISPOSITION_TIMED_THUMBNAILS, " (timed thumbnails)"},
    {AV_DISPOSITION_CAPTIONS, " (captions)"},
    {AV_DISPOSITION_DESCRIPTIONS, " (descriptions)"},
    {AV_DISPOSITION_METADATA, " (metadata)"},
    {AV_DISPOSITION_DEPENDENT, " (dependent)"},
    {AV_DISPOSITION_STILL_IMAGE, " (still image)"},
};

std::string DurationText(int64_t ADuration) {
    if (ADuration == AV_NOPTS_VALUE || ADuration < 0) return "N/A";
    // Rounding comes before the split so that a carry reaches the larger units: 59996000 becomes
    // 60001000 and prints as 00:01:00.00, not with 60 seconds.
    const int64_t d = ADuration + 5000;  // rounded to hundredths
    const int64_t secs = d / AV_TIME_BASE;
    return FormatText("%02d:%02d:%02d.%02d", static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                      static_cast<int>(secs % 60), static_cast<int>(100 * (d % AV_TIME_BASE) / AV_TIME_BASE));
}

std::string StartText(int64_t AStart) {
    if (AStart == AV_NOPTS_VALUE) return "N/A";
    // The sign is kept apart because the whole seconds can be zero: -500000 prints as -0.500000.
    const char* sign = AStart < 0 ? "-" : "";
    const int64_t a = std::llabs(AStart);
    return FormatText("%s%d.%06d", sign, static_cast<int>(a / AV_TIME_BASE), static_cast<int>(a % AV_TIME_BASE));
}

} // namespace

std::string TCustomDecoder::MetadataText(const char* AValue) const {
    if (!AValue) return "";
    return FState->FUTF8Metadata ? Utf8ToDisplayString(AValue) : Latin1ToUtf8(AValue);
}

std::string TCustomDecoder::FileName() const {
    return FState->FFileHandle && FState->FFileHandle->url ? FState->FFileHandle->url : "";
}

std::string TCustomDecoder::FormatName() {
    if (!CheckFileLoaded()) return "";
    return FState->FFileHandle->iformat && FState->FFileHandle->iformat->name ? FState->FFileHandle->iformat->name : "";
}

std::string TCustomDecoder::FormatLongName() {
    if (!CheckFileLoaded()) return "";
    return FState->FFileHandle->iformat && FState->FFileHandle->iformat->long_name ? FState->FFileHandle->iformat->long_name : "";
}

namespace {

// µs from the file's start to the end of its longest picture or sound stream, or -1.  A
// stream without a duration of its own but with a frame count (the sound of an AVI file,
// counted in samples) ends after that many frames of its time base; the file's own
// duration can be the length of its pictures alone.
int64_t LongestStream(const AVFormatContext* AContext) {
    int64_t longest = AContext->duration == AV_NOPTS_VALUE ? -1 : AContext->duration;
    const int64_t fileStart = AContext->start_time == AV_NOPTS_VALUE ? 0 : AContext->start_time;
    for (unsigned i = 0; i < AContext->nb_streams; ++i) {
        const AVStream* st = AContext->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || st->time_base.num <= 0) continue;
        const int64_t length = st->duration != AV_NOPTS_VALUE ? st->duration : st->nb_frames;
        if (length <= 0) continue;
        int64_t end = av::util.av_rescale_q(length, st->time_base, AV_TIME_BASE_Q);
        if (st->start_time != AV_NOPTS_VALUE)
            end += av::util.av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q) - fileStart;
        longest = std::max(longest, end);
    }
    return longest;
}

} // namespace

TFileStreamInfo TCustomDecoder::FileStreamInfo() {
    TFileStreamInfo info;
    if (!CheckFileLoaded()) return info;
    info.StartTime = FState->FFileHandle->start_time;
    info.Duration = LongestStream(FState->FFileHandle);
    info.BitRate = static_cast<int32_t>(FState->FFileHandle->bit_rate);
    auto value = [this](const char* AKey) {
        const AVDictionaryEntry* e = av::util.av_dict_get(FState->FFileHandle->metadata, AKey, nullptr, 0);
        return e ? MetadataText(e->value) : std::string();
    };
    info.Year = NumberOrZero(value("year"));
    info.Track = NumberOrZero(value("track"));
    info.Title = value("title");
    info.Author = value("author");
    info.Copyright = value("copyright");
    info.Comment = value("comment");
    info.Album = value("album");
    info.Genre = value("genre");
    return info;
}

namespace {

// Fills the fields that every kind of stream description shares.
template <typename TInfo>
void FillCommon(TInfo& AInfo, const AVStream* AStream, bool ALongName) {
    AInfo.Language = LanguageOf(AStream);
    const AVCodecDescriptor* desc = av::codec.avcodec_descriptor_get(AStream->codecpar->codec_id);
    // The long name is used only when asked for and present; avcodec_get_name never returns null,
    // so the name can be assigned directly.
    AInfo.CodecName = ALongName && desc && desc->long_name ? desc->long_name
                                                            : av::codec.avcodec_get_name(AStream->codecpar->codec_id);
}

// Gives times both in the stream's own time base and in microseconds. An unknown duration leaves
// both duration fields at the defaults of the structure.
template <typename TInfo>
void FillTimes(TInfo& AInfo, const AVStream* AStream) {
    AInfo.StartTime = AStream->start_time;
    AInfo.StartTimeScaled = ToMicroseconds(AStream->start_time, AStream->time_base);
    if (AStream->duration != AV_NOPTS_VALUE) {
        AInfo.Duration = AStream->duration;
        AInfo.DurationScaled = ToMicroseconds(AStream->duration, AStream->time_base);
    }
}

} // namespace

TAudioStreamInfo TCustomDecoder::AudioStreamInfos(int AIndex) {
    TAudioStreamInfo info;
    AVStream* st = StreamOfType(AIndex, AVMEDIA_TYPE_AUDIO);
    if (!st) return info;
    FillCommon(info, st, FState->FGetLongCodecName);
    FillTimes(info, st);
    info.BitRate = static_cast<int32_t>(st->codecpar->bit_rate);
    info.Channels = st->codecpar->ch_layout.nb_channels;
    info.SampleRate = st->codecpar->sample_rate;
    info.SampleFormat = static_cast<AVSampleFormat>(st->codecpar->format);
    return info;
}

TVideoStreamInfo TCustomDecoder::VideoStreamInfos(int AIndex) {
    TVideoStreamInfo info;
    AVStream* st = StreamOfType(AIndex, AVMEDIA_TYPE_VIDEO);
    if (!st) return info;
    FillCommon(info, st, FState->FGetLongCodecName);
    FillTimes(info, st);
    info.BitRate = static_cast<int32_t>(st->codecpar->bit_rate);
    info.Width = st->codecpar->width;
    info.Height = st->codecpar->height;
    info.PixFmt = static_cast<AVPixelFormat>(st->codecpar->format);
    info.SAR = av::format.av_guess_sample_aspect_ratio(FState->FFileHandle, st, nullptr);
    if (info.SAR.num <= 0 || info.SAR.den <= 0) info.SAR = {1, 1};
    av::util.av_reduce(&info.DAR.num, &info.DAR.den, static_cast<int64_t>(info.Width) * info.SAR.num,
                       static_cast<int64_t>(info.Height) * info.SAR.den, 1024 * 1024);
    info.SampleAspectRatio = static_cast<float>(av_q2d(info.SAR));
    info.DisplayAspectRatio = info.DAR.den ? static_cast<float>(av_q2d(info.DAR)) : 0.0f;
    info.FrameRate = FState->FDescribed ? FState->FDescribed->FrameRates[static_cast<size_t>(AIndex)]
                                        : av::format.av_guess_frame_rate(FState->FFileHandle, st, nullptr);
    return info;
}

TSubtitleStreamInfo TCustomDecoder::SubtitleStreamInfos(int AIndex) {
    TSubtitleStreamInfo info;
    AVStream* st = StreamOfType(AIndex, AVMEDIA_TYPE_SUBTITLE);
    if (!st) return info;
    FillCommon(info, st, FState->FGetLongCodecName);
    if (const AVCodecDescriptor* desc = av::codec.avcodec_descriptor_get(st->codecpar->codec_id)) {
        if (desc->props & AV_CODEC_PROP_BITMAP_SUB) info.SubFormat = 0;
        if (desc->props & AV_CODEC_PROP_TEXT_SUB) info.SubFormat = 1;
    }
    return info;
}

const AVProgram* TCustomDecoder::Programs(int AIndex) {
    if (!CheckFileLoaded()) return nullptr;
    if (AIndex < 0 || AIndex >= FState->FProgramCount) return nullptr;
    return FState->FFileHandle->programs[AIndex];
}

// ---- FileInfoText ---------------------------------------------------------------------

namespace {

class TInfoWriter {
public:
    TInfoWriter(AVFormatContext* AContext, std::function<std::string(const char*)> AText)
        : FContext(AContext), FText(std::move(AText)) {}

    // Names and tags come from the file: their control characters are shown escaped.
    void Line(const std::string& AText) { FOut += EscapeControlCharacters(AText) + "\n"; }
    std::string Text() const { return FOut; }

    void Metadata(const AVDictionary* ADict, const std::string& AIndent) {
        // Without tags the heading is left out as well; a null dictionary counts as empty.
        if (!av::util.av_dict_count(ADict)) return;
        Line(AIndent + "Metadata:");
        const AVDictionaryEntry* e = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry; passing the last one back
        // moves to the next until null.
        while ((e = av::util.av_dict_get(ADict, "", e, AV_DICT_IGNORE_SUFFIX)))
            Line(FormatText("%s  %-16s: ", AIndent.c_str(), e->key) + FText(e->value));
    }

    void Chapters() {
        for (unsigned i = 0; i < FContext->nb_chapters; ++i) {
            const AVChapter* ch = FContext->chapters[i];
            // Chapter times count in the chapter's own time base: 90000 at 1/1000 prints as
            // 90.000000 seconds.
            Line(FormatText("Chapter #%d: ", i) + FormatText("start %.6f, ", ch->start * av_q2d(ch->time_base)) +
                 FormatText("end %.6f", ch->end * av_q2d(ch->time_base)));
            Metadata(ch->metadata, "    ");
        }
    }

    void Stream(unsigned AIndex, const std::string& AIndent) {
        const AVStream* st = FContext->streams[AIndex];
        std::string line = FormatText("%s  Stream #%d", AIndent.c_str(), AIndex);
        if (const std::string lang = LanguageOf(st); !lang.empty()) line += "(" + lang + ")";
        line += ": " + CodecText(st);
        const AVRational sar = st->sample_aspect_ratio;
        if (sar.num && av_cmp_q(sar, st->codecpar->sample_aspect_ratio)) {
            AVRational dar;
            av::util.av_reduce(&dar.num, &dar.den, static_cast<int64_t>(st->codecpar->width) * sar.num,
                               static_cast<int64_t>(st->codecpar->height) * sar.den, 1024 * 1024);
            line += FormatText(", SAR %d:%d DAR %d:%d", sar.num, sar.den, dar.num, dar.den);
        }
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (st->avg_frame_rate.num && st->avg_frame_rate.den) line += RateText(av_q2d(st->avg_frame_rate), "fps");
            if (st->r_frame_rate.num && st->r_frame_rate.den) line += RateText(av_q2d(st->r_frame_rate), "tbr");
            if (st->time_base.num && st->time_base.den) line += RateText(1 / av_q2d(st->time_base), "tbn");
        }
        for (const TDispositionMark& mark : DispositionMarks)
            if (st->disposition & mark.Flag) line += mark.Text;
        Line(line);
        Metadata(st->metadata, AIndent + "    ");
        DisplayMatrix(st, AIndent + "    ");
    }

    // How players show the pictures of a stream with a display matrix (a phone's portrait
    // clip is stored on its side).
    void DisplayMatrix(const AVStream* AStream, const std::string& AIndent) {
        size_t size = 0;
        const auto* matrix = reinterpret_cast<const int32_t*>(
            av::format.av_stream_get_side_data(AStream, AV_PKT_DATA_DISPLAYMATRIX, &size));
        const std::string shown = ShownTurnText(matrix, size);
        if (!shown.empty()) Line(AIndent + "Display matrix: shown " + shown);
    }

    // Lists the streams under their programs first, then those that belong to no program. A stream
    // shared by two programs appears under both.
    void Streams() {
        std::vector<bool> listed(FContext->nb_streams, false);
        for (unsigned p = 0; p < FContext->nb_programs; ++p) {
            const AVProgram* program = FContext->programs[p];
            const AVDictionaryEntry* name = av::util.av_dict_get(program->metadata, "name", nullptr, 0);
            // The service name stands in when a program has no name tag.
            if (!name) name = av::util.av_dict_get(program->metadata, "service_name", nullptr, 0);
            Line(FormatText("Program %d %s", program->id, name ? FText(name->value).c_str() : ""));
            Metadata(program->metadata, "  ");
            for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
                const unsigned index = program->stream_index[k];
                // The index is used on both the stream array and listed, so one beyond the stream
                // count is skipped.
                if (index >= FContext->nb_streams) continue;
                Stream(index, "  ");
                listed[index] = true;
            }
        }
        // Starts as true when the file has no programs, so the heading "No Program" appears only
        // where programs exist and some stream is outside them.
        bool header = FContext->nb_programs == 0;
        for (unsigned i = 0; i < FContext->nb_streams; ++i) {
            if (listed[i]) continue;
            if (!header) {
                Line("No Program");
                header = true;
            }
            Stream(i, "");
        }
    }

private:
    // avcodec_string needs a codec context, so a temporary one is filled from the stream's
    // parameters and freed on return. If that fails, the plain codec name is used.
    static std::string CodecText(const AVStream* AStream) {
        char buf[512] = {0};
        TCodecContextPtr ctx(av::codec.avcodec_alloc_context3(nullptr));
        if (!ctx || av::codec.avcodec_parameters_to_context(ctx.get(), AStream->codecpar) < 0)
            return av::codec.avcodec_get_name(AStream->codecpar->codec_id);
        av::codec.avcodec_string(buf, sizeof buf, ctx.get(), 0);
        return buf;
    }

    // Not owned: the context must outlive the writer.
    AVFormatContext* FContext;
    std::function<std::string(const char*)> FText;
    std::string FOut;
};

} // namespace

std::string TCustomDecoder::FileInfoText() {
    if (!CheckFileLoaded()) return "";
    TInfoWriter w(FState->FFileHandle, [this](const char* AValue) { return MetadataText(AValue); });
    w.Line("File Name: " + FileName());
    w.Line("Format Name: " + FormatName());
    w.Line("Format Long Name: " + FormatLongName());
    w.Line("File Size: " + (FState->FFileSize < 0 ? std::string("unknown") : FormatFileSize(FState->FFileSize)));
    std::string line = "Duration: " + DurationText(FState->FFileHandle->duration);
    line += ", start: " + StartText(FState->FFileHandle->start_time);
    line += ", bitrate: ";
    line += FState->FFileHandle->bit_rate > 0 ? FormatText("%d kb/s", static_cast<int>(FState->FFileHandle->bit_rate / 1000)) : "N/A";
    w.Line(line);
    w.Chapters();
    w.Metadata(FState->FFileHandle->metadata, "");
    w.Streams();
    return w.Text();
}

} // namespace vexmo
