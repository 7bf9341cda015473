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

} // namespace

void TCustomJoiner::ClearReadingState() {
    FClip = TClipState{};
    FAudioPos = 0;
    FSound->Clear();
    FLastVideoPts = AV_NOPTS_VALUE;
    FNextStart = 0;
}

void TCustomJoiner::StartReading(const TJoinedStreams& AStreams) {
    // Files read by an earlier input start again from their beginning.
    for (const auto& decoder : FDecoders)
        if (decoder->Eof() || decoder->FrameInfo().Ready || decoder->WaveInfo().Ready) decoder->Rewind();
    ClearReadingState();
    FStreams = AStreams;
    FSound->Reset(FStreams.BytesPerSample,
                  av::util.av_get_packed_sample_fmt(FDesireAudioSampleFormat) == AV_SAMPLE_FMT_U8 ? 0x80 : 0);
    FScaler.reset();
    FBlackPicture.clear();
    if (FStreams.VideoIndex >= 0) {
        FBlackPicture.resize(static_cast<size_t>(FStreams.VideoFrameSize));
        uint8_t* data[4] = {};
        int linesize[4] = {};
        av::util.av_image_fill_arrays(data, linesize, FBlackPicture.data(), FDesireVideoFormat, FDesireVideoWidth,
                                      FDesireVideoHeight, 1);
        ptrdiff_t lines[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
        av::util.av_image_fill_black(data, lines, FDesireVideoFormat, AVCOL_RANGE_MPEG, FDesireVideoWidth,
                                     FDesireVideoHeight);
    }
    FCurrentIndex = 0;
}

int64_t TCustomJoiner::SampleOf(int64_t ATime) const {
    return av::util.av_rescale_rnd(ATime, FDesireAudioSampleRate, 1000000, AV_ROUND_NEAR_INF);
}

int64_t TCustomJoiner::TimeOf(int64_t ASample) const {
    return av::util.av_rescale_rnd(ASample, 1000000, FDesireAudioSampleRate, AV_ROUND_NEAR_INF);
}

int64_t TCustomJoiner::PendingSamples() const { return FSound->Samples(); }

std::string TCustomJoiner::ReadingError() const {
    std::lock_guard<std::mutex> guard(FReadingErrorLock);
    return FReadingError;
}

void TCustomJoiner::SetReadingError(const std::string& AReason) {
    std::lock_guard<std::mutex> guard(FReadingErrorLock);
    FReadingError = AReason;
}

int TCustomJoiner::FailReading(const std::string& AReason, bool ALogged) {
    if (!ALogged) Log(llError, "%s", AReason.c_str());
    SetReadingError(AReason);
    // Nothing more is read: the input ends here.
    ClearReadingState();
    FCurrentIndex = FileCount();
    return AVERROR_EOF;
}

bool TCustomJoiner::PlausibleTime(const TDERevedor& ADecoder, int64_t ATime) {
    int64_t limit = FClip.Reached + UnknownLengthJump;
    if (FClip.End != AV_NOPTS_VALUE) limit = FClip.End + std::max(FClip.End - FClip.Start, DamageMargin);
    if (ATime <= limit) {
        FClip.Reached = std::max(FClip.Reached, ATime);
        return true;
    }
    const int64_t length = FClip.End != AV_NOPTS_VALUE ? FClip.End - FClip.Start : FClip.Reached - FClip.Start;
    Log(llWarning, "%s: its time stamps jump to %s, far past its length of %s; the rest of the file is left out",
        ADecoder.FileName().c_str(), MicrosecondsTimeText(ATime - FClip.Start).c_str(), MicrosecondsTimeText(length).c_str());
    FClip.VideoDone = FClip.AudioDone = true;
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
    TDERevedor& decoder = *FDecoders[static_cast<size_t>(AIndex)];
    FClip = TClipState{};
    FClip.Started = true;
    FClip.Start = AStart;
    const int64_t duration = FileDuration(AIndex);
    FClip.End = duration != AV_NOPTS_VALUE ? AStart + duration : AV_NOPTS_VALUE;
    const TJoinTrim& trim = FTrims[static_cast<size_t>(AIndex)];
    FClip.From = trim.From;
    FClip.CutEnd = trim.HasEnd();
    FClip.FileStart = FileStartOf(decoder);
    FClip.HasVideo = FStreams.VideoIndex >= 0 && decoder.VideoStreamCount() > 0;
    FClip.HasAudio = FStreams.AudioIndex >= 0 && decoder.AudioStreamCount() > 0;
    FClip.BlackFill = FStreams.VideoIndex >= 0 && !FClip.HasVideo;
    FClip.VideoDone = !FClip.HasVideo;
    FClip.AudioDone = !FClip.HasAudio;
    FClip.NextBlack = AStart;
    FClip.Reached = AStart;
}

void TCustomJoiner::SeekTrimStart() {
    if (FClip.From <= 0) return;
    TDERevedor& decoder = *FDecoders[static_cast<size_t>(FCurrentIndex.load())];
    decoder.SetSeekIndex(-1);
    // A file that cannot seek is decoded from its beginning: what lies before the start
    // is left out all the same, only later.
    if (!decoder.Seek(FClip.From, TSeekFlags{sfBackward}))
        Log(llVerbose, "%s: decoded from its beginning up to its start %s", decoder.FileName().c_str(),
            MicrosecondsTimeText(FClip.From).c_str());
}

int TCustomJoiner::DecodeMore() {
    // While the file gives only one kind, the other may run ahead a little (a file whose
    // sound ends early must not pile up all its pictures).
    const int64_t pending = PendingSamples();
    const bool needVideo = FClip.HasVideo && !FClip.VideoDone && FClip.Pictures.empty() &&
                           (pending == 0 || pending < FDesireAudioSampleRate);
    const bool needAudio = FClip.HasAudio && !FClip.AudioDone && pending == 0 &&
                           FClip.Pictures.size() < MaxQueuedPictures;
    if (!needVideo && !needAudio) return 0;
    TDERevedor& decoder = *FDecoders[static_cast<size_t>(FCurrentIndex.load())];
    const TDecodeType type = FClip.HasVideo && FClip.HasAudio ? dtBoth : FClip.HasVideo ? dtVideo : dtAudio;
    switch (decoder.Decode(type)) {
    case drVideo: return TakePicture(decoder);
    case drAudio: TakeSound(decoder); return 1;
    default:
        // The file is finished (or cannot be decoded further).
        FLastErrMsg = decoder.LastErrMsg();
        FClip.VideoDone = FClip.AudioDone = true;
        // The file itself failed (it shrank while it was read, its data does not decode):
        // the decoder has said so; the joined input ends short.
        if (decoder.InputFailed()) return FailReading(FLastErrMsg, true);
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
        at -= FClip.From;
        if (at < 0) return 1;
    }
    int64_t pts = at != AV_NOPTS_VALUE       ? FClip.Start + at
                  : FClip.VideoEnd != AV_NOPTS_VALUE ? FClip.VideoEnd
                                                     : FClip.Start;
    if (!PlausibleTime(ADecoder, pts)) return 1;
    if (FClip.End != AV_NOPTS_VALUE && pts >= FClip.End) {
        // Past a trimmed end nothing more of the file's pictures is needed.
        if (FClip.CutEnd) FClip.VideoDone = true;
        return 1;
    }
    pts = std::max(pts, FClip.Start);
    if (FLastVideoPts != AV_NOPTS_VALUE && pts <= FLastVideoPts) return 1;

    TPacketPtr packet(av::codec.av_packet_alloc());
    if (!packet || av::codec.av_new_packet(packet.get(), FStreams.VideoFrameSize) < 0) return AVERROR(ENOMEM);
    CopyPicture(picture, packet->data);
    packet->pts = packet->dts = pts;
    packet->duration = duration;
    packet->stream_index = FStreams.VideoIndex;
    packet->flags |= AV_PKT_FLAG_KEY;
    FLastVideoPts = pts;
    FClip.VideoEnd = pts + duration;
    FClip.Pictures.push_back(std::move(packet));
    return 1;
}

// Pictures normally arrive filtered to the joined size and format and are copied once,
// from the decoder's frame into the packet; one that does not (a filter that failed, a
// size change inside the file) is converted here, so a packet never takes more bytes
// than the picture has.
void TCustomJoiner::CopyPicture(const TFrameInfo& APicture, uint8_t* ADst) {
    const bool planes = APicture.Picture.data[0] != nullptr;
    if (APicture.Width == FDesireVideoWidth && APicture.Height == FDesireVideoHeight &&
        APicture.PixFmt == FDesireVideoFormat && planes &&
        av::util.av_image_copy_to_buffer(ADst, FStreams.VideoFrameSize, APicture.Picture.data,
                                         APicture.Picture.linesize, FDesireVideoFormat, FDesireVideoWidth,
                                         FDesireVideoHeight, 1) >= 0)
        return;
    FScaler.reset(av::sws.sws_getCachedContext(FScaler.release(), APicture.Width, APicture.Height, APicture.PixFmt,
                                               FDesireVideoWidth, FDesireVideoHeight, FDesireVideoFormat,
                                               SWS_BICUBIC, nullptr, nullptr, nullptr));
    uint8_t* data[4] = {};
    int linesize[4] = {};
    av::util.av_image_fill_arrays(data, linesize, ADst, FDesireVideoFormat, FDesireVideoWidth, FDesireVideoHeight, 1);
    if (FScaler && planes &&
        av::sws.sws_scale(FScaler.get(), APicture.Picture.data, APicture.Picture.linesize, 0, APicture.Height, data,
                          linesize) > 0)
        return;
    Log(llWarning, "cannot convert a %dx%d picture, black is shown instead", APicture.Width, APicture.Height);
    std::memcpy(ADst, FBlackPicture.data(), FBlackPicture.size());
}

void TCustomJoiner::TakeSound(TDERevedor& ADecoder) {
    if (FStreams.BytesPerSample <= 0) return;
    const TWaveInfo& wave = ADecoder.WaveInfo();
    const uint8_t* data = wave.Buffer;
    int64_t samples = wave.Size / FStreams.BytesPerSample;
    const int64_t end = FAudioPos + PendingSamples();
    const int64_t stamp = wave.OriginalPTS != AV_NOPTS_VALUE ? wave.OriginalPTS : wave.OriginalDTS;
    int64_t at = FileTime(ADecoder, wave.StreamIndex, stamp, FClip.FileStart);
    if (at != AV_NOPTS_VALUE) {
        at -= FClip.From;
        if (at < 0) {
            // Sound before the trimmed start is cut to the sample.
            const int64_t cut = std::min(SampleOf(-at), samples);
            data += cut * FStreams.BytesPerSample;
            samples -= cut;
            at = 0;
        }
        if (!PlausibleTime(ADecoder, FClip.Start + at)) return;
        int64_t target = SampleOf(FClip.Start + at);
        // A gap is filled up to the file's end at most: what lies past it is cut below.
        if (FClip.End != AV_NOPTS_VALUE) target = std::min(target, SampleOf(FClip.End));
        const int64_t tolerance = FDesireAudioSampleRate / 100;
        if (target - end > tolerance) {
            FSound->AppendSilence(target - end);
        } else if (end - target > tolerance) {
            const int64_t cut = std::min(end - target, samples);
            data += cut * FStreams.BytesPerSample;
            samples -= cut;
        }
    }
    // Sound past the file's end would overlap the next file.
    if (FClip.End != AV_NOPTS_VALUE)
        samples = std::min(samples, SampleOf(FClip.End) - (FAudioPos + PendingSamples()));
    FSound->Append(data, samples);
    FClip.Reached = std::max(FClip.Reached, TimeOf(FAudioPos + PendingSamples()));
    if (FClip.CutEnd && FClip.End != AV_NOPTS_VALUE && FAudioPos + PendingSamples() >= SampleOf(FClip.End))
        FClip.AudioDone = true;
}

// The joined time up to which black pictures stand in for a file without pictures.
int64_t TCustomJoiner::BlackLimit() const {
    if (FClip.End != AV_NOPTS_VALUE) return FClip.End;
    // A file without a duration: as long as its sound.
    if (FClip.HasAudio) return FClip.AudioDone && PendingSamples() == 0 ? TimeOf(FAudioPos) : None;
    return FClip.Start;
}

// The sample up to which silence stands in for missing sound.
int64_t TCustomJoiner::SilenceLimitSample() const {
    if (FClip.End != AV_NOPTS_VALUE) return SampleOf(FClip.End);
    // A file without a duration: as long as its pictures.
    if (FClip.HasVideo) {
        if (!FClip.VideoDone || !FClip.Pictures.empty()) return None;
        return SampleOf(FClip.VideoEnd != AV_NOPTS_VALUE ? FClip.VideoEnd : FClip.Start);
    }
    return SampleOf(FClip.Start);
}

int TCustomJoiner::EmitPicture(AVPacket* APacket) {
    av::codec.av_packet_move_ref(APacket, FClip.Pictures.front().get());
    FClip.Pictures.pop_front();
    return APacket->size;
}

int TCustomJoiner::EmitBlack(AVPacket* APacket) {
    const int ret = av::codec.av_new_packet(APacket, FStreams.VideoFrameSize);
    if (ret < 0) return ret;
    std::memcpy(APacket->data, FBlackPicture.data(), FBlackPicture.size());
    APacket->pts = APacket->dts = FClip.NextBlack;
    APacket->duration = FStreams.FrameDuration;
    APacket->stream_index = FStreams.VideoIndex;
    APacket->flags |= AV_PKT_FLAG_KEY;
    FLastVideoPts = FClip.NextBlack;
    FClip.NextBlack += FStreams.FrameDuration;
    FClip.VideoEnd = FClip.NextBlack;
    return APacket->size;
}

int TCustomJoiner::EmitSound(AVPacket* APacket, int64_t ALimitSample) {
    const int64_t pending = PendingSamples();
    const int64_t samples =
        pending > 0 ? std::min(FSound->FrontRun(), SoundChunk) : std::min(SoundChunk, ALimitSample - FAudioPos);
    const int ret = av::codec.av_new_packet(APacket, static_cast<int>(samples * FStreams.BytesPerSample));
    if (ret < 0) return ret;
    if (pending > 0 && FStreams.PlanarSound) {
        // A planar packet holds each channel's samples after the previous channel's.
        std::vector<uint8_t*> planes;
        const int64_t planeBytes = samples * (FStreams.BytesPerSample / FDesireAudioChannels);
        for (int c = 0; c < FDesireAudioChannels; ++c) planes.push_back(APacket->data + c * planeBytes);
        FSound->TakePlanar(planes.data(), FDesireAudioChannels, samples);
    } else if (pending > 0) {
        FSound->Take(APacket->data, samples);
    } else {
        std::memset(APacket->data, FDesireAudioSampleFormat == AV_SAMPLE_FMT_U8 ? 0x80 : 0,
                    static_cast<size_t>(APacket->size));
    }
    APacket->pts = APacket->dts = TimeOf(FAudioPos);
    APacket->duration = TimeOf(FAudioPos + samples) - APacket->pts;
    APacket->stream_index = FStreams.AudioIndex;
    APacket->flags |= AV_PKT_FLAG_KEY;
    FAudioPos += samples;
    return APacket->size;
}

// The next file begins where this one ends: at its duration, or, without one, where its
// pictures and sound ended.  Reading goes straight on with the next file (rather than
// answering "try again"), so every reader, also one that takes "try again" for "no more
// data" as the decoder component does, sees one continuous input.
int TCustomJoiner::EndClip() {
    int64_t end = FClip.End;
    if (end == AV_NOPTS_VALUE) {
        end = FClip.Start;
        if (FClip.VideoEnd != AV_NOPTS_VALUE) end = std::max(end, FClip.VideoEnd);
        if (FStreams.AudioIndex >= 0) end = std::max(end, TimeOf(FAudioPos));
    }
    FNextStart = end;
    FClip = TClipState{};
    const int index = FCurrentIndex.load();
    // The file is read: its decoders and filters go now rather than with the joiner, so
    // that joining many files holds the decoding state of one at a time.  A seek back
    // into the file makes them again.
    FDecoders[static_cast<size_t>(index)]->ReleaseDecoding();
    const int next = index + 1;
    FCurrentIndex = next;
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
    const int index = FCurrentIndex.load();
    if (ret >= 0 || ret == AVERROR_EOF || index < 0 || index >= FileCount()) return ret;
    return FailReading(FDecoders[static_cast<size_t>(index)]->FileName() + ": " + ErrorText(ret), false);
}

int TCustomJoiner::NextPacket(AVPacket* APacket) {
    for (;;) {
        const int index = FCurrentIndex.load();
        if (index < 0) return AVERROR(EIO);
        if (index >= FileCount()) return AVERROR_EOF;
        if (!FClip.Started) {
            BeginClip(index, FNextStart);
            SeekTrimStart();
        }

        const int decoded = DecodeMore();
        if (decoded < 0) return decoded;
        if (decoded > 0) continue;

        // Hand out whichever joined stream is behind.
        int64_t video = None, audio = None, silenceLimit = None;
        if (!FClip.Pictures.empty())
            video = FClip.Pictures.front()->pts;
        else if (FClip.BlackFill && FClip.NextBlack < BlackLimit())
            video = FClip.NextBlack;
        if (FStreams.AudioIndex >= 0) {
            if (PendingSamples() > 0) {
                audio = TimeOf(FAudioPos);
            } else if (!FClip.HasAudio || FClip.AudioDone) {
                silenceLimit = SilenceLimitSample();
                if (FAudioPos < silenceLimit) audio = TimeOf(FAudioPos);
            }
        }
        // Nothing more from this file.
        if (video == None && audio == None) {
            const int ended = EndClip();
            if (ended < 0) return ended;
            continue;
        }
        if (video != None && video <= audio)
            return FClip.Pictures.empty() ? EmitBlack(APacket) : EmitPicture(APacket);
        return EmitSound(APacket, silenceLimit);
    }
}

// ---- seeking ----------------------------------------------------------------------------

void TCustomJoiner::RestartAt(int AIndex, int64_t AClipStart, int64_t ATimestamp) {
    ClearReadingState();
    FCurrentIndex = AIndex;
    BeginClip(AIndex, AClipStart);
    if (FDesireAudioSampleRate > 0) FAudioPos = SampleOf(ATimestamp);
    // Black pictures keep the file's grid of frame times.
    const int64_t frame = FStreams.FrameDuration > 0 ? FStreams.FrameDuration : 1;
    FClip.NextBlack = AClipStart + (std::max<int64_t>(ATimestamp - AClipStart, 0) + frame - 1) / frame * frame;
}

int TCustomJoiner::SeekJoined(int64_t ATimestamp, TSeekFlags AFlags) {
    const int count = FileCount();
    if (count == 0) return AVERROR(EIO);
    const int last = std::min(FCurrentIndex.load(), count - 1);
    auto rewind = [this](int AFrom, int ATo) {
        for (int i = std::max(AFrom, 0); i <= ATo; ++i) FDecoders[static_cast<size_t>(i)]->Rewind();
    };
    if (ATimestamp <= 0) {
        rewind(0, last);
        RestartAt(0, 0, 0);
        SeekTrimStart();
        return 0;
    }
    int64_t start = 0;
    for (int i = 0; i < count; ++i) {
        TDERevedor& decoder = *FDecoders[static_cast<size_t>(i)];
        const int64_t duration = FileDuration(i);
        if (duration == AV_NOPTS_VALUE) {
            Log(llError, "unable to seek in %s", decoder.FileName().c_str());
            return AVERROR(EIO);
        }
        if (start + duration > ATimestamp) {
            decoder.SetSeekIndex(-1);
            // The place in the file's own time.
            const int64_t offset = FTrims[static_cast<size_t>(i)].From + ATimestamp - start;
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
    TDERevedor& decoder = *FDecoders[static_cast<size_t>(count - 1)];
    decoder.SetSeekIndex(-1);
    const int64_t lastStart = start - FileDuration(count - 1);
    const bool ok = decoder.Seek(FTrims[static_cast<size_t>(count - 1)].From + ATimestamp - lastStart, AFlags);
    RestartAt(count - 1, lastStart, ATimestamp);
    return ok ? 0 : -1;
}

} // namespace vexmo
