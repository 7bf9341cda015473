// TDERevedor: stream selection, opening and closing the decoders, state resets and the
// desired audio format.
#include "components/FFDecode.h"
#include "options/CmdUtils.h"
#include "options/CodecOptions.h"

namespace vexmo {

namespace {

// Sample format helpers that do not need the libraries (setters run before loading).
AVSampleFormat PackedSampleFormat(AVSampleFormat AFormat) {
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

} // namespace

TDERevedor::TDERevedor(TComponent* AOwner) : TCustomDecoder(AOwner) { ResetWaveFormat(); }

TDERevedor::~TDERevedor() { TDERevedor::CloseFile(); }

void TDERevedor::CloseFile() {
    FSeekIndex = -1;
    FDesireVideoIndex = -1;
    ReleaseDecoding();
    FVideoStreamIndex = -1;
    FAudioStreamIndex = -1;
    FEOF = FEOFpkt = false;
    FVideoFlushed = FAudioFlushed = false;
    FReadError = 0;
    FInputFailure.clear();
    FVideoData = FAudioData = TDecodableData();
    TCustomDecoder::CloseFile();
}

void TDERevedor::ReleaseDecoding() {
    StopReadAhead();
    ResetPictureState();
    FreeFilterGraph();
    Flast_vfilters.clear();
    ResetAudioState();
    CloseAudioResampler();
    CloseVideoDecoder();
    CloseAudioDecoder();
    // Frames may hold buffers of the libraries: release them while those are loaded.
    FDecodedFrame.reset();
    FFilteredFrame.reset();
    FAudioDecodedFrame.reset();
    FPictureBuffer.reset();
    FPicture.Buffer = nullptr;
    FPicture.Size = 0;
}

void TDERevedor::SetFileHandle(AVFormatContext* AValue) {
    if (AValue == FFileHandle) return;
    TDERevedor::CloseFile();
    TCustomDecoder::SetFileHandle(AValue);
}

int64_t TDERevedor::Position() {
    if (!FFileHandle || !FFileHandle->pb) return -1;
    return AvioTell(FFileHandle->pb);
}

// ---- selection ------------------------------------------------------------------------

bool TDERevedor::CheckStream(int AIndex, AVMediaType AType) {
    if (AIndex < 0) {
        SetLastError(llError, AType == AVMEDIA_TYPE_VIDEO ? "no video stream." : "no audio stream.");
        return false;
    }
    return StreamOfType(AIndex, AType) != nullptr;
}

namespace {

// The stream asked for, else the desired one, else the current one, else the first.
int ChooseStreamIndex(int AGiven, int ADesired, int ACurrent, int AFirst) {
    if (AGiven >= 0) return AGiven;
    if (ADesired >= 0) return ADesired;
    return ACurrent >= 0 ? ACurrent : AFirst;
}

} // namespace

bool TDERevedor::SelectVideoStream(int AStreamIndex) {
    if (!CheckOwnFile()) return false;
    const int index = ChooseStreamIndex(AStreamIndex, FDesireVideoIndex, FVideoStreamIndex, FFirstVideoStreamIndex);
    if (!CheckStream(index, AVMEDIA_TYPE_VIDEO)) return false;
    if (index == FVideoStreamIndex) return true;
    CloseVideoDecoder();
    ResetPictureState();
    FreeFilterGraph();
    Flast_vfilters.clear();
    FVideoStreamIndex = index;
    FFrameRate = av::format.av_guess_frame_rate(FFileHandle, FFileHandle->streams[index], nullptr);
    return true;
}

bool TDERevedor::SelectAudioStream(int AStreamIndex) {
    if (!CheckOwnFile()) return false;
    const int index = ChooseStreamIndex(AStreamIndex, FDesireAudioIndex, FAudioStreamIndex, FFirstAudioStreamIndex);
    if (!CheckStream(index, AVMEDIA_TYPE_AUDIO)) return false;
    if (index == FAudioStreamIndex) return true;
    StopReadAhead();  // it hands over the packets of the old stream
    CloseAudioDecoder();
    ResetAudioState();
    CloseAudioResampler();
    FAudioStreamIndex = index;
    return true;
}

// ---- decoders -------------------------------------------------------------------------

bool TDERevedor::OpenDecoder(int AStreamIndex, TCodecContextPtr& AContext) {
    if (AContext) return true;
    AVStream* st = FFileHandle->streams[AStreamIndex];
    const AVCodec* codec = av::codec.avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        SetLastError(llError, FormatText("Unsupported codec (id=%d) for input file stream #%d",
                                              static_cast<int>(st->codecpar->codec_id), AStreamIndex));
        return false;
    }
    TCodecContextPtr ctx(av::codec.avcodec_alloc_context3(codec));
    if (!ctx) {
        SetLastError(llError, "failed to alloc avcodec context.");
        return false;
    }
    if (av::codec.avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) {
        SetLastError(llError, "failed to get avcodec context.");
        return false;
    }
    ctx->pkt_timebase = st->time_base;
    AVDictionary* raw = nullptr;
    try {
        raw = CodecOptionsForStream(FOptions.header.def_opts.codec_opts, st->codecpar->codec_id, FFileHandle, st,
                                    codec);
    } catch (const FFmpegException& e) {
        SetLastError(llError, e.what());
        return false;
    }
    const int ret = av::codec.avcodec_open2(ctx.get(), codec, &raw);
    const TDictionaryPtr leftover(raw);
    if (ret < 0) {
        SetLastError(llError, FormatText("Error while opening codec for input file stream #%d", AStreamIndex));
        return false;
    }
    AContext = std::move(ctx);
    return true;
}

bool TDERevedor::OpenVideoDecoder() {
    if (!FDecodedFrame) FDecodedFrame.reset(av::util.av_frame_alloc());
    if (!FFilteredFrame) FFilteredFrame.reset(av::util.av_frame_alloc());
    if (!FDecodedFrame || !FFilteredFrame) {
        SetLastError(llError, ErrorText(AVERROR(ENOMEM)));
        return false;
    }
    return OpenDecoder(FVideoStreamIndex, FVideoCodec);
}

bool TDERevedor::OpenAudioDecoder() {
    if (!FAudioDecodedFrame) FAudioDecodedFrame.reset(av::util.av_frame_alloc());
    if (!FAudioDecodedFrame) {
        SetLastError(llError, ErrorText(AVERROR(ENOMEM)));
        return false;
    }
    return OpenDecoder(FAudioStreamIndex, FAudioCodec);
}

void TDERevedor::CloseVideoDecoder() {
    StopReadAhead();
    FVideoCodec.reset();
    FVideoFlushed = false;
}

void TDERevedor::CloseAudioDecoder() {
    FAudioCodec.reset();
    FAudioFlushed = false;
}

void TDERevedor::CloseAudioResampler() {
    FAudioParam.swr_ctx.reset();
}

void TDERevedor::ResetPictureState() {
    FPicture.Ready = false;
    FPicture.PTS = AV_NOPTS_VALUE;
    FPicture.OriginalDTS = FPicture.OriginalPTS = AV_NOPTS_VALUE;
    FPicture.Frame = nullptr;
    FLastPTS = FLastPTS2 = AV_NOPTS_VALUE;
    FLastVideoPktPTS = AV_NOPTS_VALUE;
}

void TDERevedor::ResetAudioState() {
    FWaveInfo.Ready = false;
    FWaveInfo.Size = 0;
    FWaveInfo.PTS = FWaveInfo.OriginalDTS = FWaveInfo.OriginalPTS = AV_NOPTS_VALUE;
    FRemainsAudioSize = 0;
    FAudioFailures = 0;
}

// ---- desired audio format -------------------------------------------------------------

void TDERevedor::ResetWaveFormat() {
    ResetAudioState();
    CloseAudioResampler();
    FWaveInfo.Buffer = nullptr;
    FWaveInfo.Channels = FDesireAudioChannels;
    FWaveInfo.SampleRate = FDesireAudioSampleRate;
    FWaveInfo.SampleFormat = FDesireAudioSampleFormat;
    FWaveInfo.BytesPerSample = BytesPerSample(FDesireAudioSampleFormat);
    FWaveInfo.BytesPerSecond = FWaveInfo.BytesPerSample * FDesireAudioChannels * FDesireAudioSampleRate;
}

void TDERevedor::SetDesireAudioChannels(int AValue) {
    if (AValue == FDesireAudioChannels) return;
    FDesireAudioChannels = AValue;
    ResetWaveFormat();
}

void TDERevedor::SetDesireAudioSampleRate(int AValue) {
    if (AValue == FDesireAudioSampleRate) return;
    FDesireAudioSampleRate = AValue;
    ResetWaveFormat();
}

void TDERevedor::SetDesireAudioSampleFormat(AVSampleFormat AValue) {
    const AVSampleFormat packed = PackedSampleFormat(AValue);
    if (packed == FDesireAudioSampleFormat) return;
    FDesireAudioSampleFormat = packed;
    ResetWaveFormat();
}

} // namespace vexmo
