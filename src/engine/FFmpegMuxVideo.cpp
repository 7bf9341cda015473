// Video output streams: frame rate limits, aspect, size, pixel format, quantiser
// matrices, rate-control overrides, two-pass log files and the video sync method.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegMuxStreamSetup.h"
#include "options/ErrorText.h"
#include "engine/FileOptions.h"
#include "options/LibraryLog.h"
#include "engine/ParseFlow.h"
#include "engine/PerStreamOptions.h"
#include "engine/VideoSync.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// 64 comma-separated coefficients into a zeroed table of the library's allocator.
TAvArrayPtr<uint16_t> ParseMatrixCoeffs(TBaseFFmpeg& AEngine, const char* AText) {
    TAvArrayPtr<uint16_t> matrix(static_cast<uint16_t*>(av::util.av_mallocz(sizeof(uint16_t) * 64)));
    if (!matrix) AEngine.RaiseException(ErrorText(AVERROR(ENOMEM)));
    const char* p = AText;
    for (int i = 0; i < 64; ++i) {
        matrix[i] = static_cast<uint16_t>(std::strtol(p, nullptr, 10));
        // The last coefficient needs no comma after it, and text beyond it is ignored. A list of
        // "8,9" fails at i = 1: 9 is read, no comma follows, and the message names coeff 1.
        if (i == 63) break;
        p = std::strchr(p, ',');
        if (!p) AEngine.RaiseExceptionFmt(llFatal, "Syntax error in matrix \"%s\" at coeff %d", AText, i);
        ++p;
    }
    return matrix;
}

// Each row pairs an option key with the address of a table pointer in the encoder context, so one
// loop can look up, parse and replace all three. A matrix whose option is absent keeps what the
// context already had.
void ApplyMatrices(TMuxer* AMux, TFileOptions& AOptions, TOutputStream& AOst) {
    struct TMatrix {
        const char* key;
        uint16_t** target;
    } matrices[] = {{"intra_matrices_str", &AOst.enc_ctx->intra_matrix},
                    {"chroma_intra_matrices_str", &AOst.enc_ctx->chroma_intra_matrix},
                    {"inter_matrices_str", &AOst.enc_ctx->inter_matrix}};
    for (const TMatrix& m : matrices) {
        const char* text = nullptr;
        GetPerStreamOption(m.key, text, AMux->fmt_ctx.get(), AOst.st, AOptions);
        if (!text) continue;
        TAvArrayPtr<uint16_t> matrix = ParseMatrixCoeffs(*AMux->engine, text);
        // The tables belong to the encoder context, which frees them with itself.
        av::util.av_freep(m.target);
        *m.target = matrix.release();
    }
}

// "start,end,q/start,end,q/...": a positive q is a fixed quantiser, else a quality
// factor of -q/100.
void ApplyRcOverride(TBaseFFmpeg& AEngine, AVCodecContext* AEnc, const char* AText) {
    // Ends when no '/' is left or when a '/' closes the text, so a trailing slash is accepted and
    // an empty text adds nothing. For "0,99,20/100,199,-80" the first entry gets qscale 20 and
    // factor 1.0, the second qscale 0 and factor 0.8.
    for (const char* p = AText; p && *p;) {
        int start = 0, end = 0, q = 0;
        if (av::libc.sscanf(p, "%d,%d,%d", &start, &end, &q) != 3)
            AEngine.RaiseException("error parsing rc_override");
        // The result goes to a separate pointer because a failed reallocation leaves the old array
        // alive, and the encoder context must keep pointing at it.
        void* grown = av::util.av_realloc_array(AEnc->rc_override, AEnc->rc_override_count + 1,
                                                sizeof(RcOverride));
        if (!grown) AEngine.RaiseException("Could not (re)allocate memory for rc_override.");
        AEnc->rc_override = static_cast<RcOverride*>(grown);
        RcOverride& o = AEnc->rc_override[AEnc->rc_override_count++];
        o.start_frame = start;
        o.end_frame = end;
        o.qscale = q > 0 ? q : 0;
        o.quality_factor = q > 0 ? 1.0f : -q / 100.0f;
        p = std::strchr(p, '/');
        if (p) ++p;
    }
}

// A leading '+' sets keep_pix_fmt, and a name after it is still parsed. "+" alone leaves the
// encoder's pix_fmt untouched, "+yuv420p" sets both, "yuv420p" only the format.
void ApplyPixelFormat(TBaseFFmpeg& AEngine, TOutputStream& AOst, const char* AText) {
    if (*AText == '+') {
        AOst.keep_pix_fmt = 1;
        ++AText;
        if (!*AText) return;
    }
    AOst.enc_ctx->pix_fmt = av::util.av_get_pix_fmt(AText);
    if (AOst.enc_ctx->pix_fmt == AV_PIX_FMT_NONE)
        AEngine.RaiseExceptionFmt(llFatal, "Unknown pixel format requested: %s.", AText);
}

// Number of the stream among all output streams of the task, for the pass log name.
int GlobalStreamIndex(TMuxer* AMux, const TOutputStream& AOst) {
    // AOst.index counts within its own file, so without the sum streams of different files could
    // share a log name. Stream 1 of the third file, after files with 2 and 3 streams, gets 1 + 2 +
    // 3 = 6.
    int index = AOst.index;
    for (int i = 0; i < AMux->index; ++i) index += AMux->engine->Foutput_files[i]->nb_streams;
    return index;
}

// The engine-wide method is the start value, a per-stream mode may replace it, and VSYNC_AUTO is
// then resolved from the container and the input, so the stream never stores VSYNC_AUTO.
void ResolveVideoSync(TMuxer* AMux, TFileOptions& AOptions, TOutputStream& AOst, bool ARateGiven) {
    TBaseFFmpeg& engine = *AMux->engine;
    int method = engine.Fvideo_sync_method;
    const char* fps_mode = nullptr;
    GetPerStreamOption("fps_mode_str", fps_mode, AMux->fmt_ctx.get(), AOst.st, AOptions);
    if (fps_mode) ParseVideoSyncMethod(engine, fps_mode, method, AOst.file_index, AOst.index, false);
    // Checked before VSYNC_AUTO is resolved, since with a given rate that becomes constant frame
    // rate anyway and cannot conflict.
    if (ARateGiven && method != VSYNC_AUTO && method != VSYNC_CFR && method != VSYNC_VSCFR)
        engine.RaiseException(
            "One of -r/-fpsmax was specified together a non-CFR -vsync/-fps_mode. This is contradictory.");
    if (method == VSYNC_AUTO) {
        const AVOutputFormat* fmt = AMux->fmt_ctx->oformat;
        // The order matters: a given rate wins over the container, and AVI gets VFR by name before
        // the format flags are looked at.
        if (ARateGiven)
            method = VSYNC_CFR;
        else if (std::strcmp(fmt->name, "avi") == 0)
            method = VSYNC_VFR;
        else if (fmt->flags & AVFMT_VARIABLE_FPS)
            method = (fmt->flags & AVFMT_NOTIMESTAMPS) ? VSYNC_PASSTHROUGH : VSYNC_VFR;
        else
            method = VSYNC_CFR;
        // A single-stream input without offset (or copied timestamps) needs no initial fill.
        const TInputFile* in = AOst.ist ? engine.Finput_files[AOst.ist->file_index] : nullptr;
        const bool single = in && in->nb_streams == 1 && in->input_ts_offset == 0;
        // Only a CFR chosen in this block is turned into VSCFR; one requested explicitly stays
        // plain CFR.
        if (method == VSYNC_CFR && (single || engine.Fcopy_ts)) method = VSYNC_VSCFR;
    }
    AOst.vsync_method = static_cast<TVideoSyncMethod>(method);
    AOst.is_cfr = method == VSYNC_CFR || method == VSYNC_VSCFR;
}

void EncodedVideoSettings(TMuxer* AMux, TFileOptions& AOptions, TMuxStream* AStream) {
    TBaseFFmpeg& engine = *AMux->engine;
    TOutputStream& ost = *AStream;
    AVFormatContext* oc = AMux->fmt_ctx.get();
    AVCodecContext* enc = ost.enc_ctx.get();
    const char* size = nullptr;
    GetPerStreamOption("frame_sizes_str", size, oc, ost.st, AOptions);
    if (size && av::util.av_parse_video_size(&enc->width, &enc->height, size) < 0)
        engine.RaiseExceptionFmt(llFatal, "Invalid frame size: %s.", size);
    const char* pix_fmt = nullptr;
    GetPerStreamOption("frame_pix_fmts_str", pix_fmt, oc, ost.st, AOptions);
    if (pix_fmt) ApplyPixelFormat(engine, ost, pix_fmt);
    ost.st->sample_aspect_ratio = enc->sample_aspect_ratio;
    ApplyMatrices(AMux, AOptions, ost);
    const char* rc_override = nullptr;
    GetPerStreamOption("rc_overrides_str", rc_override, oc, ost.st, AOptions);
    if (rc_override) ApplyRcOverride(engine, enc, rc_override);
    if (engine.Fdo_psnr) {
        FFLogger().Log(&engine, llWarning, "The -psnr option is deprecated, use -flags +psnr");
        enc->flags |= AV_CODEC_FLAG_PSNR;
    }
    SetupVideoPasses(AMux, AOptions, AStream);
    GetPerStreamOption("force_fps_i", ost.force_fps, oc, ost.st, AOptions);
    ost.top_field_first = -1;
    GetPerStreamOption("top_field_first_i", ost.top_field_first, oc, ost.st, AOptions);
    // A parsed rate has a positive numerator, so a non-zero num means that a rate or a maximum
    // rate was given. AddVideoStream must have parsed both by now.
    ResolveVideoSync(AMux, AOptions, ost, ost.frame_rate.num || ost.max_frame_rate.num);
    ost.avfilter = GetStreamFilterDescription(AMux, &ost);
    ost.last_frame.reset(av::util.av_frame_alloc());
    if (!ost.last_frame) engine.RaiseException(ErrorText(AVERROR(ENOMEM)));
}

} // namespace

void SetupVideoPasses(TMuxer* AMux, TFileOptions& AOptions, TMuxStream* AStream) {
    TBaseFFmpeg& engine = *AMux->engine;
    TOutputStream& ost = *AStream;
    AVCodecContext* enc = ost.enc_ctx.get();
    int pass = 0;
    GetPerStreamOption("pass_i", pass, AMux->fmt_ctx.get(), ost.st, AOptions);
    // The pass number is a bit mask: 1 writes statistics, 2 reads them, 3 does both.
    if (pass & 1) {
        enc->flags |= AV_CODEC_FLAG_PASS1;
        // Appending keeps flags already in the dictionary: "+psnr" becomes "+psnr+pass1". The
        // context flag serves the tests further down, while the dictionary carries the same flag
        // along with the stream's options.
        av::util.av_dict_set(InOut(ost.encoder_opts), "flags", "+pass1", AV_DICT_APPEND);
    }
    if (pass & 2) {
        enc->flags |= AV_CODEC_FLAG_PASS2;
        av::util.av_dict_set(InOut(ost.encoder_opts), "flags", "+pass2", AV_DICT_APPEND);
    }
    const char* prefix = nullptr;
    GetPerStreamOption("passlogfiles_str", prefix, AMux->fmt_ctx.get(), ost.st, AOptions);
    if (prefix) {
        ost.logfile_prefix.reset(av::util.av_strdup(prefix));
        if (!ost.logfile_prefix) engine.RaiseException(ErrorText(AVERROR(ENOMEM)));
    }
    // Tests the context's flags and not the option, so a pass flag set on the context earlier also
    // leads to a log file.
    if (!(enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2))) return;

    std::string name = FormatText("%s-%d.log", ost.logfile_prefix ? ost.logfile_prefix.get() : "ffmpeg2pass",
                                  GlobalStreamIndex(AMux, ost));
    // libx264 reads and writes its statistics file itself, so it only needs the name. A "stats"
    // value already in the options is kept, and no file is opened here.
    if (std::strcmp(enc->codec->name, "libx264") == 0) {
        av::util.av_dict_set(InOut(ost.encoder_opts), "stats", name.c_str(), AV_DICT_DONT_OVERWRITE);
        return;
    }
    // The read comes before the open for writing: with pass 3 both use the same name, and "wb"
    // would empty the file first.
    if (enc->flags & AV_CODEC_FLAG_PASS2) {
        auto content = ReadTextFile(engine, name.c_str(), SIZE_MAX);  // statistics grow with the video
        if (!content)
            engine.RaiseExceptionFmt(llFatal, "Error reading log file \"%s\" for pass-2 encoding", name.c_str());
        enc->stats_in = av::util.av_strdup(content->c_str());
        if (!enc->stats_in) engine.RaiseException(ErrorText(AVERROR(ENOMEM)));
    }
    if (enc->flags & AV_CODEC_FLAG_PASS1) {
        ost.logfile2pass.reset(av::libc.fopen(name.c_str(), "wb"));
        if (!ost.logfile2pass)
            engine.RaiseExceptionFmt(llFatal, "Cannot write log file \"%s\" for pass-1 encoding", name.c_str());
    }
}

// The rates come first because ResolveVideoSync, reached through EncodedVideoSettings, depends on
// them, and the filters are read before either branch at the end uses or checks them.
TMuxStream* AddVideoStream(TMuxer* AMux, TFileOptions& AOptions, TInputStream* AIst) {
    TBaseFFmpeg& engine = *AMux->engine;
    TMuxStream* ms = AddOutputStream(AMux, AOptions, AVMEDIA_TYPE_VIDEO, AIst);
    TOutputStream& ost = *ms;
    AVFormatContext* oc = AMux->fmt_ctx.get();

    const char* rate = nullptr;
    GetPerStreamOption("frame_rates_str", rate, oc, ost.st, AOptions);
    if (rate && av::util.av_parse_video_rate(&ost.frame_rate, rate) < 0)
        engine.RaiseExceptionFmt(llFatal, "Invalid framerate value: %s", rate);
    const char* max_rate = nullptr;
    GetPerStreamOption("max_frame_rates_str", max_rate, oc, ost.st, AOptions);
    if (max_rate && av::util.av_parse_video_rate(&ost.max_frame_rate, max_rate) < 0)
        engine.RaiseExceptionFmt(llFatal, "Invalid maximum framerate value: %s", max_rate);
    if (rate && max_rate) engine.RaiseException("Only one of -fpsmax and -r can be set for a stream.", llError);

    const char* aspect = nullptr;
    GetPerStreamOption("frame_aspect_ratios_str", aspect, oc, ost.st, AOptions);
    if (aspect) {
        // Parsed into a local, so frame_aspect_ratio changes only once the value is accepted. Zero
        // or negative parts are refused; a zero num means no override when a copied stream is
        // prepared.
        AVRational q{};
        if (av::util.av_parse_ratio(&q, aspect, 255, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0)
            engine.RaiseExceptionFmt(llFatal, "Invalid aspect ratio: %s", aspect);
        ost.frame_aspect_ratio = q;
    }
    ReadStreamFilters(AMux, AOptions, ms);
    if (ost.enc_ctx)
        EncodedVideoSettings(AMux, AOptions, ms);
    else
        CheckStreamcopyFilters(AMux, &ost);
    return ms;
}

} // namespace vexmo
