#include "components/JoinerCopy.h"

#include <algorithm>

#include "components/JoinCopyCheck.h"
#include "engine/FFmpegOutputInit.h"
#include "options/ErrorText.h"

namespace vexmo {

namespace {

constexpr AVRational Microseconds{1, 1000000};
// Packets read at most after a seek while looking for the key frame it landed on.
constexpr int KeyFrameSearchPackets = 500;

int64_t OriginOf(const AVFormatContext* AFile) { return AFile->start_time != AV_NOPTS_VALUE ? AFile->start_time : 0; }

// µs of a packet's own time: its presentation time, else its decoding time.
int64_t PacketTime(const AVPacket* APacket, const AVStream* AStream) {
    const int64_t ts = APacket->pts != AV_NOPTS_VALUE ? APacket->pts : APacket->dts;
    return ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av::util.av_rescale_q(ts, AStream->time_base, Microseconds);
}

// µs of AFile's own time that is placed at the file's joined start: where its pictures
// begin (sound that starts earlier, such as priming, stays ahead of them), else where its
// sound begins.
int64_t AnchorOf(const AVFormatContext* AFile, const std::vector<int>& AStreams) {
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO})
        for (int index : AStreams) {
            const AVStream* st = AFile->streams[index];
            if (st->codecpar->codec_type == type && st->start_time != AV_NOPTS_VALUE)
                return av::util.av_rescale_q(st->start_time, st->time_base, Microseconds);
        }
    return AFile->start_time != AV_NOPTS_VALUE ? AFile->start_time : 0;
}

int64_t DefaultDuration(const AVStream* AStream) {
    const AVCodecParameters* par = AStream->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && AStream->avg_frame_rate.num > 0 && AStream->avg_frame_rate.den > 0)
        return av::util.av_rescale_q(1, av_inv_q(AStream->avg_frame_rate), AStream->time_base);
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->frame_size > 0 && par->sample_rate > 0)
        return av::util.av_rescale_q(par->frame_size, AVRational{1, par->sample_rate}, AStream->time_base);
    return 0;
}

int AddJoinedStream(AVFormatContext* AJoined, const AVStream* ASource) {
    AVStream* st = av::format.avformat_new_stream(AJoined, nullptr);
    if (!st) return AVERROR(ENOMEM);
    const int ret = av::codec.avcodec_parameters_copy(st->codecpar, ASource->codecpar);
    if (ret < 0) return ret;
    // The output's muxer picks the tag of its own container; but H.265's tag says where
    // its parameter sets are (hvc1, which Apple's players need, or hev1, mp4's default):
    // it stays, for the output to keep where its container takes it.
    if (st->codecpar->codec_id != AV_CODEC_ID_HEVC) st->codecpar->codec_tag = 0;
    st->id = st->index;
    st->time_base = ASource->time_base;
    st->avg_frame_rate = ASource->avg_frame_rate;
    st->r_frame_rate = ASource->r_frame_rate;
    st->sample_aspect_ratio = ASource->sample_aspect_ratio;
    st->disposition = ASource->disposition;
    st->pts_wrap_bits = 64;
    av::util.av_dict_copy(&st->metadata, ASource->metadata, 0);
    // The display matrix among it: a phone's portrait clip stays upright when copied.
    return CopyStreamSideData(st, ASource);
}

} // namespace

std::vector<int> CopiedStreams(const AVFormatContext* AFile) {
    std::vector<int> streams;
    for (unsigned i = 0; i < AFile->nb_streams; ++i) {
        const AVStream* st = AFile->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if ((type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
            type == AVMEDIA_TYPE_AUDIO)
            streams.push_back(static_cast<int>(i));
    }
    return streams;
}

TInputFormatPtr OpenCopySource(const std::string& APath, std::string& AError) {
    AVFormatContext* raw = nullptr;
    int ret = av::format.avformat_open_input(&raw, APath.c_str(), nullptr, nullptr);
    if (ret < 0) {
        AError = ErrorTextWithPrefix(APath, ret);
        return nullptr;
    }
    TInputFormatPtr file(raw);
    ret = av::format.avformat_find_stream_info(file.get(), nullptr);
    if (ret < 0) {
        AError = ErrorTextWithPrefix(APath, ret);
        return nullptr;
    }
    return file;
}

namespace {

// The stream a copy's start is searched in: the first picture stream, else the first
// copied one; -1 when nothing is copied.
int AnchorStream(const AVFormatContext* AFile) {
    const std::vector<int> streams = CopiedStreams(AFile);
    if (streams.empty()) return -1;
    for (int index : streams)
        if (AFile->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return index;
    return streams.front();
}

// Positions AFile at the anchor stream's packet at or before ATime (µs of its own time).
bool SeekBack(AVFormatContext* AFile, int AAnchor, int64_t ATime) {
    const AVStream* st = AFile->streams[AAnchor];
    return av::format.av_seek_frame(AFile, AAnchor, av::util.av_rescale_q(ATime, Microseconds, st->time_base),
                                    AVSEEK_FLAG_BACKWARD) >= 0;
}

} // namespace

int64_t CopyStartOf(AVFormatContext* AFile, int64_t AFrom) {
    const int anchor = AnchorStream(AFile);
    if (anchor < 0) return AV_NOPTS_VALUE;
    const AVStream* st = AFile->streams[anchor];
    auto seek = [&](int64_t ATime) { return SeekBack(AFile, anchor, ATime); };
    if (!seek(OriginOf(AFile) + AFrom)) return AV_NOPTS_VALUE;
    TPacketPtr packet(av::codec.av_packet_alloc());
    if (!packet) return AV_NOPTS_VALUE;
    int64_t start = AV_NOPTS_VALUE;
    for (int n = 0; n < KeyFrameSearchPackets && start == AV_NOPTS_VALUE; ++n) {
        if (av::format.av_read_frame(AFile, packet.get()) < 0) break;
        if (packet->stream_index == anchor && (packet->flags & AV_PKT_FLAG_KEY)) start = PacketTime(packet.get(), st);
        av::codec.av_packet_unref(packet.get());
    }
    // Back to the key frame, to read from it.
    if (start == AV_NOPTS_VALUE || !seek(start)) return AV_NOPTS_VALUE;
    return start - OriginOf(AFile);
}

std::unique_ptr<TJoinerCopy> TJoinerCopy::Open(AVFormatContext* AJoined, const std::vector<std::string>& APaths,
                                               const std::vector<std::string>& ANames,
                                               const std::vector<TJoinTrim>& ATrims, std::string& AError) {
    auto copy = std::make_unique<TJoinerCopy>();
    const TCopyCheck check = CheckToCopy(APaths, ANames, ATrims, &copy->FSources);
    if (!check.CanCopy()) {
        AError = check.FirstRefusal();
        return nullptr;
    }
    copy->FPaths = APaths;
    copy->FNames = ANames;
    copy->FCheck = check;
    copy->FTrims = ATrims;
    copy->FTrims.resize(APaths.size());
    copy->FFirst = copy->TakeSource(0);
    if (!copy->FFirst) copy->FFirst = OpenCopySource(APaths.front(), AError);
    if (!copy->FFirst) return nullptr;
    const AVFormatContext* first = copy->FFirst.get();
    for (int index : CopiedStreams(first)) {
        const AVStream* source = first->streams[index];
        const int ret = AddJoinedStream(AJoined, source);
        if (ret < 0) {
            AError = ErrorTextWithPrefix("joined stream", ret);
            return nullptr;
        }
        TStreamTime time;
        time.TimeBase = source->time_base;
        time.DefaultDuration = DefaultDuration(source);
        time.Audio = source->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        copy->FTimes.push_back(time);
    }
    copy->FPastEnd.assign(copy->FTimes.size(), false);
    if (const int ret = copy->BeginFile(0); ret < 0) {
        AError = copy->FError;
        return nullptr;
    }
    return copy;
}

AVFormatContext* TJoinerCopy::Current() const { return FCurrent == 0 ? FFirst.get() : FFile.get(); }

TInputFormatPtr TJoinerCopy::TakeSource(int AIndex) {
    const size_t index = static_cast<size_t>(AIndex);
    FReplay.clear();
    FReplayed = 0;
    FPositioned = false;
    if (index >= FSources.size() || FSources[index].Path != FPaths[index] || !FSources[index].File) return nullptr;
    FReplay = std::move(FSources[index].Read);
    FPositioned = true;
    return std::move(FSources[index].File);
}

int TJoinerCopy::ReadFrame(AVFormatContext* AFile, AVPacket* APacket) {
    if (FReplayed < FReplay.size()) {
        av::codec.av_packet_move_ref(APacket, FReplay[FReplayed++].get());
        return 0;
    }
    return av::format.av_read_frame(AFile, APacket);
}

int TJoinerCopy::OpenFile(int AIndex) {
    // The first file stays open from the start (its streams are the joined ones); a later
    // file is opened when its turn comes and closed when the next one begins, so a join
    // holds at most two files whatever their number.
    FFile.reset();
    if (AIndex == 0) return 0;
    const size_t index = static_cast<size_t>(AIndex);
    FFile = TakeSource(AIndex);
    if (!FFile) FFile = OpenCopySource(FPaths[index], FError);
    if (!FFile) return AVERROR(EIO);
    // The check was made before the join began; a file that changed since must still
    // match the first one.
    TCopyFileCheck check;
    check.Name = index < FNames.size() ? FNames[index] : FPaths[index];
    CompareCopiedFiles(FFirst.get(), FFile.get(), check);
    if (!check.CanCopy()) {
        FError = check.Name + ": " + check.Differences.front();
        FFile.reset();
        return AVERROR_INVALIDDATA;
    }
    return 0;
}

int TJoinerCopy::BeginFile(int AIndex) {
    FCurrent = AIndex;
    if (AIndex >= static_cast<int>(FPaths.size())) {
        FFile.reset();
        return 0;
    }
    if (const int ret = OpenFile(AIndex); ret < 0) return ret;
    AVFormatContext* file = Current();
    const std::vector<int> streams = CopiedStreams(file);
    FStreamMap.assign(file->nb_streams, -1);
    for (size_t j = 0; j < streams.size(); ++j) FStreamMap[static_cast<size_t>(streams[j])] = static_cast<int>(j);
    FFileStart = AIndex == 0 ? 0 : FEnd;
    FAnchor = AnchorOf(file, streams);
    const TJoinTrim& trim = FTrims[static_cast<size_t>(AIndex)];
    FPartStart = INT64_MIN;
    FPartEnd = trim.HasEnd() ? OriginOf(file) + trim.To : INT64_MAX;
    if (trim.From > 0 && static_cast<size_t>(AIndex) < FCheck.Files.size()) {
        // The check found the key frame before the join began, and left a file it kept
        // there.
        const int64_t start = OriginOf(file) + FCheck.Files[static_cast<size_t>(AIndex)].CopyFrom;
        const int anchor = AnchorStream(file);
        if (FPositioned || (anchor >= 0 && SeekBack(file, anchor, start))) FAnchor = FPartStart = start;
    }
    FPastEnd.assign(FTimes.size(), false);
    for (TStreamTime& time : FTimes) {
        time.Seen = false;
        time.Shift = av::util.av_rescale_q(FFileStart - FAnchor, Microseconds, time.TimeBase);
    }
    return 0;
}

void TJoinerCopy::EndFile() {
    for (TStreamTime& time : FTimes) {
        if (!time.Audio || time.LastStart == AV_NOPTS_VALUE) continue;
        time.End = std::max(time.End, time.LastStart + time.LongestDuration);
        FEnd = std::max(FEnd, av::util.av_rescale_q_rnd(time.End, time.TimeBase, Microseconds,
                                                         static_cast<AVRounding>(AV_ROUND_UP | AV_ROUND_PASS_MINMAX)));
    }
}

void TJoinerCopy::Place(AVPacket* APacket, const AVStream* AStream, int AJoined) {
    TStreamTime& time = FTimes[static_cast<size_t>(AJoined)];
    av::codec.av_packet_rescale_ts(APacket, AStream->time_base, time.TimeBase);
    if (APacket->duration <= 0) APacket->duration = time.DefaultDuration;
    if (!time.Seen && time.LastDts != AV_NOPTS_VALUE) {
        // The file's first packet of this stream must follow the stream's last one: sound
        // must not overlap the sound before it, pictures must be decoded later.
        const int64_t start = APacket->dts != AV_NOPTS_VALUE ? APacket->dts : APacket->pts;
        const bool audio = AStream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        const int64_t earliest = audio && time.End != AV_NOPTS_VALUE ? time.End : time.LastDts + 1;
        if (start != AV_NOPTS_VALUE && start + time.Shift < earliest) time.Shift = earliest - start;
    }
    time.Seen = true;
    if (APacket->pts != AV_NOPTS_VALUE) APacket->pts += time.Shift;
    if (APacket->dts != AV_NOPTS_VALUE) APacket->dts += time.Shift;
    if (APacket->dts != AV_NOPTS_VALUE && time.LastDts != AV_NOPTS_VALUE && APacket->dts <= time.LastDts) {
        // A file whose own decoding times do not rise.
        APacket->dts = time.LastDts + 1;
        if (APacket->pts != AV_NOPTS_VALUE && APacket->pts < APacket->dts) APacket->pts = APacket->dts;
    }
    if (APacket->dts != AV_NOPTS_VALUE) time.LastDts = APacket->dts;
    const int64_t at = APacket->pts != AV_NOPTS_VALUE ? APacket->pts : APacket->dts;
    time.LongestDuration = std::max(time.LongestDuration, APacket->duration);
    if (at != AV_NOPTS_VALUE) {
        time.LastStart = at;
        const int64_t end = at + APacket->duration;
        time.End = time.End == AV_NOPTS_VALUE ? end : std::max(time.End, end);
        FEnd = std::max(FEnd, av::util.av_rescale_q_rnd(time.End, time.TimeBase, Microseconds,
                                                         static_cast<AVRounding>(AV_ROUND_UP | AV_ROUND_PASS_MINMAX)));
    }
    APacket->stream_index = AJoined;
    APacket->pos = -1;
}

bool TJoinerCopy::InPart(const AVPacket* APacket, const AVStream* AStream, int AJoined) {
    const int64_t at = PacketTime(APacket, AStream);
    if (at == AV_NOPTS_VALUE) return !FPastEnd[static_cast<size_t>(AJoined)];
    if (at < FPartStart) return false;
    // Pictures are cut in decoding order, so that every picture kept can be decoded.
    const bool audio = AStream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    const int64_t decoded = !audio && APacket->dts != AV_NOPTS_VALUE
                                ? av::util.av_rescale_q(APacket->dts, AStream->time_base, Microseconds)
                                : at;
    if (decoded >= FPartEnd) FPastEnd[static_cast<size_t>(AJoined)] = true;
    return !FPastEnd[static_cast<size_t>(AJoined)];
}

int TJoinerCopy::ReadPacket(AVPacket* APacket) {
    const int count = static_cast<int>(FPaths.size());
    while (FCurrent < count) {
        AVFormatContext* file = Current();
        const bool partEnded = std::all_of(FPastEnd.begin(), FPastEnd.end(), [](bool APast) { return APast; });
        const int ret = partEnded ? AVERROR_EOF : ReadFrame(file, APacket);
        if (ret == AVERROR_EOF) {
            if (FCurrent + 1 < count) EndFile();
            if (const int opened = BeginFile(FCurrent + 1); opened < 0) {
                av::util.av_log(nullptr, AV_LOG_ERROR, "%s\n", FError.c_str());
                return opened;
            }
            continue;
        }
        if (ret < 0) return ret;
        const int index = APacket->stream_index;
        const int joined =
            index >= 0 && index < static_cast<int>(FStreamMap.size()) ? FStreamMap[static_cast<size_t>(index)] : -1;
        if (joined < 0 || !InPart(APacket, file->streams[index], joined)) {
            av::codec.av_packet_unref(APacket);
            continue;
        }
        Place(APacket, file->streams[index], joined);
        return 0;
    }
    return AVERROR_EOF;
}

} // namespace vexmo
