#include "engine/FFmpegOutputInit.h"

#include <cstring>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineRun.h"
#include "engine/FFmpegEncode.h"
#include "options/CmdUtils.h"
#include "options/ErrorText.h"
#include "options/LibraryLog.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// Refuses a copied stream when the engine wants its decoded frames; 0 or AVERROR(EINVAL)
// with the reason in LastErrMsg.
int RefuseHooksOnCopy(TCustomFFmpeg& E, AVMediaType AType) {
    const char* reason = nullptr;
    if (AType == AVMEDIA_TYPE_AUDIO) {
        if (E.OnInputAudioHook || E.OnOutputAudioHook)
            reason = "-acodec/-c:audio copy and AudioHook are incompatible (frames are not decoded)";
        else if (E.FPreviewAudio)
            reason = "-acodec/-c:audio copy and PreviewAudio are incompatible (frames are not decoded)";
    } else if (AType == AVMEDIA_TYPE_VIDEO) {
        if (E.OnInputVideoHook || E.OnOutputVideoHook)
            reason = "-vcodec/-c:video copy and VideoHook are incompatible (frames are not decoded)";
        else if (E.OnInputFrameHook || E.OnOutputFrameHook)
            reason = "-vcodec/-c:video copy and FrameHook are incompatible (frames are not decoded)";
    }
    if (!reason) return 0;
    E.DoErrLog(reason, llError);
    return AVERROR(EINVAL);
}

// The codec tag of the input, unless the output's format maps the codec to another one.
uint32_t CopiedCodecTag(const TOutputFile* AFile, const AVCodecParameters* APar, uint32_t AForced) {
    if (AForced) return AForced;
    const AVCodecTag* const* tags = AFile->format->codec_tag;
    unsigned int tag = 0;
    // The input's tag is kept in three cases: the format has no tag table, the table maps the tag
    // to this same codec, or it has no tag for the codec at all. Otherwise the result is 0, which
    // leaves the choice to the muxer.
    if (!tags || av::format.av_codec_get_id(tags, APar->codec_tag) == APar->codec_id ||
        !av::format.av_codec_get_tag2(tags, APar->codec_id, &tag))
        return APar->codec_tag;
    return 0;
}

} // namespace

int CopyStreamSideData(AVStream* ADst, const AVStream* ASrc) {
    for (int i = 0; i < ASrc->nb_side_data; ++i) {
        const AVPacketSideData& sd = ASrc->side_data[i];
        uint8_t* dst = av::format.av_stream_new_side_data(ADst, sd.type, sd.size);
        if (!dst) return AVERROR(ENOMEM);
        std::memcpy(dst, sd.data, sd.size);
    }
    return 0;
}

int EnsureOutputStreamReady(TCustomFFmpeg& E, TOutputStream* AOst, AVFrame* AFrame, bool AFatal) {
    if (AOst->initialized) return 0;
    // The header may be written once this stream is ready: the packets the other
    // encoders of the output gave for frames already handed over go first, so that the
    // file does not depend on how far they got.
    SettleEncoders(E, AOst->file_index);
    E.FLastErrMsg.clear();
    const int ret = PrepareOutputStream(E, AOst, AFrame);
    if (ret < 0) {
        const std::string text = E.FLastErrMsg.empty()
                                     ? "Error initializing output stream: " + ErrorText(ret)
                                     : "Error initializing output stream: " + E.FLastErrMsg;
        // Reported once: by the exception that ends the task, else here.
        if (AFatal) E.RaiseException(text, llFatal);
        E.FLastErrMsg = text;
        LogText(&AOst->class_, AV_LOG_ERROR, text + "\n");
    }
    return ret;
}

int PrepareOutputStream(TCustomFFmpeg& E, TOutputStream* AOst, AVFrame* AFrame) {
    int ret = 0;
    if (AOst->enc_ctx) {
        ret = PrepareEncoderParameters(E, AOst, AFrame);
        if (ret >= 0) ret = OpenEncoder(E, AOst);
    } else if (AOst->ist) {
        ret = PrepareStreamCopy(E, AOst);
    }
    if (ret < 0) return ret;
    ret = MuxerStreamInit(E, *E.Foutput_files[AOst->file_index], *AOst);
    if (ret >= 0) AOst->initialized = 1;
    return ret;
}

int PrepareStreamCopy(TCustomFFmpeg& E, TOutputStream* AOst) {
    const TOutputFile* of = E.Foutput_files[AOst->file_index];
    TInputStream* ist = AOst->ist;
    AVCodecParameters* par = AOst->st->codecpar;
    // Saved now because avcodec_parameters_from_context overwrites all of par, the tag included.
    const uint32_t forcedTag = par->codec_tag;

    {
        // The parameters take a detour through a temporary codec context because the stream's
        // options can be applied to a context but not to AVCodecParameters. The context is freed
        // at the end of the block.
        TCodecContextPtr ctx(av::codec.avcodec_alloc_context3(nullptr));
        if (!ctx) return AVERROR(ENOMEM);
        int ret = av::codec.avcodec_parameters_to_context(ctx.get(), ist->par.get());
        if (ret >= 0) ret = av::util.av_opt_set_dict(ctx.get(), InOut(AOst->encoder_opts));
        if (ret < 0) {
            LogText(&AOst->class_, AV_LOG_FATAL, "Error setting up codec context options.\n");
            return ret;
        }
        ret = av::codec.avcodec_parameters_from_context(par, ctx.get());
        if (ret < 0) {
            LogText(&AOst->class_, AV_LOG_FATAL, "Error getting reference codec parameters.\n");
            return ret;
        }
    }
    par->codec_tag = CopiedCodecTag(of, par, forcedTag);

    if (!AOst->frame_rate.num) AOst->frame_rate = ist->framerate;
    AOst->st->avg_frame_rate = AOst->frame_rate.num ? AOst->frame_rate : ist->st->avg_frame_rate;

    int ret = av::format.avformat_transfer_internal_stream_timing_info(
        of->format, AOst->st, ist->st, static_cast<AVTimebaseSource>(E.Fcopy_tb));
    if (ret < 0) return ret;
    if (AOst->st->time_base.num <= 0 || AOst->st->time_base.den <= 0) {
        // Used only when the timing transfer left no valid time base. A frame rate of 30000/1001
        // gives 1001/30000; without a rate, adding 0/1 only reduces the codec time base, as 2/50
        // to 1/25.
        AOst->st->time_base = AOst->frame_rate.num
                                  ? av_inv_q(AOst->frame_rate)
                                  : av::util.av_add_q(av::format.av_stream_get_codec_timebase(AOst->st), {0, 1});
    }
    // Needs the final output time base, so it follows the fallback. 90000 ticks of 1/90000 become
    // 1000 ticks of 1/1000.
    if (AOst->st->duration <= 0 && ist->st->duration > 0)
        AOst->st->duration = av::util.av_rescale_q(ist->st->duration, ist->st->time_base, AOst->st->time_base);

    ret = CopyStreamSideData(AOst->st, ist->st);
    if (ret < 0) return ret;
    // Comes after the side data copy, so the new matrix replaces one taken from the input. The
    // angle is passed with its sign reversed.
    if (AOst->rotate_overridden) {
        uint8_t* sd = av::format.av_stream_new_side_data(AOst->st, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9);
        if (sd) av::util.av_display_rotation_set(reinterpret_cast<int32_t*>(sd), -AOst->rotate_override_value);
    }

    ret = RefuseHooksOnCopy(E, par->codec_type);
    if (ret < 0) return ret;
    switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        if ((par->block_align == 1 || par->block_align == 1152 || par->block_align == 576) &&
            par->codec_id == AV_CODEC_ID_MP3)
            par->block_align = 0;
        if (par->codec_id == AV_CODEC_ID_AC3) par->block_align = 0;
        break;
    case AVMEDIA_TYPE_VIDEO: {
        AVRational sar;
        if (AOst->frame_aspect_ratio.num) {
            // Turns a display aspect into a sample aspect by multiplying with height/width: 16/9
            // at 720x576 gives 16/9 * 576/720 = 64/45.
            sar = av::util.av_mul_q(AOst->frame_aspect_ratio, AVRational{par->height, par->width});
            LogText(&AOst->class_, AV_LOG_WARNING, "Overriding aspect ratio with stream copy may produce invalid files\n");
        } else if (ist->st->sample_aspect_ratio.num) {
            sar = ist->st->sample_aspect_ratio;
        } else {
            sar = par->sample_aspect_ratio;
        }
        AOst->st->sample_aspect_ratio = par->sample_aspect_ratio = sar;
        AOst->st->avg_frame_rate = ist->st->avg_frame_rate;
        AOst->st->r_frame_rate = ist->st->r_frame_rate;
        break;
    }
    default: break;
    }
    // This is the input's time base, which can differ from the st->time_base settled earlier.
    AOst->mux_timebase = ist->st->time_base;
    return 0;
}

void SetEncoderTag(TCustomFFmpeg& E, TOutputStream* AOst) {
    if (av::util.av_dict_get(AOst->st->metadata, "encoder", nullptr, 0)) return;
    const TOutputFile* of = E.Foutput_files[AOst->file_index];
    // Either flag, on the file or on the stream, leaves the library version out, so the tag does
    // not change with the libavcodec in use.
    const bool bitexact = of->bitexact || AOst->bitexact;
    const std::string tag = (bitexact ? "Lavc " : "Lavc" AV_STRINGIFY(LIBAVCODEC_VERSION) " ") +
                            std::string(AOst->enc_ctx->codec->name);
    av::util.av_dict_set(&AOst->st->metadata, "encoder", tag.c_str(), AV_DICT_DONT_OVERWRITE);
}

} // namespace vexmo
