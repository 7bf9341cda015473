// The "ffjoin" input format: an input whose text is the identity number of a live joiner
// and whose packets are that joiner's raw pictures and PCM sound.
#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "components/FFJoin.h"
#include "components/JoinerState.h"
#include "components/JoinerCopy.h"
#include "components/JoinerReader.h"
#include "components/JoinerRegistry.h"
#include "options/FFUtils.h"
#include "runtime/Assert.h"

namespace vexmo {

namespace {

// Exposes a live joiner as a libavformat input. Opening turns the url text into an identity
// number, finds the joiner under JoinerLinkLock, links it to the reader in the private context,
// and adds up to one raw video and one PCM stream. Packet and seek calls then go to the joiner
// itself, with FBusy set for their duration. The reader can lose its joiner through a reset at any
// time, so each callback looks at the link again under the lock. Closing cuts the link, clears the
// joiner's reading state and only then unlocks it for another input.
bool ParseIdentity(const char* AText, uint64_t& AValue) {
    // strtoull would itself accept leading blanks and a sign, and would wrap "-1" to a huge
    // number, so the text must start with a digit.
    if (!AText || *AText < '0' || *AText > '9') return false;
    char* end = nullptr;
    // strtoull sets errno only on failure; a stale ERANGE would otherwise refuse a good number.
    errno = 0;
    const unsigned long long value = std::strtoull(AText, &end, 10);
    // Text after the digits, as in "12x", is refused, and so is a number beyond 64 bits. AValue is
    // left untouched then.
    if (errno == ERANGE || *end != '\0') return false;
    AValue = value;
    return true;
}

// The PCM codec of samples of AFormat; none when no PCM codec has their layout.
AVCodecID SoundCodec(AVSampleFormat AFormat) {
    switch (AFormat) {
    case AV_SAMPLE_FMT_U8: return AV_CODEC_ID_PCM_U8;
    case AV_SAMPLE_FMT_S16: return AV_CODEC_ID_PCM_S16LE;
    case AV_SAMPLE_FMT_S32: return AV_CODEC_ID_PCM_S32LE;
    case AV_SAMPLE_FMT_FLT: return AV_CODEC_ID_PCM_F32LE;
    case AV_SAMPLE_FMT_DBL: return AV_CODEC_ID_PCM_F64LE;
    case AV_SAMPLE_FMT_S64: return AV_CODEC_ID_PCM_S64LE;
    case AV_SAMPLE_FMT_S16P: return AV_CODEC_ID_PCM_S16LE_PLANAR;
    case AV_SAMPLE_FMT_S32P: return AV_CODEC_ID_PCM_S32LE_PLANAR;
    default: return AV_CODEC_ID_NONE;
    }
}

// Goes through av::util at the time of the call, so FormatClass can be built during static
// initialisation without needing that entry yet.
const char* ItemName(void* ACtx) { return av::util.av_default_item_name(ACtx); }

AVClass MakeFormatClass() {
    AVClass c{};
    c.class_name = "FFJoinFormat";
    c.item_name = ItemName;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}

const AVClass FormatClass = MakeFormatClass();

} // namespace

// The format's callbacks; a friend of the joiner.
struct TJoinerFormat {
    static TJoinerReader* Reader(AVFormatContext* s) { return static_cast<TJoinerReader*>(s->priv_data); }

    // The joiner of the reader, marked busy; nullptr once it was reset.
    static TCustomJoiner* Enter(TJoinerReader* AReader) {
        std::lock_guard<std::mutex> guard(JoinerLinkLock());
        if (AReader->ResetFlag.load() || !AReader->Joiner) return nullptr;
        AReader->Joiner->FState->FBusy = true;
        return AReader->Joiner;
    }

    // The reading thread is done with AJoiner for now: a reset waiting for it goes on.
    static void Leave(TCustomJoiner* AJoiner) {
        {
            std::lock_guard<std::mutex> guard(JoinerLinkLock());
            AJoiner->FState->FBusy = false;
        }
        JoinerIdle().notify_all();
    }

    static int Failed(AVFormatContext* s, const char* AMessage) {
        av::util.av_log(s, AV_LOG_ERROR, "%s", AMessage);
        return AVERROR(EINVAL);
    }

    // Locks the joiner for this reader: nullptr with the reason logged.
    static TCustomJoiner* Claim(AVFormatContext* s, TJoinerReader* AReader) {
        const char* text = s->url ? s->url : "";
        uint64_t identity = 0;
        const bool parsed = ParseIdentity(text, identity);
        if (parsed && identity == 0) {
            Failed(s, "Invalid VEDazode\n");
            return nullptr;
        }
        const char* refusal = nullptr;
        TCustomJoiner* joiner = nullptr;
        {
            std::lock_guard<std::mutex> guard(JoinerLinkLock());
            joiner = parsed ? FindLiveJoiner(identity) : nullptr;
            if (joiner && joiner->Locked())
                refusal = "VEDazode is locked.\n";
            else if (joiner && joiner->FileCount() == 0)
                refusal = "VEDazode is empty.\n";
            else if (joiner) {
                joiner->FState->FLocked = 1;
                joiner->FState->FBusy = true;
                joiner->FState->FReader = AReader;
                AReader->Joiner = joiner;
            }
        }
        if (!joiner) {
            av::util.av_log(s, AV_LOG_ERROR, "Could not parse VEDazode: \"%s\", it should be address of VEDazode\n",
                            text);
            return nullptr;
        }
        if (refusal) {
            Failed(s, refusal);
            return nullptr;
        }
        return joiner;
    }

    // Undoes Claim after a failed open; the joiner was reset meanwhile when the reader
    // lost it.
    static void Unclaim(TCustomJoiner* AJoiner, TJoinerReader* AReader) {
        {
            std::lock_guard<std::mutex> guard(JoinerLinkLock());
            if (AReader->Joiner == AJoiner) {
                AJoiner->FState->FReader = nullptr;
                AJoiner->FState->FLocked = 0;
                AReader->Joiner = nullptr;
            }
        }
        Leave(AJoiner);
    }

    // The files of the joiner an open input reads.
    static std::vector<std::string> FilesRead(AVFormatContext* s) {
        std::vector<std::string> names;
        TJoinerReader* reader = Reader(s);
        std::lock_guard<std::mutex> guard(JoinerLinkLock());
        if (!reader || !reader->Constructed || reader->ResetFlag.load() || !reader->Joiner) return names;
        for (const auto& decoder : reader->Joiner->FState->FDecoders) names.push_back(decoder->FileName());
        return names;
    }

    // Call it after codecpar->bit_rate is set, because that value is added to the input's total.
    static void CommonStreamSetup(AVFormatContext* s, AVStream* st) {
        s->bit_rate += st->codecpar->bit_rate;
        s->flags |= AVFMT_FLAG_NOPARSE;
        s->probesize = 0;
        st->pts_wrap_bits = 64;
        // Microseconds, the unit in which the joiner stamps its packets, so no time stamp needs
        // rescaling.
        st->time_base = {1, 1000000};
    }

    static int AddVideoStream(AVFormatContext* s, TCustomJoiner& J, TJoinedStreams& AStreams) {
        AStreams.VideoFrameSize =
            av::util.av_image_get_buffer_size(J.FState->FDesireVideoFormat, J.FState->FDesireVideoWidth, J.FState->FDesireVideoHeight, 1);
        if (AStreams.VideoFrameSize <= 0) return Failed(s, "VEDazode is not ready.\n");
        AVRational rate{30, 1};
        for (const auto& decoder : J.FState->FDecoders)
            if (decoder->VideoStreamCount() > 0) {
                const AVRational r = decoder->FirstVideoStreamInfo().FrameRate;
                if (r.num > 0 && r.den > 0) rate = r;
                break;
            }
        AVStream* st = av::format.avformat_new_stream(s, nullptr);
        if (!st) return AVERROR(ENOMEM);
        st->id = 0;
        AVCodecParameters* par = st->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        par->width = J.FState->FDesireVideoWidth;
        par->height = J.FState->FDesireVideoHeight;
        par->format = J.FState->FDesireVideoFormat;
        par->bit_rate = std::llround(static_cast<double>(AStreams.VideoFrameSize) * rate.num / rate.den * 8);
        st->r_frame_rate = rate;
        st->avg_frame_rate = rate;
        CommonStreamSetup(s, st);
        AStreams.VideoIndex = st->index;
        AStreams.FrameRate = rate;
        AStreams.FrameDuration = int64_t{1000000} * rate.den / rate.num;
        av::util.av_log(s, AV_LOG_INFO, "ready for reading %ix%i video frames\n", par->width, par->height);
        return 0;
    }

    static int AddAudioStream(AVFormatContext* s, TCustomJoiner& J, TJoinedStreams& AStreams) {
        const AVSampleFormat format = J.FState->FDesireAudioSampleFormat;
        const AVCodecID codec = SoundCodec(format);
        if (codec == AV_CODEC_ID_NONE) return Failed(s, "unsupported audio sample format\n");
        if (J.FState->FDesireAudioChannels <= 0 || J.FState->FDesireAudioSampleRate <= 0) return Failed(s, "VEDazode is not ready.\n");
        AVStream* st = av::format.avformat_new_stream(s, nullptr);
        if (!st) return AVERROR(ENOMEM);
        st->id = 1;
        AVCodecParameters* par = st->codecpar;
        const int bytes = av::util.av_get_bytes_per_sample(format);
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = codec;
        par->format = format;
        par->sample_rate = J.FState->FDesireAudioSampleRate;
        // The decoders deliver the default order for the channel count.
        av::util.av_channel_layout_default(&par->ch_layout, J.FState->FDesireAudioChannels);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        par->channels = J.FState->FDesireAudioChannels;
        par->channel_layout = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
#pragma GCC diagnostic pop
        par->bits_per_coded_sample = bytes * 8;
        par->block_align = bytes * J.FState->FDesireAudioChannels;
        par->bit_rate = int64_t{J.FState->FDesireAudioSampleRate} * J.FState->FDesireAudioChannels * bytes;
        CommonStreamSetup(s, st);
        AStreams.AudioIndex = st->index;
        AStreams.BytesPerSample = bytes * J.FState->FDesireAudioChannels;
        AStreams.PlanarSound = av::util.av_sample_fmt_is_planar(format) != 0;
        av::util.av_log(s, AV_LOG_INFO, "ready for readding audio frames\n");
        return 0;
    }

    static int OpenCopyStreams(AVFormatContext* s, TCustomJoiner& J) {
        std::vector<std::string> paths;
        for (const auto& decoder : J.FState->FDecoders) paths.push_back(decoder->FileName());
        std::string error;
        J.FState->FCopy = TJoinerCopy::Open(s, paths, paths, J.FState->FTrims, error);
        if (!J.FState->FCopy) return Failed(s, (error + "\n").c_str());
        s->flags |= AVFMT_FLAG_NOPARSE;
        s->duration = CopiedDuration(J);
        J.FState->FCurrentIndex = 0;
        return 0;
    }

    // µs of a copying input: a trimmed file's part counts from the key frame it is copied
    // from; the no-timestamp value when a length is unknown.
    static int64_t CopiedDuration(TCustomJoiner& J) {
        const std::vector<TCopyFileCheck>& checked = J.FState->FCopy->Check().Files;
        int64_t total = 0;
        for (int i = 0; i < J.FileCount(); ++i) {
            TJoinTrim part = J.FState->FTrims[static_cast<size_t>(i)];
            if (static_cast<size_t>(i) < checked.size()) part.From = checked[static_cast<size_t>(i)].CopyFrom;
            const int64_t length = TrimmedLength(part, J.Files(i)->FileStreamInfo().Duration);
            if (length <= 0) return AV_NOPTS_VALUE;
            total += length;
        }
        return total;
    }

    // A chapter per file at its place in the joined time (µs), when every length is known.
    static int AddChapters(AVFormatContext* s, TCustomJoiner& J) {
        std::vector<int64_t> starts{0};
        for (int i = 0; i < J.FileCount(); ++i) {
            const int64_t length = J.FileDuration(i);
            if (length == AV_NOPTS_VALUE) return 0;
            starts.push_back(starts.back() + length);
        }
        void* grown = av::util.av_realloc_array(s->chapters, J.FState->FDecoders.size(), sizeof(*s->chapters));
        if (!grown) return AVERROR(ENOMEM);
        s->chapters = static_cast<AVChapter**>(grown);
        for (size_t i = 0; i < J.FState->FDecoders.size(); ++i) {
            TAvMemPtr<AVChapter> chapter(static_cast<AVChapter*>(av::util.av_mallocz(sizeof(AVChapter))));
            if (!chapter) return AVERROR(ENOMEM);
            chapter->id = static_cast<int64_t>(i) + 1;
            chapter->time_base = AV_TIME_BASE_Q;
            chapter->start = starts[i];
            chapter->end = starts[i + 1];
            s->chapters[s->nb_chapters++] = chapter.release();
            const std::string title = std::filesystem::path(J.FState->FDecoders[i]->FileName()).stem().string();
            const int ret = av::util.av_dict_set(&s->chapters[i]->metadata, "title", title.c_str(), 0);
            if (ret < 0) return ret;
        }
        return 0;
    }

    static int OpenStreams(AVFormatContext* s, TCustomJoiner& J) {
        J.SetReadingError("");
        if (J.FState->FStreamCopy) return OpenCopyStreams(s, J);
        if (!J.PrepareFiles()) return Failed(s, "VEDazode is not ready.\n");
        bool video = false, audio = false;
        for (const auto& decoder : J.FState->FDecoders) {
            video = video || decoder->VideoStreamCount() > 0;
            audio = audio || decoder->AudioStreamCount() > 0;
        }
        TJoinedStreams streams;
        int ret = 0;
        if (video && !J.FState->FDisableVideo && (ret = AddVideoStream(s, J, streams)) < 0) return ret;
        if (audio && !J.FState->FDisableAudio && (ret = AddAudioStream(s, J, streams)) < 0) return ret;
        if (streams.VideoIndex < 0 && streams.AudioIndex < 0) return Failed(s, "no video/audio\n");
        s->duration = J.Duration();
        if (J.FState->FChapters && (ret = AddChapters(s, J)) < 0) return ret;
        J.StartReading(streams);
        return 0;
    }

    static int ReadHeader(AVFormatContext* s) {
        const AVClass* privateClass = *static_cast<const AVClass**>(s->priv_data);
        TJoinerReader* reader = new (s->priv_data) TJoinerReader();
        reader->Class = privateClass;
        reader->Constructed = true;
        TCustomJoiner* joiner = Claim(s, reader);
        if (!joiner) return AVERROR(EINVAL);
        int ret;
        try {
            ret = OpenStreams(s, *joiner);
        } catch (const std::exception& e) {
            ret = Failed(s, "VEDazode is not ready.\n");
        }
        if (ret < 0) {
            Unclaim(joiner, reader);
            return ret;
        }
        Leave(joiner);
        return 0;
    }

    static int ReadCopied(TCustomJoiner& J, AVPacket* APacket) {
        const int ret = J.FState->FCopy->ReadPacket(APacket);
        J.FState->FCurrentIndex = std::min(J.FState->FCopy->CurrentFile(), J.FileCount() - 1);
        return ret;
    }

    static int ReadPacket(AVFormatContext* s, AVPacket* APacket) {
        TCustomJoiner* joiner = Enter(Reader(s));
        if (!joiner) {
            av::util.av_log(s, AV_LOG_ERROR, "VEDazode has been reset.\n");
            return AVERROR(EIO);
        }
        int ret;
        try {
            ret = joiner->FState->FCopy ? ReadCopied(*joiner, APacket) : joiner->ReadPacket(APacket);
        } catch (const std::exception& e) {
            av::util.av_log(s, AV_LOG_ERROR, "%s\n", e.what());
            ret = AVERROR(EIO);
        }
        Leave(joiner);
        return ret;
    }

    static int ReadSeek(AVFormatContext* s, int /*AStreamIndex*/, int64_t ATimestamp, int AFlags) {
        TJoinerReader* reader = Reader(s);
        if (reader->ResetFlag.load()) {
            av::util.av_log(s, AV_LOG_ERROR, "VEDazode has been reset.\n");
            return AVERROR(EIO);
        }
        if (AFlags & AVSEEK_FLAG_BYTE) return Failed(s, "VEDazode doesn't support seeking in bytes\n");
        if (AFlags & AVSEEK_FLAG_FRAME) return Failed(s, "VEDazode doesn't support seeking in frames\n");
        TCustomJoiner* joiner = Enter(reader);
        if (!joiner) {
            av::util.av_log(s, AV_LOG_ERROR, "VEDazode has been reset.\n");
            return AVERROR(EIO);
        }
        if (joiner->FState->FCopy) {
            Leave(joiner);
            return Failed(s, "VEDazode doesn't support seeking while copying\n");
        }
        // The decoder gets the lowest flag set.
        TSeekFlags flags;
        if (AFlags & AVSEEK_FLAG_BACKWARD)
            flags.Include(sfBackward);
        else if (AFlags & AVSEEK_FLAG_ANY)
            flags.Include(sfAny);
        int ret;
        try {
            ret = joiner->SeekJoined(ATimestamp, flags);
        } catch (const std::exception& e) {
            av::util.av_log(s, AV_LOG_ERROR, "%s\n", e.what());
            ret = AVERROR(EIO);
        }
        Leave(joiner);
        return ret;
    }

    static int ReadClose(AVFormatContext* s) {
        TJoinerReader* reader = Reader(s);
        if (!reader->Constructed) return 0;
        TCustomJoiner* joiner = nullptr;
        {
            std::lock_guard<std::mutex> guard(JoinerLinkLock());
            if (!reader->ResetFlag.load() && reader->Joiner) {
                joiner = reader->Joiner;
                joiner->FState->FReader = nullptr;
                joiner->FState->FBusy = true;
                reader->Joiner = nullptr;
            }
        }
        if (joiner) {
            joiner->ClearReadingState();
            joiner->FState->FCopy.reset();
            joiner->FState->FCurrentIndex = -1;
            joiner->FState->FLocked = 0;
            Leave(joiner);
        }
        reader->~TJoinerReader();
        return 0;
    }

    static AVInputFormat Make() {
        AVInputFormat f{};
        f.name = "ffjoin";
        f.long_name = "VEDazode";
        // The input text is a number, not a path; the library closes a failed open.  A
        // refused seek must not fall back to the library's search through the file, and
        // a byte seek (which the library would report done without moving) is refused.
        f.flags = AVFMT_NOFILE | AVFMT_NOGENSEARCH | AVFMT_NOBINSEARCH | AVFMT_NO_BYTE_SEEK;
        f.flags_internal = 1;
        f.priv_class = &FormatClass;
        // The library allocates this many bytes for each open input, the room in which ReadHeader
        // constructs the reader.
        f.priv_data_size = sizeof(TJoinerReader);
        f.read_header = ReadHeader;
        f.read_packet = ReadPacket;
        f.read_close = ReadClose;
        f.read_seek = ReadSeek;
        return f;
    }
};

AVSampleFormat TCustomJoiner::CarriedSampleFormat(AVSampleFormat AFormat) {
    if (SoundCodec(AFormat) != AV_CODEC_ID_NONE) return AFormat;
    const AVSampleFormat packed = av::util.av_get_packed_sample_fmt(AFormat);
    return SoundCodec(packed) != AV_CODEC_ID_NONE ? packed : AV_SAMPLE_FMT_NONE;
}

void RegisterJoinerFormat() {
    VX_ASSERT(av::util.av_default_item_name);
    static const AVInputFormat format = TJoinerFormat::Make();
    RegisterCustomInputFormat(&format, TJoinerFormat::FilesRead);
}

} // namespace vexmo
