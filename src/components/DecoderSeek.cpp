// TDERevedor: seeking and frame navigation (next and previous key frame, previous frame).
#include <cinttypes>
#include <cstring>

#include "components/DecoderState.h"
#include "components/FFDecode.h"
#include "options/CmdUtils.h"

namespace vexmo {

bool TDERevedor::IsImage2() {
    return FState->FFileHandle && FState->FFileHandle->iformat && FState->FFileHandle->iformat->name &&
           std::strcmp(FState->FFileHandle->iformat->name, "image2") == 0;
}

int64_t TDERevedor::FrameDuration() const {
    if (FDecoding->FFrameRate.num > 0 && FDecoding->FFrameRate.den > 0) return int64_t{1000000} * FDecoding->FFrameRate.den / FDecoding->FFrameRate.num;
    return 1000000 / 25;
}

bool TDERevedor::Seek(int64_t APTS, TSeekFlags ASeekFlags) {
    if (!CheckOwnFile()) return false;
    if (IsImage2()) {
        SetLastError(llError, "\"image2\" format cannot to be seeked.");
        return false;
    }
    return SeekFile(APTS, ASeekFlags);
}

int TDERevedor::SeekTo(int AStreamIndex, int64_t ATimestamp, int AFlags) {
    StopReadAhead();
    // The ranged seek lets the format choose the nearest point on either side.
    if (FState->FFileHandle->iformat->read_seek2)
        return av::format.avformat_seek_file(FState->FFileHandle, AStreamIndex, INT64_MIN, ATimestamp, INT64_MAX, AFlags);
    return av::format.av_seek_frame(FState->FFileHandle, AStreamIndex, ATimestamp, AFlags);
}

bool TDERevedor::SeekFile(int64_t APTS, TSeekFlags ASeekFlags) {
    StopReadAhead();
    const bool byBytes = ASeekFlags.Contains(sfByte);
    const int index = FDecoding->FSeekIndex >= 0 && FDecoding->FSeekIndex < FState->FStreamCount ? FDecoding->FSeekIndex : -1;
    int64_t ts = APTS;
    if (!byBytes) {
        if (index >= 0) {
            const AVStream* st = FState->FFileHandle->streams[index];
            ts = av::util.av_rescale_q(APTS, AV_TIME_BASE_Q, st->time_base);
            if (st->start_time != AV_NOPTS_VALUE) ts += st->start_time;
        } else if (FState->FFileHandle->start_time != AV_NOPTS_VALUE) {
            ts += FState->FFileHandle->start_time;
        }
    }

    if (FDecoding->FVideoCodec) av::codec.avcodec_flush_buffers(FDecoding->FVideoCodec.get());
    if (FDecoding->FAudioCodec) av::codec.avcodec_flush_buffers(FDecoding->FAudioCodec.get());
    FDecoding->FEOF = FDecoding->FEOFpkt = false;
    FDecoding->FVideoFlushed = FDecoding->FAudioFlushed = false;
    FDecoding->FReadError = 0;
    ResetPictureState();
    ResetAudioState();
    // Pictures and samples buffered for the old position must not come out after the new.
    FreeFilterGraph();
    FDecoding->Flast_vfilters.clear();
    CloseAudioResampler();
    TouchLastRead();

    const std::string who = ClassName() + "." + Name();
    Log(llDebug, "%s: current position %" PRId64 " bytes", who.c_str(), Position());
    const int flags = SeekFlagsToAV(ASeekFlags);
    int ret = SeekTo(index, ts, flags);
    if (ret < 0) ret = SeekTo(index, ts, flags ^ AVSEEK_FLAG_BACKWARD);
    if (ret < 0) {
        SetLastError(llError, byBytes ? FormatText("%s: could not seek to position %" PRId64 " bytes", who.c_str(), APTS)
                                           : FormatText("%s: could not seek to position %0.3f seconds", who.c_str(),
                                                        APTS / 1000000.0));
        return false;
    }
    Log(llDebug, "%s: seek to position %" PRId64 " bytes", who.c_str(), Position());
    return true;
}

bool TDERevedor::DecodeNextKeyFrame(int AStreamIndex) {
    if (!SelectVideoStream(AStreamIndex)) return false;
    const int64_t current = FDecoding->FPicture.Ready && FDecoding->FPicture.PTS > 0 ? FDecoding->FPicture.PTS : 0;
    const bool hadPicture = FDecoding->FPicture.Ready;
    if (!Seek(current + FrameDuration(), {})) return false;
    if (!Decode(AStreamIndex)) return false;
    // Past the last key frame the seek falls back to an earlier one: that is no next one.
    if (hadPicture && FDecoding->FPicture.PTS != AV_NOPTS_VALUE && FDecoding->FPicture.PTS <= current) {
        SetLastError(llWarning, "Could not seek to the next key-frame.");
        return false;
    }
    return true;
}

bool TDERevedor::PreviousKeyFrameFailed() {
    FState->FLastErrMsg = "Could not seek to the previous key-frame. " + FState->FLastErrMsg;
    return false;
}

// Steps back one frame duration more on every attempt until the key frame the seek
// lands on lies before the reference picture.
bool TDERevedor::DecodePreviousKeyFrame(int AStreamIndex) {
    if (!SelectVideoStream(AStreamIndex)) return false;
    const int64_t reference = FDecoding->FPicture.Ready && FDecoding->FPicture.PTS != AV_NOPTS_VALUE ? FDecoding->FPicture.PTS
                              : FDecoding->FLastPTS != AV_NOPTS_VALUE                     ? FDecoding->FLastPTS
                                                                               : 0;
    const int64_t d = FrameDuration();
    for (int64_t k = 1;; ++k) {
        const int64_t target = reference - k * d;
        const int64_t before = Position();
        if (!Seek(target, TSeekFlags{sfBackward})) return PreviousKeyFrameFailed();
        const bool moved = Position() != before;
        if (moved || k == 1) {
            if (!Decode(AStreamIndex)) return PreviousKeyFrameFailed();
            if (FDecoding->FPicture.PTS != AV_NOPTS_VALUE && (FDecoding->FPicture.PTS < reference || FDecoding->FPicture.PTS <= 0)) return true;
        }
        // Past the beginning without an earlier picture: there is none.
        if (target < -d) {
            FState->FLastErrMsg.clear();
            return PreviousKeyFrameFailed();
        }
    }
}

bool TDERevedor::DecodePreviousFrame(int AStreamIndex) {
    if (!SelectVideoStream(AStreamIndex)) return false;
    const int64_t reference = FDecoding->FPicture.Ready && FDecoding->FPicture.PTS != AV_NOPTS_VALUE ? FDecoding->FPicture.PTS : FDecoding->FLastPTS;
    if (!DecodePreviousKeyFrame(AStreamIndex)) return false;
    if (reference == AV_NOPTS_VALUE) return true;
    // Frames come at about one frame duration apart: stop on the last one before the
    // reference (half a duration of tolerance for rounded time stamps).
    const int64_t d = FrameDuration();
    while (FDecoding->FPicture.PTS != AV_NOPTS_VALUE && FDecoding->FPicture.PTS + d + d / 2 <= reference)
        if (!Decode(AStreamIndex)) return false;
    return true;
}

} // namespace vexmo
