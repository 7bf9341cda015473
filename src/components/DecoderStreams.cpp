// TDERevedor: stream selection, opening and closing the decoders, state resets and the
// desired audio format.
#include <algorithm>

#include "components/DecoderState.h"
#include "components/FFDecode.h"
#include "options/CmdUtils.h"
#include "options/CodecOptions.h"
#include "threads/ThreadLayer.h"

namespace vexmo {

namespace {

// Sample format helpers that do not need the libraries (setters run before loading).
AVSampleFormat PackedSampleFormat(AVSampleFormat AFormat) {
    // Planar formats map to the packed format of the same sample type; packed and unknown ones
    // pass through unchanged.
    switch (AFormat) {
    case AV_SAMPLE_FMT_U8P: return AV_SAMPLE_FMT_U8;
    case AV_SAMPLE_FMT_S16P: return AV_SAMPLE_FMT_S16;
    case AV_SAMPLE_FMT_S32P: return AV_SAMPLE_FMT_S32;
    case AV_SAMPLE_FMT_FLTP: return AV_SAMPLE_FMT_FLT;
    case AV_SAMPLE_FMT_DBLP: return AV_SAMPLE_FMT_DBL;
    case AV_SAMPLE_FMT_S64P: return AV_SAMPLE_FMT_S64;
    default: return AFormat;
    }
}

// The size of one sample of one channel, the same for planar and packed layouts. An unknown format
// gives 0, which also makes the bytes per second 0 in ResetWaveFormat.
int BytesPerSample(AVSampleFormat AFormat) {
    switch (PackedSampleFormat(AFormat)) {
    case AV_SAMPLE_FMT_U8: return 1;
    case AV_SAMPLE_FMT_S16: return 2;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT: return 4;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_S64: return 8;
    default: return 0;
    }
}

// Threads of a decoder: the usable cores, up to four (more only add pictures in flight
// and their memory).  Decoding is the longest stage of a join or a conversion, so on two
// cores it takes both: on one thread the other stages wait for it and a core stays idle.
int DecoderThreads() {
    constexpr int MaxDecoderThreads = 4;
    return std::min(CoreCount(), MaxDecoderThreads);
}

// Opens the decoder of a stream of AFile into AContext (unless one is open there) with the
// codec options of ACodecOpts; false with the reason in AError.
bool OpenStreamDecoder(TCodecContextPtr& AContext, AVFormatContext* AFile, int AStreamIndex,
                       AVDictionary* ACodecOpts, std::string& AError) {
    if (AContext) return true;
    AVStream* st = AFile->streams[AStreamIndex];
    const AVCodec* codec = av::codec.avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        AError = FormatText("Unsupported codec (id=%d) for input file stream #%d",
                            static_cast<int>(st->codecpar->codec_id), AStreamIndex);
        return false;
    }
    TCodecContextPtr ctx(av::codec.avcodec_alloc_context3(codec));
    if (!ctx) {
        AError = "failed to alloc avcodec context.";
        return false;
    }
    if (av::codec.avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) {
        AError = "failed to get avcodec context.";
        return false;
    }
    ctx->pkt_timebase = st->time_base;
    AVDictionary* raw = nullptr;
    try {
        raw = CodecOptionsForStream(ACodecOpts, st->codecpar->codec_id, AFile, st, codec);
    } catch (const FFmpegException& e) {
        AError = e.what();
        return false;
    }
    // Decoding is the slowest stage of reading a file: a decoder is given the usable cores
    // unless the options say otherwise; cover art is one picture and needs no threads.
    if (!av::util.av_dict_get(raw, "threads", nullptr, 0)) {
        const bool cover = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        av::util.av_dict_set_int(&raw, "threads", cover ? 1 : DecoderThreads(), 0);
    }
    const int ret = av::codec.avcodec_open2(ctx.get(), codec, &raw);
    const TDictionaryPtr leftover(raw);
    if (ret < 0) {
        AError = FormatText("Error while opening codec for input file stream #%d", AStreamIndex);
        return false;
    }
    AContext = std::move(ctx);
    return true;
}

} // namespace

TDERevedor::TDERevedor(TComponent* AOwner)
    : TCustomDecoder(AOwner), FDecoding(std::make_unique<TDecodingState>()) {
    ResetWaveFormat();
}

TDERevedor::~TDERevedor() { TDERevedor::CloseFile(); }

void TDERevedor::CloseFile() {
    FDecoding->FSeekIndex = -1;
    FDecoding->FDesireVideoIndex = -1;
    ReleaseDecoding();
    FDecoding->FVideoStreamIndex = -1;
    FDecoding->FAudioStreamIndex = -1;
    FDecoding->FEOF = FDecoding->FEOFpkt = false;
    FDecoding->FVideoFlushed = FDecoding->FAudioFlushed = false;
    FDecoding->FReadError = 0;
    FDecoding->FInputFailure.clear();
    FDecoding->FVideoData = FDecoding->FAudioData = TDecodableData();
    TCustomDecoder::CloseFile();
}

bool TDERevedor::ReopenReleased() {
    if (TCustomDecoder::ReopenReleased()) return true;
    FDecoding->FInputFailure = LastErrMsg();
    return false;
}

void TDERevedor::ReleaseDecoding() {
    StopReadAhead();
    ResetPictureState();
    FreeFilterGraph();
    FDecoding->Flast_vfilters.clear();
    ResetAudioState();
    CloseAudioResampler();
    CloseVideoDecoder();
    CloseAudioDecoder();
    // Frames may hold buffers of the libraries: release them while those are loaded.
    FDecoding->FDecodedFrame.reset();
    FDecoding->FFilteredFrame.reset();
    FDecoding->FAudioDecodedFrame.reset();
    FDecoding->FPictureBuffer.reset();
    FDecoding->FPicture.Buffer = nullptr;
    FDecoding->FPicture.Size = 0;
}

void TDERevedor::SetFileHandle(AVFormatContext* AValue) {
    if (AValue == FState->FFileHandle) return;
    TDERevedor::CloseFile();
    TCustomDecoder::SetFileHandle(AValue);
}

int64_t TDERevedor::Position() {
    if (!FState->FFileHandle || !FState->FFileHandle->pb) return -1;
    return AvioTell(FState->FFileHandle->pb);
}

// ---- selection ------------------------------------------------------------------------

bool TDERevedor::CheckStream(int AIndex, AVMediaType AType) {
    // A negative index means that ChooseStreamIndex found nothing to fall back on.
    if (AIndex < 0) {
        SetLastError(llError, AType == AVMEDIA_TYPE_VIDEO ? "no video stream." : "no audio stream.");
        return false;
    }
    return StreamOfType(AIndex, AType) != nullptr;
}

namespace {

// The stream asked for, else the desired one, else the current one, else the first.
int ChooseStreamIndex(int AGiven, int ADesired, int ACurrent, int AFirst) {
    // Negative means not set. With given -1, desired 2 and current 0 the result is 2; with given 1
    // it is 1, whatever the others say.
    if (AGiven >= 0) return AGiven;
    if (ADesired >= 0) return ADesired;
    return ACurrent >= 0 ? ACurrent : AFirst;
}

} // namespace

bool TDERevedor::SelectVideoStream(int AStreamIndex) {
    if (!CheckOwnFile()) return false;
    const int index = ChooseStreamIndex(AStreamIndex, FDecoding->FDesireVideoIndex, FDecoding->FVideoStreamIndex, FState->FFirstVideoStreamIndex);
    if (!CheckStream(index, AVMEDIA_TYPE_VIDEO)) return false;
    if (index == FDecoding->FVideoStreamIndex) return true;
    CloseVideoDecoder();
    ResetPictureState();
    FreeFilterGraph();
    FDecoding->Flast_vfilters.clear();
    FDecoding->FVideoStreamIndex = index;
    FDecoding->FFrameRate = av::format.av_guess_frame_rate(FState->FFileHandle, FState->FFileHandle->streams[index], nullptr);
    return true;
}

bool TDERevedor::SelectAudioStream(int AStreamIndex) {
    if (!CheckOwnFile()) return false;
    const int index = ChooseStreamIndex(AStreamIndex, FDecoding->FDesireAudioIndex, FDecoding->FAudioStreamIndex, FState->FFirstAudioStreamIndex);
    if (!CheckStream(index, AVMEDIA_TYPE_AUDIO)) return false;
    if (index == FDecoding->FAudioStreamIndex) return true;
    StopReadAhead();  // it hands over the packets of the old stream
    CloseAudioDecoder();
    ResetAudioState();
    CloseAudioResampler();
    FDecoding->FAudioStreamIndex = index;
    return true;
}

// ---- decoders -------------------------------------------------------------------------

bool TDERevedor::OpenVideoDecoder() {
    if (!FDecoding->FDecodedFrame) FDecoding->FDecodedFrame.reset(av::util.av_frame_alloc());
    if (!FDecoding->FFilteredFrame) FDecoding->FFilteredFrame.reset(av::util.av_frame_alloc());
    if (!FDecoding->FDecodedFrame || !FDecoding->FFilteredFrame) {
        SetLastError(llError, ErrorText(AVERROR(ENOMEM)));
        return false;
    }
    std::string error;
    if (OpenStreamDecoder(FDecoding->FVideoCodec, FState->FFileHandle, FDecoding->FVideoStreamIndex,
                          FState->FOptions.header.def_opts.codec_opts, error))
        return true;
    SetLastError(llError, error);
    return false;
}

bool TDERevedor::OpenAudioDecoder() {
    if (!FDecoding->FAudioDecodedFrame) FDecoding->FAudioDecodedFrame.reset(av::util.av_frame_alloc());
    if (!FDecoding->FAudioDecodedFrame) {
        SetLastError(llError, ErrorText(AVERROR(ENOMEM)));
        return false;
    }
    std::string error;
    if (OpenStreamDecoder(FDecoding->FAudioCodec, FState->FFileHandle, FDecoding->FAudioStreamIndex,
                          FState->FOptions.header.def_opts.codec_opts, error))
        return true;
    SetLastError(llError, error);
    return false;
}

void TDERevedor::CloseVideoDecoder() {
    StopReadAhead();
    FDecoding->FVideoCodec.reset();
    FDecoding->FVideoFlushed = false;
}

void TDERevedor::CloseAudioDecoder() {
    FDecoding->FAudioCodec.reset();
    FDecoding->FAudioFlushed = false;
}

void TDERevedor::CloseAudioResampler() {
    FDecoding->FAudioParam.swr_ctx.reset();
}

void TDERevedor::ResetPictureState() {
    FDecoding->FPicture.Ready = false;
    FDecoding->FPicture.PTS = AV_NOPTS_VALUE;
    FDecoding->FPicture.OriginalDTS = FDecoding->FPicture.OriginalPTS = AV_NOPTS_VALUE;
    FDecoding->FPicture.Frame = nullptr;
    FDecoding->FLastPTS = FDecoding->FLastPTS2 = AV_NOPTS_VALUE;
    FDecoding->FLastVideoPktPTS = AV_NOPTS_VALUE;
}

void TDERevedor::ResetAudioState() {
    FDecoding->FWaveInfo.Ready = false;
    FDecoding->FWaveInfo.Size = 0;
    FDecoding->FWaveInfo.PTS = FDecoding->FWaveInfo.OriginalDTS = FDecoding->FWaveInfo.OriginalPTS = AV_NOPTS_VALUE;
    FDecoding->FRemainsAudioSize = 0;
    FDecoding->FAudioFailures = 0;
}

// ---- desired audio format -------------------------------------------------------------

void TDERevedor::ResetWaveFormat() {
    ResetAudioState();
    CloseAudioResampler();
    FDecoding->FWaveInfo.Buffer = nullptr;
    FDecoding->FWaveInfo.Channels = FDecoding->FDesireAudioChannels;
    FDecoding->FWaveInfo.SampleRate = FDecoding->FDesireAudioSampleRate;
    FDecoding->FWaveInfo.SampleFormat = FDecoding->FDesireAudioSampleFormat;
    FDecoding->FWaveInfo.BytesPerSample = BytesPerSample(FDecoding->FDesireAudioSampleFormat);
    FDecoding->FWaveInfo.BytesPerSecond = FDecoding->FWaveInfo.BytesPerSample * FDecoding->FDesireAudioChannels * FDecoding->FDesireAudioSampleRate;
}

void TDERevedor::SetDesireAudioChannels(int AValue) {
    if (AValue == FDecoding->FDesireAudioChannels) return;
    FDecoding->FDesireAudioChannels = AValue;
    ResetWaveFormat();
}

void TDERevedor::SetDesireAudioSampleRate(int AValue) {
    if (AValue == FDecoding->FDesireAudioSampleRate) return;
    FDecoding->FDesireAudioSampleRate = AValue;
    ResetWaveFormat();
}

void TDERevedor::SetDesireAudioSampleFormat(AVSampleFormat AValue) {
    const AVSampleFormat packed = PackedSampleFormat(AValue);
    if (packed == FDecoding->FDesireAudioSampleFormat) return;
    FDecoding->FDesireAudioSampleFormat = packed;
    ResetWaveFormat();
}

} // namespace vexmo
