// TCustomJoiner: the packets of the open "ffjoin" input, and seeking in the joined time.
//
// Sound and picture stay together at every join.  Each file occupies the span
// [start, start + duration) of the joined time, and both joined streams cover that
// span: a file without sound contributes silence for its length, a file without pictures
// contributes black pictures at the joined frame rate, and sound that ends early is
// padded with silence up to the file's end.  The joined sound is counted in samples, so
// its time stamps run on without gaps; a decoded block is placed at the sample its time
// stamp names (silence fills a gap, an overlap is cut) when it is more than 10 ms off.
// Otherwise a file without sound would leave a hole in the sound's time stamps and
// players would play the next file's sound early, out of step with its pictures.
//
// Silence is made as it is handed out, so a gap of any length costs no memory.  A time
// stamp far past the file's length is damage, not a gap: past twice the length and at
// least 10 s past its end, or, for a file without a known length, more than 60 s past
// the furthest point its pictures and sound reached.  The rest of such a file is left
// out with a warning naming it; the next file follows at the file's end as usual.
#include <algorithm>
#include <cstring>
#include <new>

#include "components/FFJoin.h"
#include "components/JoinerState.h"
#include "components/JoinerSound.h"
#include "runtime/LogWorker.h"
#include "options/ErrorText.h"
#include "options/MediaText.h"

namespace vexmo {

namespace {

constexpr int64_t None = INT64_MAX;
// Samples per sound packet.
constexpr int64_t SoundChunk = 1024;
// How far one kind may run ahead while the file gives only the other kind.
constexpr size_t MaxQueuedPictures = 32;
// The least distance past a file's end, and past the furthest point reached in a file
// without a known length, that a time stamp must jump to count as damage (µs).
constexpr int64_t DamageMargin = 10 * 1000000;
constexpr int64_t UnknownLengthJump = 60 * 1000000;

int64_t FileStartOf(const TDERevedor& ADecoder) {
    const AVFormatContext* ic = ADecoder.FileHandle();
    return ic && ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
}

// µs from the file's start of a time stamp in the stream's time base.
int64_t FileTime(const TDERevedor& ADecoder, int AStreamIndex, int64_t ATimestamp, int64_t AFileStart) {
    const AVFormatContext* ic = ADecoder.FileHandle();
    if (ATimestamp == AV_NOPTS_VALUE || !ic || AStreamIndex < 0 || AStreamIndex >= static_cast<int>(ic->nb_streams))
        return AV_NOPTS_VALUE;
    return av::util.av_rescale_q(ATimestamp, ic->streams[AStreamIndex]->time_base, AV_TIME_BASE_Q) - AFileStart;
}

// µs of the stream's own start after the file's start.
int64_t StreamOffset(const TDERevedor& ADecoder, int AStreamIndex, int64_t AFileStart) {
    const AVFormatContext* ic = ADecoder.FileHandle();
    if (!ic || AStreamIndex < 0 || AStreamIndex >= static_cast<int>(ic->nb_streams)) return 0;
    const AVStream* st = ic->streams[AStreamIndex];
    if (st->start_time == AV_NOPTS_VALUE) return 0;
    return av::util.av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q) - AFileStart;
}

// The least shortfall of a file's pictures and sound against its stated length that is
// reported (µs): a file cut short, or one whose container states more than it holds.
constexpr int64_t ShortEndMargin = 250000;

// The warning for a file whose pictures and sound ended well before its stated length,
// "" for one that did not.  The file keeps its span of the joined time all the same, so
// that the files after it stay where the check, the chapters and seeking place them.
std::string ShortEndWarning(const TDERevedor& ADecoder, const TClipState& AClip, int64_t AReached) {
    if (AClip.End == AV_NOPTS_VALUE || AClip.End - AReached <= ShortEndMargin) return "";
    return ADecoder.FileName() + ": its pictures and sound end at " +
           MicrosecondsTimeText(AClip.From + AReached - AClip.Start) + ", before its stated length of " +
           MicrosecondsTimeText(AClip.From + AClip.End - AClip.Start) + " (the file may be cut short): " +
           (AClip.HasVideo ? "its last picture is held and silence fills the rest"
                           : "the rest is filled with silence and black") ;
}

} // namespace

void TCustomJoiner::ClearReadingState() {
    FState->FClip = TClipState{};
    FState->FAudioPos = 0;
    FState->FSound->Clear();
    FState->FLastVideoPts = AV_NOPTS_VALUE;
    FState->FNextStart = 0;
}

void TCustomJoiner::StartReading(const TJoinedStreams& AStreams) {
    // Every file is closed until it is read, and opens at its start; one that cannot be
    // read again and was read by an earlier input is rewound.
    for (const auto& decoder : FState->FDecoders) {
        if (decoder->ReleaseFile()) continue;
        if (decoder->Eof() || decoder->FrameInfo().Ready || decoder->WaveInfo().Ready) decoder->Rewind();
    }
    ClearReadingState();
    FState->FStreams = AStreams;
    FState->FSound->Reset(FState->FStreams.BytesPerSample,
                  av::util.av_get_packed_sample_fmt(FState->FDesireAudioSampleFormat) == AV_SAMPLE_FMT_U8 ? 0x80 : 0);
    FState->FScaler.reset();
    FState->FBlackPicture.clear();
    if (FState->FStreams.VideoIndex >= 0) {
        FState->FBlackPicture.resize(static_cast<size_t>(FState->FStreams.VideoFrameSize));
        uint8_t* data[4] = {};
        int linesize[4] = {};
        av::util.av_image_fill_arrays(data, linesize, FState->FBlackPicture.data(), FState->FDesireVideoFormat, FState->FDesireVideoWidth,
                                      FState->FDesireVideoHeight, 1);
        ptrdiff_t lines[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
        av::util.av_image_fill_black(data, lines, FState->FDesireVideoFormat, AVCOL_RANGE_MPEG, FState->FDesireVideoWidth,
                                     FState->FDesireVideoHeight);
    }
    FState->FCurrentIndex = 0;
}

int64_t TCustomJoiner::SampleOf(int64_t ATime) const {
    return av::util.av_rescale_rnd(ATime, FState->FDesireAudioSampleRate, 1000000, AV_ROUND_NEAR_INF);
}

int64_t TCustomJoiner::TimeOf(int64_t ASample) const {
    return av::util.av_rescale_rnd(ASample, 1000000, FState->FDesireAudioSampleRate, AV_ROUND_NEAR_INF);
}

int64_t TCustomJoiner::PendingSamples() const { return FState->FSound->Samples(); }

std::string TCustomJoiner::ReadingError() const {
    std::lock_guard<std::mutex> guard(FState->FReadingErrorLock);
    return FState->FReadingError;
}

void TCustomJoiner::SetReadingError(const std::string& AReason) {
    std::lock_guard<std::mutex> guard(FState->FReadingErrorLock);
    FState->FReadingError = AReason;
}

int TCustomJoiner::FailReading(const std::string& AReason, bool ALogged) {
    if (!ALogged) Log(llError, "%s", AReason.c_str());
    SetReadingError(AReason);
    // Nothing more is read: the input ends here.
    ClearReadingState();
    FState->FCurrentIndex = FileCount();
    return AVERROR_EOF;
}

bool TCustomJoiner::PlausibleTime(const TDERevedor& ADecoder, int64_t ATime) {
    int64_t limit = FState->FClip.Reached + UnknownLengthJump;
    if (FState->FClip.End != AV_NOPTS_VALUE) limit = FState->FClip.End + std::max(FState->FClip.End - FState->FClip.Start, DamageMargin);
    if (ATime <= limit) {
        FState->FClip.Reached = std::max(FState->FClip.Reached, ATime);
        return true;
    }
    const int64_t length = FState->FClip.End != AV_NOPTS_VALUE ? FState->FClip.End - FState->FClip.Start : FState->FClip.Reached - FState->FClip.Start;
    Log(llWarning, "%s: its time stamps jump to %s, far past its length of %s; the rest of the file is left out",
        ADecoder.FileName().c_str(), MicrosecondsTimeText(ATime - FState->FClip.Start).c_str(), MicrosecondsTimeText(length).c_str());
    FState->FClip.VideoDone = FState->FClip.AudioDone = true;
    return false;
}

// ---- one file of the joined input ---------------------------------------------------

int64_t TCustomJoiner::PictureTime(const TDERevedor& ADecoder) {
    const TFrameInfo& picture = ADecoder.FrameInfo();
    const int64_t fileStart = FileStartOf(ADecoder);
    const int64_t at = FileTime(ADecoder, picture.StreamIndex, picture.OriginalPTS, fileStart);
    if (at != AV_NOPTS_VALUE || picture.PTS == AV_NOPTS_VALUE) return at;
    return picture.PTS + StreamOffset(ADecoder, picture.StreamIndex, fileStart);
}

void TCustomJoiner::BeginClip(int AIndex, int64_t AStart) {
    TDERevedor& decoder = *FState->FDecoders[static_cast<size_t>(AIndex)];
    FState->FClip = TClipState{};
    FState->FClip.Started = true;
    FState->FClip.Start = AStart;
    const int64_t duration = FileDuration(AIndex);
    FState->FClip.End = duration != AV_NOPTS_VALUE ? AStart + duration : AV_NOPTS_VALUE;
    const TJoinTrim& trim = FState->FTrims[static_cast<size_t>(AIndex)];
    FState->FClip.From = trim.From;
    FState->FClip.CutEnd = trim.HasEnd();
    FState->FClip.FileStart = FileStartOf(decoder);
    FState->FClip.HasVideo = FState->FStreams.VideoIndex >= 0 && decoder.VideoStreamCount() > 0;
    FState->FClip.HasAudio = FState->FStreams.AudioIndex >= 0 && decoder.AudioStreamCount() > 0;
    FState->FClip.BlackFill = FState->FStreams.VideoIndex >= 0 && !FState->FClip.HasVideo;
    FState->FClip.VideoDone = !FState->FClip.HasVideo;
    FState->FClip.AudioDone = !FState->FClip.HasAudio;
    FState->FClip.NextBlack = AStart;
    FState->FClip.Reached = AStart;
}

void TCustomJoiner::SeekTrimStart() {
    if (FState->FClip.From <= 0) return;
    TDERevedor& decoder = *FState->FDecoders[static_cast<size_t>(FState->FCurrentIndex.load())];
    decoder.SetSeekIndex(-1);
    // A file that cannot seek is decoded from its beginning: what lies before the start
    // is left out all the same, only later.
    if (!decoder.Seek(FState->FClip.From, TSeekFlags{sfBackward}))
        Log(llVerbose, "%s: decoded from its beginning up to its start %s", decoder.FileName().c_str(),
            MicrosecondsTimeText(FState->FClip.From).c_str());
}

int TCustomJoiner::DecodeMore() {
    // While the file gives only one kind, the other may run ahead a little (a file whose
    // sound ends early must not pile up all its pictures).
    const int64_t pending = PendingSamples();
    const bool needVideo = FState->FClip.HasVideo && !FState->FClip.VideoDone && FState->FClip.Pictures.empty() &&
                           (pending == 0 || pending < FState->FDesireAudioSampleRate);
    const bool needAudio = FState->FClip.HasAudio && !FState->FClip.AudioDone && pending == 0 &&
                           FState->FClip.Pictures.size() < MaxQueuedPictures;
    if (!needVideo && !needAudio) return 0;
    TDERevedor& decoder = *FState->FDecoders[static_cast<size_t>(FState->FCurrentIndex.load())];
    const TDecodeType type = FState->FClip.HasVideo && FState->FClip.HasAudio ? dtBoth : FState->FClip.HasVideo ? dtVideo : dtAudio;
    switch (decoder.Decode(type)) {
    case drVideo: return TakePicture(decoder);
    case drAudio: TakeSound(decoder); return 1;
    default:
        // The file is finished (or cannot be decoded further).
        FState->FLastErrMsg = decoder.LastErrMsg();
        FState->FClip.VideoDone = FState->FClip.AudioDone = true;
        // The file itself failed (it shrank while it was read, its data does not decode):
        // the decoder has said so; the joined input ends short.
        if (decoder.InputFailed()) return FailReading(FState->FLastErrMsg, true);
        {
            const int64_t reached = std::max(FState->FClip.Reached, FState->FClip.VideoEnd != AV_NOPTS_VALUE
                                                                        ? FState->FClip.VideoEnd
                                                                        : FState->FClip.Reached);
            const std::string warning = ShortEndWarning(decoder, FState->FClip, reached);
            if (!warning.empty()) Log(llWarning, "%s", warning.c_str());
        }
        return 1;
    }
}

int TCustomJoiner::TakePicture(TDERevedor& ADecoder) {
    const TFrameInfo& picture = ADecoder.FrameInfo();
    const AVRational rate = ADecoder.FrameRate();
    const int64_t duration = rate.num > 0 && rate.den > 0 ? int64_t{1000000} * rate.den / rate.num : 1000000 / 25;
    // The presentation time of the picture, from the file's start.
    int64_t at = PictureTime(ADecoder);
    if (at != AV_NOPTS_VALUE) {
        // Pictures before the trimmed start are left out.
        at -= FState->FClip.From;
        if (at < 0) return 1;
    }
    int64_t pts = at != AV_NOPTS_VALUE       ? FState->FClip.Start + at
                  : FState->FClip.VideoEnd != AV_NOPTS_VALUE ? FState->FClip.VideoEnd
                                                     : FState->FClip.Start;
    if (!PlausibleTime(ADecoder, pts)) return 1;
    if (FState->FClip.End != AV_NOPTS_VALUE && pts >= FState->FClip.End) {
        // Past a trimmed end nothing more of the file's pictures is needed.
        if (FState->FClip.CutEnd) FState->FClip.VideoDone = true;
        return 1;
    }
    pts = std::max(pts, FState->FClip.Start);
    if (FState->FLastVideoPts != AV_NOPTS_VALUE && pts <= FState->FLastVideoPts) return 1;

    TPacketPtr packet(av::codec.av_packet_alloc());
    if (!packet || av::codec.av_new_packet(packet.get(), FState->FStreams.VideoFrameSize) < 0) return AVERROR(ENOMEM);
    CopyPicture(picture, packet->data);
    packet->pts = packet->dts = pts;
    packet->duration = duration;
    packet->stream_index = FState->FStreams.VideoIndex;
    packet->flags |= AV_PKT_FLAG_KEY;
    FState->FLastVideoPts = pts;
    FState->FClip.VideoEnd = pts + duration;
    FState->FClip.Pictures.push_back(std::move(packet));
    return 1;
}

// Pictures normally arrive filtered to the joined size and format and are copied once,
// from the decoder's frame into the packet; one that does not (a filter that failed, a
// size change inside the file) is converted here, so a packet never takes more bytes
// than the picture has.
void TCustomJoiner::CopyPicture(const TFrameInfo& APicture, uint8_t* ADst) {
    const bool planes = APicture.Picture.data[0] != nullptr;
    if (APicture.Width == FState->FDesireVideoWidth && APicture.Height == FState->FDesireVideoHeight &&
        APicture.PixFmt == FState->FDesireVideoFormat && planes &&
        av::util.av_image_copy_to_buffer(ADst, FState->FStreams.VideoFrameSize, APicture.Picture.data,
                                         APicture.Picture.linesize, FState->FDesireVideoFormat, FState->FDesireVideoWidth,
                                         FState->FDesireVideoHeight, 1) >= 0)
        return;
    FState->FScaler.reset(av::sws.sws_getCachedContext(FState->FScaler.release(), APicture.Width, APicture.Height, APicture.PixFmt,
                                               FState->FDesireVideoWidth, FState->FDesireVideoHeight, FState->FDesireVideoFormat,
                                               SWS_BICUBIC, nullptr, nullptr, nullptr));
    uint8_t* data[4] = {};
    int linesize[4] = {};
    av::util.av_image_fill_arrays(data, linesize, ADst, FState->FDesireVideoFormat, FState->FDesireVideoWidth, FState->FDesireVideoHeight, 1);
    if (FState->FScaler && planes &&
        av::sws.sws_scale(FState->FScaler.get(), APicture.Picture.data, APicture.Picture.linesize, 0, APicture.Height, data,
                          linesize) > 0)
        return;
    Log(llWarning, "cannot convert a %dx%d picture, black is shown instead", APicture.Width, APicture.Height);
    std::memcpy(ADst, FState->FBlackPicture.data(), FState->FBlackPicture.size());
}

void TCustomJoiner::TakeSound(TDERevedor& ADecoder) {
    if (FState->FStreams.BytesPerSample <= 0) return;
    const TWaveInfo& wave = ADecoder.WaveInfo();
    const uint8_t* data = wave.Buffer;
    int64_t samples = wave.Size / FState->FStreams.BytesPerSample;
    const int64_t end = FState->FAudioPos + PendingSamples();
    const int64_t stamp = wave.OriginalPTS != AV_NOPTS_VALUE ? wave.OriginalPTS : wave.OriginalDTS;
    int64_t at = FileTime(ADecoder, wave.StreamIndex, stamp, FState->FClip.FileStart);
    if (at != AV_NOPTS_VALUE) {
        at -= FState->FClip.From;
        if (at < 0) {
            // Sound before the trimmed start is cut to the sample.
            const int64_t cut = std::min(SampleOf(-at), samples);
            data += cut * FState->FStreams.BytesPerSample;
            samples -= cut;
            at = 0;
        }
        if (!PlausibleTime(ADecoder, FState->FClip.Start + at)) return;
        int64_t target = SampleOf(FState->FClip.Start + at);
        // A gap is filled up to the file's end at most: what lies past it is cut below.
        if (FState->FClip.End != AV_NOPTS_VALUE) target = std::min(target, SampleOf(FState->FClip.End));
        const int64_t tolerance = FState->FDesireAudioSampleRate / 100;
        if (target - end > tolerance) {
            FState->FSound->AppendSilence(target - end);
        } else if (end - target > tolerance) {
            const int64_t cut = std::min(end - target, samples);
            data += cut * FState->FStreams.BytesPerSample;
            samples -= cut;
        }
    }
    // Sound past the file's end would overlap the next file.
    if (FState->FClip.End != AV_NOPTS_VALUE)
        samples = std::min(samples, SampleOf(FState->FClip.End) - (FState->FAudioPos + PendingSamples()));
    FState->FSound->Append(data, samples);
    FState->FClip.Reached = std::max(FState->FClip.Reached, TimeOf(FState->FAudioPos + PendingSamples()));
    if (FState->FClip.CutEnd && FState->FClip.End != AV_NOPTS_VALUE && FState->FAudioPos + PendingSamples() >= SampleOf(FState->FClip.End))
        FState->FClip.AudioDone = true;
}

// The joined time up to which black pictures stand in for a file without pictures.
int64_t TCustomJoiner::BlackLimit() const {
    if (FState->FClip.End != AV_NOPTS_VALUE) return FState->FClip.End;
    // A file without a duration: as long as its sound.
    if (FState->FClip.HasAudio) return FState->FClip.AudioDone && PendingSamples() == 0 ? TimeOf(FState->FAudioPos) : None;
    return FState->FClip.Start;
}

// The sample up to which silence stands in for missing sound.
int64_t TCustomJoiner::SilenceLimitSample() const {
    if (FState->FClip.End != AV_NOPTS_VALUE) return SampleOf(FState->FClip.End);
    // A file without a duration: as long as its pictures.
    if (FState->FClip.HasVideo) {
        if (!FState->FClip.VideoDone || !FState->FClip.Pictures.empty()) return None;
        return SampleOf(FState->FClip.VideoEnd != AV_NOPTS_VALUE ? FState->FClip.VideoEnd : FState->FClip.Start);
    }
    return SampleOf(FState->FClip.Start);
}

int TCustomJoiner::EmitPicture(AVPacket* APacket) {
    av::codec.av_packet_move_ref(APacket, FState->FClip.Pictures.front().get());
    FState->FClip.Pictures.pop_front();
    return APacket->size;
}

int TCustomJoiner::EmitBlack(AVPacket* APacket) {
    const int ret = av::codec.av_new_packet(APacket, FState->FStreams.VideoFrameSize);
    if (ret < 0) return ret;
    std::memcpy(APacket->data, FState->FBlackPicture.data(), FState->FBlackPicture.size());
    APacket->pts = APacket->dts = FState->FClip.NextBlack;
    APacket->duration = FState->FStreams.FrameDuration;
    APacket->stream_index = FState->FStreams.VideoIndex;
    APacket->flags |= AV_PKT_FLAG_KEY;
    FState->FLastVideoPts = FState->FClip.NextBlack;
    FState->FClip.NextBlack += FState->FStreams.FrameDuration;
    FState->FClip.VideoEnd = FState->FClip.NextBlack;
    return APacket->size;
}

int TCustomJoiner::EmitSound(AVPacket* APacket, int64_t ALimitSample) {
    const int64_t pending = PendingSamples();
    const int64_t samples =
        pending > 0 ? std::min(FState->FSound->FrontRun(), SoundChunk) : std::min(SoundChunk, ALimitSample - FState->FAudioPos);
    const int ret = av::codec.av_new_packet(APacket, static_cast<int>(samples * FState->FStreams.BytesPerSample));
    if (ret < 0) return ret;
    if (pending > 0 && FState->FStreams.PlanarSound) {
        // A planar packet holds each channel's samples after the previous channel's.
        std::vector<uint8_t*> planes;
        const int64_t planeBytes = samples * (FState->FStreams.BytesPerSample / FState->FDesireAudioChannels);
        for (int c = 0; c < FState->FDesireAudioChannels; ++c) planes.push_back(APacket->data + c * planeBytes);
        FState->FSound->TakePlanar(planes.data(), FState->FDesireAudioChannels, samples);
    } else if (pending > 0) {
        FState->FSound->Take(APacket->data, samples);
    } else {
        std::memset(APacket->data, FState->FDesireAudioSampleFormat == AV_SAMPLE_FMT_U8 ? 0x80 : 0,
                    static_cast<size_t>(APacket->size));
    }
    APacket->pts = APacket->dts = TimeOf(FState->FAudioPos);
    APacket->duration = TimeOf(FState->FAudioPos + samples) - APacket->pts;
    APacket->stream_index = FState->FStreams.AudioIndex;
    APacket->flags |= AV_PKT_FLAG_KEY;
    FState->FAudioPos += samples;
    return APacket->size;
}

// The next file begins where this one ends: at its duration, or, without one, where its
// pictures and sound ended.  Reading goes straight on with the next file (rather than
// answering "try again"), so every reader, also one that takes "try again" for "no more
// data" as the decoder component does, sees one continuous input.
int TCustomJoiner::EndClip() {
    int64_t end = FState->FClip.End;
    if (end == AV_NOPTS_VALUE) {
        end = FState->FClip.Start;
        if (FState->FClip.VideoEnd != AV_NOPTS_VALUE) end = std::max(end, FState->FClip.VideoEnd);
        if (FState->FStreams.AudioIndex >= 0) end = std::max(end, TimeOf(FState->FAudioPos));
        // A file that does not tell its length cannot refuse a start past its end when
        // it is trimmed; reading finds out, and a part left out silently is a wrong join.
        if (FState->FClip.From > 0 && end == FState->FClip.Start) {
            const TDERevedor& decoder = *FState->FDecoders[static_cast<size_t>(FState->FCurrentIndex.load())];
            return FailReading(decoder.FileName() + ": nothing of it lies after its start " +
                                   MicrosecondsTimeText(FState->FClip.From) + ": the file ends before",
                               false);
        }
    }
    FState->FNextStart = end;
    FState->FClip = TClipState{};
    const int index = FState->FCurrentIndex.load();
    // The file is read: it is closed now rather than with the joiner, so that joining many
    // files holds the demuxer and decoding state of one at a time.  A seek back into the
    // file opens it again.  One that cannot be read again keeps its demuxer.
    TDERevedor& decoder = *FState->FDecoders[static_cast<size_t>(index)];
    if (!decoder.ReleaseFile()) decoder.ReleaseDecoding();
    const int next = index + 1;
    FState->FCurrentIndex = next;
    return next < FileCount() ? 0 : AVERROR_EOF;
}

// A failure while a file is read (memory that ran out) ends the joined input early,
// rather than leaving it to the reader, which may take any error for the end.
int TCustomJoiner::ReadPacket(AVPacket* APacket) {
    int ret;
    try {
        ret = NextPacket(APacket);
    } catch (const std::bad_alloc&) {
        ret = AVERROR(ENOMEM);
    }
    const int index = FState->FCurrentIndex.load();
    if (ret >= 0 || ret == AVERROR_EOF || index < 0 || index >= FileCount()) return ret;
    return FailReading(FState->FDecoders[static_cast<size_t>(index)]->FileName() + ": " + ErrorText(ret), false);
}

int TCustomJoiner::NextPacket(AVPacket* APacket) {
    for (;;) {
        const int index = FState->FCurrentIndex.load();
        if (index < 0) return AVERROR(EIO);
        if (index >= FileCount()) return AVERROR_EOF;
        if (!FState->FClip.Started) {
            BeginClip(index, FState->FNextStart);
            SeekTrimStart();
        }

        const int decoded = DecodeMore();
        if (decoded < 0) return decoded;
        if (decoded > 0) continue;

        // Hand out whichever joined stream is behind.
        int64_t video = None, audio = None, silenceLimit = None;
        if (!FState->FClip.Pictures.empty())
            video = FState->FClip.Pictures.front()->pts;
        else if (FState->FClip.BlackFill && FState->FClip.NextBlack < BlackLimit())
            video = FState->FClip.NextBlack;
        if (FState->FStreams.AudioIndex >= 0) {
            if (PendingSamples() > 0) {
                audio = TimeOf(FState->FAudioPos);
            } else if (!FState->FClip.HasAudio || FState->FClip.AudioDone) {
                silenceLimit = SilenceLimitSample();
                if (FState->FAudioPos < silenceLimit) audio = TimeOf(FState->FAudioPos);
            }
        }
        // Nothing more from this file.
        if (video == None && audio == None) {
            const int ended = EndClip();
            if (ended < 0) return ended;
            continue;
        }
        if (video != None && video <= audio)
            return FState->FClip.Pictures.empty() ? EmitBlack(APacket) : EmitPicture(APacket);
        return EmitSound(APacket, silenceLimit);
    }
}

// ---- seeking ----------------------------------------------------------------------------

void TCustomJoiner::RestartAt(int AIndex, int64_t AClipStart, int64_t ATimestamp) {
    ClearReadingState();
    FState->FCurrentIndex = AIndex;
    BeginClip(AIndex, AClipStart);
    if (FState->FDesireAudioSampleRate > 0) FState->FAudioPos = SampleOf(ATimestamp);
    // Black pictures keep the file's grid of frame times.
    const int64_t frame = FState->FStreams.FrameDuration > 0 ? FState->FStreams.FrameDuration : 1;
    FState->FClip.NextBlack = AClipStart + (std::max<int64_t>(ATimestamp - AClipStart, 0) + frame - 1) / frame * frame;
}

int TCustomJoiner::SeekJoined(int64_t ATimestamp, TSeekFlags AFlags) {
    const int count = FileCount();
    if (count == 0) return AVERROR(EIO);
    const int last = std::min(FState->FCurrentIndex.load(), count - 1);
    // The files read up to now start again from their beginning when they are read next;
    // those that can be are closed until then.
    auto rewind = [this](int AFrom, int ATo) {
        for (int i = std::max(AFrom, 0); i <= ATo; ++i) {
            TDERevedor& decoder = *FState->FDecoders[static_cast<size_t>(i)];
            if (!decoder.ReleaseFile()) decoder.Rewind();
        }
    };
    if (ATimestamp <= 0) {
        rewind(0, last);
        RestartAt(0, 0, 0);
        SeekTrimStart();
        return 0;
    }
    int64_t start = 0;
    for (int i = 0; i < count; ++i) {
        TDERevedor& decoder = *FState->FDecoders[static_cast<size_t>(i)];
        const int64_t duration = FileDuration(i);
        if (duration == AV_NOPTS_VALUE) {
            Log(llError, "unable to seek in %s", decoder.FileName().c_str());
            return AVERROR(EIO);
        }
        if (start + duration > ATimestamp) {
            decoder.SetSeekIndex(-1);
            // The place in the file's own time.
            const int64_t offset = FState->FTrims[static_cast<size_t>(i)].From + ATimestamp - start;
            if (offset > 0) {
                if (!decoder.Seek(offset, AFlags)) return -1;
                rewind(i + 1, last);
            } else {
                rewind(i, last);
            }
            RestartAt(i, start, ATimestamp);
            return 0;
        }
        start += duration;
    }
    // At or past the end: the last file, at the time stamp as it is.
    TDERevedor& decoder = *FState->FDecoders[static_cast<size_t>(count - 1)];
    decoder.SetSeekIndex(-1);
    const int64_t lastStart = start - FileDuration(count - 1);
    const bool ok = decoder.Seek(FState->FTrims[static_cast<size_t>(count - 1)].From + ATimestamp - lastStart, AFlags);
    RestartAt(count - 1, lastStart, ATimestamp);
    return ok ? 0 : -1;
}

} // namespace vexmo
