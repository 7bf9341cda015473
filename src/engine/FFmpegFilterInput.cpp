// The source side of a configured filter graph: a "buffer" or "abuffer" source with the
// parameters of the input, automatic rotation of video, and the trim of the input's
// -ss/-t range.
#include <cmath>

#include "engine/BaseFFmpeg.h"
#include "engine/DisplayRotation.h"
#include "engine/FFmpegFilterChain.h"
#include "options/LibraryLog.h"
#include "runtime/AVPtr.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

TInputFile* FileOf(TBaseFFmpeg& AEngine, const TInputStream* AIst) {
    return AEngine.Finput_files[AIst->file_index];
}

// The canvas a subtitle stream is drawn on when it feeds a video pad.
int PrepareSubtitleCanvas(TBaseFFmpeg& AEngine, TInputStream* AIst, TInputFilter* AFilter) {
    // A complete size already on the filter is kept. Otherwise width and height are maximised
    // separately over the file's video streams, so 1280x720 beside 720x1280 gives a 1280x1280
    // canvas.
    int w = AFilter->width, h = AFilter->height;
    if (!w || !h) {
        TInputFile* file = FileOf(AEngine, AIst);
        for (int i = 0; i < file->nb_streams; ++i) {
            const AVCodecParameters* par = file->streams[i]->st->codecpar;
            if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            w = std::max(w, par->width);
            h = std::max(h, par->height);
        }
        // If a side is still zero, both are raised to the minimum: 0x1080 becomes 720x1080, and
        // 0x0 becomes 720x576.
        if (!(w && h)) {
            w = std::max(w, 720);
            h = std::max(h, 576);
        }
        FFLogger().Log(&AEngine, llInfo, "sub2video: using %dx%d canvas", w, h);
    }
    AIst->sub2video.w = AFilter->width = w;
    AIst->sub2video.h = AFilter->height = h;
    // A size stated by the decoder replaces only the filter's size; sub2video keeps the canvas
    // size computed above.
    if (AIst->dec_ctx->width) AFilter->width = AIst->dec_ctx->width;
    if (AIst->dec_ctx->height) AFilter->height = AIst->dec_ctx->height;
    AFilter->format = AV_PIX_FMT_RGB32;
    // The frame is allocated once and reused when the graph is configured again.
    if (!AIst->sub2video.frame) {
        AIst->sub2video.frame.reset(av::util.av_frame_alloc());
        if (!AIst->sub2video.frame) return AVERROR(ENOMEM);
    }
    // INT64_MIN lies below every usable timestamp, so times left from an earlier configuration no
    // longer count.
    AIst->sub2video.last_pts = AIst->sub2video.end_pts = INT64_MIN;
    AIst->sub2video.initialize = 1;
    return 0;
}

// Inserts the filters that undo the display rotation of the input.
int AddRotationFilters(TBaseFFmpeg& AEngine, AVFilterGraph* AGraph, TChainEnd& AEnd,
                       const TInputFilter* AFilter) {
    const int32_t* matrix = AFilter->displaymatrix.get();
    if (!matrix)
        matrix = reinterpret_cast<const int32_t*>(av::format.av_stream_get_side_data(
            AFilter->ist->st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    const double theta = DisplayRotationDegrees(AEngine, matrix);
    const std::vector<TRotationStep> steps = QuarterTurnSteps(matrix, theta);
    int ret = 0;
    for (const TRotationStep& step : steps)
        if ((ret = InsertFilter(AGraph, AEnd, step.Filter, step.Filter, step.Args)) < 0) return ret;
    if (steps.empty() && std::fabs(theta) > 1.0) {
        char rotate_buf[64];
        std::snprintf(rotate_buf, sizeof(rotate_buf), "%f*PI/180", theta);
        ret = InsertFilter(AGraph, AEnd, "rotate", "rotate", rotate_buf);
    }
    return ret;
}

// The input trim: the -ss of an accurately seeking input and its -t.
int AddInputTrim(TBaseFFmpeg& AEngine, AVFilterGraph* AGraph, TChainEnd& AEnd,
                 const TInputStream* AIst, bool AVideo, const std::string& AInstance) {
    TInputFile* file = FileOf(AEngine, AIst);
    // AV_NOPTS_VALUE asks for no trim at the start. It stays when the input has no -ss or does not
    // seek accurately; the duration limit is passed on in either case.
    int64_t start = AV_NOPTS_VALUE;
    if (file->start_time != AV_NOPTS_VALUE && file->accurate_seek) {
        start = 0;
        // With copied timestamps the trim point must be on the file's own clock. A seek to 10 s in
        // a file starting at 2 s trims at 12 s, or at 10 s when Fstart_at_zero is set.
        if (AEngine.Fcopy_ts) {
            start = file->start_time;
            if (!AEngine.Fstart_at_zero && file->ctx->start_time != AV_NOPTS_VALUE)
                start += file->ctx->start_time;
        }
    }
    return AddTrimFilter(AEngine, AGraph, AEnd, AVideo, start, file->recording_time, AInstance);
}

// Creates the buffer source, then appends rotation and trim in that order. AEnd follows the last
// filter, so the caller can link it to the pad.
int CreateVideoSource(TBaseFFmpeg& AEngine, AVFilterGraph* AGraph, TInputFilter* AFilter,
                      TChainEnd& AEnd) {
    TInputStream* ist = AFilter->ist;
    if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
        FFLogger().Log(&AEngine, llError, "Cannot connect video filter to audio input");
        return AVERROR(EINVAL);
    }
    // A frame rate set on the stream also replaces its time base: 25/1 gives 1/25, one tick per
    // frame.
    AVRational tb = ist->framerate.num ? AVRational{ist->framerate.den, ist->framerate.num} : ist->st->time_base;
    AVRational fr = ist->framerate.num ? ist->framerate : ist->framerate_guessed;
    // This must run before the arguments are formatted, because it sets the width, height and
    // pixel format they contain.
    if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        int ret = PrepareSubtitleCanvas(AEngine, ist, AFilter);
        if (ret < 0) return ret;
    }
    AVRational sar = AFilter->sample_aspect_ratio;
    // A zero denominator would make an invalid ratio in the arguments; 0/1 is the library's way to
    // say that the aspect is unknown.
    if (!sar.den) sar = {0, 1};
    std::string args = FormatText("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                                  AFilter->width, AFilter->height, AFilter->format, tb.num,
                                  tb.den, sar.num, sar.den);
    if (fr.num && fr.den) args += FormatText(":frame_rate=%d/%d", fr.num, fr.den);
    std::string name = FormatText("graph %d input from stream %d:%d", AFilter->graph->index,
                                  ist->file_index, ist->st->index);
    AVFilterContext* src = nullptr;
    int ret = av::filter.avfilter_graph_create_filter(
        &src, av::filter.avfilter_get_by_name("buffer"), name.c_str(), args.c_str(), nullptr, AGraph);
    if (ret < 0) return ret;
    AFilter->filter = src;

    TAvMemPtr<AVBufferSrcParameters> par(av::filter.av_buffersrc_parameters_alloc());
    if (!par) return AVERROR(ENOMEM);
    // The frames context cannot be passed in the argument string, so it is set separately.
    // AV_PIX_FMT_NONE leaves the format given above in place. The pointer is only lent; the source
    // takes its own reference.
    par->format = AV_PIX_FMT_NONE;
    par->hw_frames_ctx = AFilter->hw_frames_ctx.get();
    ret = av::filter.av_buffersrc_parameters_set(src, par.get());
    if (ret < 0) return ret;
    AEnd = {src, 0};

    const AVPixFmtDescriptor* desc =
        av::util.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(AFilter->format));
    // Hardware frames are left unrotated, since these filters work on pixels in ordinary memory. A
    // format without a descriptor is not taken for a hardware one.
    if (ist->autorotate && !(desc && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL))) {
        ret = AddRotationFilters(AEngine, AGraph, AEnd, AFilter);
        if (ret < 0) return ret;
    }
    return AddInputTrim(AEngine, AGraph, AEnd, ist, true,
                        FormatText("trim_in_%d_%d", ist->file_index, ist->st->index));
}

int CreateAudioSource(TBaseFFmpeg& AEngine, AVFilterGraph* AGraph, TInputFilter* AFilter,
                      TChainEnd& AEnd) {
    TInputStream* ist = AFilter->ist;
    if (ist->dec_ctx->codec_type != AVMEDIA_TYPE_AUDIO) {
        FFLogger().Log(&AEngine, llError, "Cannot connect audio filter to non audio input");
        return AVERROR(EINVAL);
    }
    const char* fmt_name =
        av::util.av_get_sample_fmt_name(static_cast<AVSampleFormat>(AFilter->format));
    // The time base is one tick per sample, so 48000 Hz gives 1/48000.
    std::string args = FormatText("time_base=%d/%d:sample_rate=%d:sample_fmt=%s", 1,
                                  AFilter->sample_rate, AFilter->sample_rate,
                                  fmt_name ? fmt_name : "none");
    // A layout of unspecified order has no speaker positions to describe. Only its channel count
    // is passed then, for example "channels=6".
    if (av::util.av_channel_layout_check(&AFilter->ch_layout) &&
        AFilter->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        char layout[256];
        av::util.av_channel_layout_describe(&AFilter->ch_layout, layout, sizeof(layout));
        args += std::string(":channel_layout=") + layout;
    } else {
        args += FormatText(":channels=%d", AFilter->ch_layout.nb_channels);
    }
    std::string name = FormatText("graph_%d_in_%d_%d", AFilter->graph->index, ist->file_index,
                                  ist->st->index);
    AVFilterContext* src = nullptr;
    int ret = av::filter.avfilter_graph_create_filter(
        &src, av::filter.avfilter_get_by_name("abuffer"), name.c_str(), args.c_str(), nullptr, AGraph);
    if (ret < 0) return ret;
    AFilter->filter = src;
    AEnd = {src, 0};
    return AddInputTrim(AEngine, AGraph, AEnd, ist, false,
                        FormatText("trim for input stream %d:%d", ist->file_index, ist->st->index));
}

} // namespace

// Builds the source and its extra filters inside AGraph, then links the end of that chain to APad,
// which must belong to the same libavfilter graph.
int ConfigureInputFilter(TBaseFFmpeg& AEngine, TFilterGraph* AGraph, TInputFilter* AFilter,
                         AVFilterInOut* APad) {
    TInputStream* ist = AFilter->ist;
    // This test comes first because both source builders read dec_ctx without checking it.
    if (!ist->dec_ctx || !ist->avdec) {
        FFLogger().Log(&AEngine, llError, "No decoder for stream #%d:%d, filtering impossible",
                       ist->file_index, ist->st->index);
        return AVERROR_DECODER_NOT_FOUND;
    }
    TChainEnd end{};
    int ret;
    switch (PadMediaType(APad, true)) {
    case AVMEDIA_TYPE_VIDEO: ret = CreateVideoSource(AEngine, AGraph->graph.get(), AFilter, end); break;
    case AVMEDIA_TYPE_AUDIO: ret = CreateAudioSource(AEngine, AGraph->graph.get(), AFilter, end); break;
    default: AEngine.RaiseException("Never occur");
    }
    if (ret < 0) return ret;
    // If nothing was inserted, end is still the source itself; otherwise it is the last filter
    // added.
    return av::filter.avfilter_link(end.filter, end.pad, APad->filter_ctx, APad->pad_idx);
}

} // namespace vexmo
