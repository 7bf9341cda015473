// TDERevedor: the read loop that turns packets into pictures and audio blocks, the end
// of the file, and reading audio bytes.
#include <algorithm>
#include <cstring>

#include "components/DecoderState.h"
#include "components/FFDecode.h"
#include "options/CmdUtils.h"

namespace vexmo {

int64_t TDERevedor::StreamTimeToMicroseconds(int64_t ATimestamp, int AStreamIndex) const {
    if (ATimestamp == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    const AVStream* st = FState->FFileHandle->streams[AStreamIndex];
    if (st->start_time != AV_NOPTS_VALUE) ATimestamp -= st->start_time;
    return av::util.av_rescale_q(ATimestamp, st->time_base, AV_TIME_BASE_Q);
}

bool TDERevedor::Decode(int AStreamIndex) {
    if (!SelectVideoStream(AStreamIndex)) return false;
    // A single picture stays the current one.
    if (FDecoding->FPicture.Ready && IsImage2()) return true;
    return DecodeStreams(true, false) == drVideo;
}

TDecodeResult TDERevedor::Decode(TDecodeType AType) {
    if (!CheckOwnFile()) return drError;
    const bool video = (AType == dtBoth || AType == dtVideo) && FState->FVideoStreamCount > 0;
    const bool audio = (AType == dtBoth || AType == dtAudio) && FState->FAudioStreamCount > 0;
    if (!video && !audio) {
        SetLastError(llError, AType == dtAudio ? "no audio stream." : "no video stream.");
        return drError;
    }
    if (video && !SelectVideoStream(-1)) return drError;
    if (audio && !SelectAudioStream(-1)) return drError;
    return DecodeStreams(video, audio);
}

bool TDERevedor::DecodeAudio(int AStreamIndex) {
    if (!SelectAudioStream(AStreamIndex)) return false;
    return DecodeStreams(false, true) == drAudio;
}

TDecodeResult TDERevedor::DecodeStreams(bool AVideo, bool AAudio) {
    if (InputFailed()) {
        FState->FLastErrMsg = FDecoding->FInputFailure;
        return drError;
    }
    if (EndReached()) {
        SetLastError(llInfo, FormatText("%s.%s: stream eof reached.", ClassName().c_str(), Name().c_str()));
        return drError;
    }
    if (AVideo && !OpenVideoDecoder()) return drError;
    if (AAudio && !OpenAudioDecoder()) return drError;
    if (FDecoding->FReadAhead || (FDecoding->FReadAheadEnabled && AVideo && !FDecoding->FEOFpkt)) return DecodeReadAhead(AVideo, AAudio);
    if (!FDecoding->FPacket) FDecoding->FPacket.reset(av::codec.av_packet_alloc());
    if (!FDecoding->FPacket) {
        SetLastError(llError, ErrorText(AVERROR(ENOMEM)));
        return drError;
    }

    for (;;) {
        // Pictures still inside the decoder or the filter graph come first.
        if (AVideo && ReceivePicture() == 1) return drVideo;
        if (FDecoding->FEOFpkt) return EndOfStreams(AVideo, AAudio);

        TouchLastRead();
        const int ret = av::format.av_read_frame(FState->FFileHandle, FDecoding->FPacket.get());
        if (ret == AVERROR(EAGAIN)) {
            SetLastError(llInfo,
                         FormatText("%s.%s: no data, please try again.", ClassName().c_str(), Name().c_str()));
            return drError;
        }
        if (ret < 0) {
            // No more packets: the decoders are drained next.
            FDecoding->FEOFpkt = true;
            FDecoding->FReadError = ret;
            continue;
        }
        const int index = FDecoding->FPacket->stream_index;
        int result = 0;
        if (AVideo && index == FDecoding->FVideoStreamIndex) {
            const int sent = SendVideoPacket(FDecoding->FPacket.get());
            if (FDecoding->FVideoData.Undecodable(FDecoding->FPacket->size, sent < 0 && sent != AVERROR_EOF)) {
                FailUndecodable("video", FDecoding->FVideoData);
                result = -1;
            }
        } else if (AAudio && index == FDecoding->FAudioStreamIndex) {
            result = DecodeAudioPacket(FDecoding->FPacket.get());
        }
        av::codec.av_packet_unref(FDecoding->FPacket.get());
        if (result == 1) return drAudio;
        if (result < 0) return drError;
    }
}

void TDERevedor::SetReadAhead(bool AValue) {
    FDecoding->FReadAheadEnabled = AValue;
    if (!AValue) StopReadAhead();
}

void TDERevedor::StopReadAhead() { FDecoding->FReadAhead.reset(); }

// The read loop with the pictures decoded on the read-ahead thread: the same results in
// the same order as DecodeStreams, the video decoder being the thread's until its end.
TDecodeResult TDERevedor::DecodeReadAhead(bool AVideo, bool AAudio) {
    if (!FDecoding->FReadAhead) {
        FDecoding->FReadAhead = std::make_unique<TDecodeReadAhead>(FState->FFileHandle, FDecoding->FVideoCodec.get(), FDecoding->FVideoStreamIndex, FDecoding->FAudioStreamIndex,
                                                        [this] { TouchLastRead(); }, FDecoding->FVideoData);
    }
    for (;;) {
        if (AVideo && FDecoding->Ffilter_graph && TakeFilteredPicture() == 1) return drVideo;
        TReadAheadItem item = FDecoding->FReadAhead->Take();
        switch (item.Kind) {
        case TReadAheadItem::rkPicture: {
            if (!AVideo) break;
            FDecoding->FLastVideoPktPTS = item.PacketPTS;
            if (item.Drained) FDecoding->FEOFpkt = true;
            // The picture stays in the decoded frame, as one decoded here would.
            av::util.av_frame_unref(FDecoding->FDecodedFrame.get());
            av::util.av_frame_move_ref(FDecoding->FDecodedFrame.get(), item.Frame.get());
            LogDecodedPicture(FDecoding->FDecodedFrame.get());
            const int filtered = FilterFrame(FDecoding->FDecodedFrame.get());
            if (filtered == 1) return drVideo;
            if (filtered < 0) return drError;
            break;
        }
        case TReadAheadItem::rkAudio: {
            if (!AAudio || !FDecoding->FAudioCodec) break;
            const int result = DecodeAudioPacket(item.Packet.get());
            if (result == 1) return drAudio;
            if (result < 0) return drError;
            break;
        }
        case TReadAheadItem::rkWarning:
            Log(llWarning, "Error while decoding video stream #%d: %s", FDecoding->FVideoStreamIndex, ErrorText(item.Error).c_str());
            break;
        case TReadAheadItem::rkTryAgain:
            SetLastError(llInfo,
                         FormatText("%s.%s: no data, please try again.", ClassName().c_str(), Name().c_str()));
            return drError;
        case TReadAheadItem::rkEnd:
            if (item.Undecodable) {
                FDecoding->FReadAhead.reset();
                return FailUndecodable("video", FDecoding->FVideoData);
            }
            // The thread has ended and drained the video decoder: the rest is the usual end.
            FDecoding->FReadAhead.reset();
            FDecoding->FEOFpkt = true;
            FDecoding->FReadError = item.Error;
            FDecoding->FVideoFlushed = true;
            return EndOfStreams(AVideo, AAudio);
        }
    }
}

// After the last packet: every chosen decoder gets an empty packet and gives out what it
// still holds; then the end (or the read error) is reported.
TDecodeResult TDERevedor::EndOfStreams(bool AVideo, bool AAudio) {
    if (AVideo) {
        if (!FDecoding->FVideoFlushed) {
            SendVideoPacket(nullptr);
            FDecoding->FVideoFlushed = true;
        }
        if (ReceivePicture() == 1) return drVideo;
    }
    if (AAudio) {
        const int ret = DrainAudio();
        if (ret == 1) return drAudio;
        if (ret < 0) return drError;
    }
    const bool endOfFile = FDecoding->FReadError == AVERROR_EOF || FDecoding->FReadError == AVERROR(EPIPE) ||
                           (FState->FFileHandle->pb && av::format.avio_feof(FState->FFileHandle->pb));
    if (endOfFile && ShrankWhileRead()) return drError;
    if (!endOfFile) {
        SetLastError(llError, FormatText("%s.%s: unknown error #%d.", ClassName().c_str(),
                                              "Decode() for video and/or audio", FDecoding->FReadError));
        return drError;
    }
    FDecoding->FEOF = true;
    SetLastError(llInfo, FormatText("%s.%s: stream eof reached.", ClassName().c_str(), Name().c_str()));
    return drError;
}

TDecodeResult TDERevedor::FailInput(const std::string& AReason) {
    FDecoding->FInputFailure = AReason;
    SetLastError(llError, AReason);
    return drError;
}

TDecodeResult TDERevedor::FailUndecodable(const char* AKind, const TDecodableData& AData) {
    return FailInput(FormatText("%s: its %s does not decode: the decoder refused most of its first %d MiB",
                                FileName().c_str(), AKind, static_cast<int>(AData.Limit() >> 20)));
}

// A file that is shorter at its end than when it was opened was cut while it was read
// (rewritten or truncated by another program): what followed is lost, and the reader
// must not take the early end for the file's own.
bool TDERevedor::ShrankWhileRead() {
    if (FState->FFileSize <= 0) return false;
    const int64_t now = SizeOfInput(FState->FFileHandle);
    if (now < 0 || now >= FState->FFileSize) return false;
    FailInput(FormatText("%s: the file shrank from %lld to %lld bytes while it was read; what it held past that "
                         "is missing",
                         FileName().c_str(), static_cast<long long>(FState->FFileSize), static_cast<long long>(now)));
    return true;
}

int TDERevedor::ReadAudio(uint8_t* ABuffer, int ACount, int AStreamIndex) {
    // Bytes left over belong to the current stream: another stream starts afresh.
    if (AStreamIndex >= 0 && AStreamIndex != FDecoding->FAudioStreamIndex && !SelectAudioStream(AStreamIndex)) return -1;
    if (!ABuffer || ACount <= 0) return 0;
    int copied = 0;
    while (copied < ACount) {
        if (FDecoding->FRemainsAudioSize <= 0 && !DecodeAudio(AStreamIndex)) return copied > 0 ? copied : -1;
        const int n = std::min(FDecoding->FRemainsAudioSize, ACount - copied);
        std::memcpy(ABuffer + copied, FDecoding->FWaveInfo.Buffer + (FDecoding->FWaveInfo.Size - FDecoding->FRemainsAudioSize), static_cast<size_t>(n));
        FDecoding->FRemainsAudioSize -= n;
        copied += n;
    }
    return copied;
}

} // namespace vexmo
