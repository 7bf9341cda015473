// The sink side of a configured filter graph: the constraints of the encoder (size,
// pixel or sample format, sample rate, channel layout), channel mapping, audio padding
// and the trim of the output's -ss/-t range.
#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegFilterChain.h"
#include "options/LibraryLog.h"
#include "runtime/Assert.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// The closing AV_PIX_FMT_NONE is required, since the loops over encoder formats stop only there.
const AVPixelFormat MjpegFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                      AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_NONE};

// The pixel formats an encoder accepts at the given strictness.
const AVPixelFormat* EncoderPixelFormats(const AVCodec* ACodec, int AStrict) {
    // Above the unofficial level MJPEG is limited to the full-range YUVJ formats. Otherwise the
    // codec's own list is used, which may be null when it states none.
    if (ACodec->id == AV_CODEC_ID_MJPEG && AStrict > FF_COMPLIANCE_UNOFFICIAL) return MjpegFormats;
    return ACodec->pix_fmts;
}

// Returns AWanted when the codec has no list or the list contains it. Otherwise it returns the
// listed format that loses least in conversion, with a warning if a format was really asked for.
AVPixelFormat PickEncoderPixelFormat(TBaseFFmpeg& AEngine, const AVCodec* ACodec,
                                     AVPixelFormat AWanted, int AStrict) {
    const AVPixelFormat* p = ACodec ? EncoderPixelFormats(ACodec, AStrict) : nullptr;
    if (!p) return AWanted;
    const AVPixFmtDescriptor* desc = av::util.av_pix_fmt_desc_get(AWanted);
    // An even number of components is taken to mean alpha: YUVA has 4, while YUV has 3 and plain
    // gray has 1. The library then counts a lost alpha channel as a loss.
    int has_alpha = desc ? desc->nb_components % 2 == 0 : 0;
    AVPixelFormat best = AV_PIX_FMT_NONE;
    for (; *p != AV_PIX_FMT_NONE; ++p) {
        // Each step compares the best so far with the next candidate. Starting from
        // AV_PIX_FMT_NONE, the first candidate wins its round by default.
        best = av::util.av_find_best_pix_fmt_of_2(best, *p, AWanted, has_alpha, nullptr);
        if (*p == AWanted) return AWanted;
    }
    if (AWanted != AV_PIX_FMT_NONE)
        FFLogger().Log(&AEngine, llWarning,
                       "Incompatible pixel format \"%s\" for codec \"%s\", auto-selecting "
                       "format \"%s\"",
                       av::util.av_get_pix_fmt_name(AWanted), ACodec->name,
                       av::util.av_get_pix_fmt_name(best));
    return best;
}

// The text of the "format" filter for a video output, empty when any format will do.
std::string AllowedPixelFormats(TBaseFFmpeg& AEngine, TOutputFilter* AFilter) {
    TOutputStream* ost = AFilter->ost;
    AVCodecContext* enc = ost->enc_ctx.get();
    // The strictness must reach the encoder context first, because the format choice below reads
    // strict_std_compliance from it.
    if (const AVDictionaryEntry* strict = av::util.av_dict_get(ost->encoder_opts.get(), "strict", nullptr, 0))
        av::util.av_opt_set(enc, "strict", strict->value, 0);
    if (ost->keep_pix_fmt) {
        // This switches off automatic conversion for the whole graph, so a format mismatch fails
        // at configuration instead of being converted silently.
        av::filter.avfilter_graph_set_auto_convert(AFilter->graph->graph.get(), AVFILTER_AUTO_CONVERT_NONE);
        if (enc->pix_fmt == AV_PIX_FMT_NONE) return {};
        return av::util.av_get_pix_fmt_name(enc->pix_fmt);
    }
    // A format set on the output filter goes before the encoder's. If neither is set, the whole
    // list is offered below, for example "yuv420p|yuv422p", and the graph negotiates one.
    AVPixelFormat wanted = AFilter->format >= 0 ? static_cast<AVPixelFormat>(AFilter->format)
                                                : enc->pix_fmt;
    if (wanted != AV_PIX_FMT_NONE) {
        const char* name = av::util.av_get_pix_fmt_name(
            PickEncoderPixelFormat(AEngine, enc->codec, wanted, enc->strict_std_compliance));
        return name ? name : "";
    }
    const AVPixelFormat* list = enc->codec ? EncoderPixelFormats(enc->codec, enc->strict_std_compliance)
                                           : reinterpret_cast<const AVPixelFormat*>(AFilter->formats);
    std::string text;
    for (; list && *list != AV_PIX_FMT_NONE; ++list) {
        if (!text.empty()) text += '|';
        text += av::util.av_get_pix_fmt_name(*list);
    }
    return text;
}

std::string DescribeLayout(const AVChannelLayout& ALayout) {
    char buf[256];
    return av::util.av_channel_layout_describe(&ALayout, buf, sizeof(buf)) < 0 ? "" : buf;
}

// The arguments of the "aformat" filter for an audio output, empty when unconstrained.
std::string AllowedAudioFormats(const TOutputFilter* AFilter) {
    // Every part ends with a colon, so they join in any combination, as in
    // "sample_fmts=s16:sample_rates=48000:". For each property a fixed value goes before the list
    // of supported ones.
    std::string text;
    if (AFilter->format >= 0) {
        text += std::string("sample_fmts=") +
                av::util.av_get_sample_fmt_name(static_cast<AVSampleFormat>(AFilter->format)) + ":";
    } else if (AFilter->formats) {
        std::string list;
        for (const int* p = AFilter->formats; *p != AV_SAMPLE_FMT_NONE; ++p)
            list += (list.empty() ? "" : "|") +
                    std::string(av::util.av_get_sample_fmt_name(static_cast<AVSampleFormat>(*p)));
        if (!list.empty()) text += "sample_fmts=" + list + ":";
    }
    if (AFilter->sample_rate) {
        text += FormatText("sample_rates=%d:", AFilter->sample_rate);
    } else if (AFilter->sample_rates) {
        std::string list;
        // The rate list ends with 0, and the layout list below ends with an entry of no channels.
        for (const int* p = AFilter->sample_rates; *p; ++p)
            list += (list.empty() ? "" : "|") + std::to_string(*p);
        if (!list.empty()) text += "sample_rates=" + list + ":";
    }
    if (av::util.av_channel_layout_check(&AFilter->ch_layout)) {
        text += "channel_layouts=" + DescribeLayout(AFilter->ch_layout) + ":";
    } else if (AFilter->ch_layouts) {
        std::string list;
        for (const AVChannelLayout* p = AFilter->ch_layouts; p->nb_channels; ++p)
            list += (list.empty() ? "" : "|") + DescribeLayout(*p);
        if (!list.empty()) text += "channel_layouts=" + list + ":";
    }
    return text;
}

TOutputFile* FileOf(TBaseFFmpeg& AEngine, const TOutputStream* AOst) {
    return AEngine.Foutput_files[AOst->file_index];
}

int AddOutputTrim(TBaseFFmpeg& AEngine, AVFilterGraph* AGraph, TChainEnd& AEnd,
                  const TOutputStream* AOst, bool AVideo) {
    const TOutputFile* of = FileOf(AEngine, AOst);
    std::string name = AVideo ? FormatText("trim_out_%d_%d", AOst->file_index, AOst->index)
                              : FormatText("trim for output stream %d:%d", AOst->file_index,
                                           AOst->index);
    return AddTrimFilter(AEngine, AGraph, AEnd, AVideo, of->start_time, of->recording_time, name);
}

int CreateSink(AVFilterGraph* AGraph, TOutputFilter* AFilter, const char* AFilterName,
               bool AAllChannelCounts) {
    std::string name = FormatText("out_%d_%d", AFilter->ost->file_index, AFilter->ost->index);
    AFilterName = AFilterName ? AFilterName : "buffersink";
    // The sink is allocated and initialised in two steps because its options have to be set in
    // between.
    AVFilterContext* sink = av::filter.avfilter_graph_alloc_filter(
        AGraph, av::filter.avfilter_get_by_name(AFilterName), name.c_str());
    if (!sink) return AVERROR(ENOMEM);
    if (AAllChannelCounts) {
        // Lets the audio sink accept layouts known only by their channel count. The child search
        // is needed to reach the option in the filter's private context.
        int ret = av::util.av_opt_set_int(sink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN);
        if (ret < 0) return ret;
    }
    int ret = av::filter.avfilter_init_str(sink, nullptr);
    if (ret < 0) return ret;
    AFilter->filter = sink;
    return 0;
}

// The order is scale, format, trim, with AEnd moving along. The sink is created first but stays
// unlinked until ConfigureOutputFilter joins it to the end of the chain.
int ConfigureVideoSink(TBaseFFmpeg& AEngine, TOutputFilter* AFilter, TChainEnd& AEnd) {
    AVFilterGraph* graph = AFilter->graph->graph.get();
    TOutputStream* ost = AFilter->ost;
    int ret = CreateSink(graph, AFilter, "buffersink", false);
    if (ret < 0) return ret;

    // One given dimension is enough. The other is passed as 0, which scale reads as the input's
    // size: "1280:0" changes the width alone.
    if ((AFilter->width || AFilter->height) && ost->autoscale) {
        std::string args = FormatText("%d:%d", AFilter->width, AFilter->height);
        // Each scaler option is appended to the size, so flags set to bicubic gives
        // "1280:720:flags=bicubic".
        for (const AVDictionaryEntry* e = nullptr;
             (e = av::util.av_dict_get(ost->sws_dict.get(), "", e, AV_DICT_IGNORE_SUFFIX));)
            args += FormatText(":%s=%s", e->key, e->value);
        ret = InsertFilter(graph, AEnd, "scale",
                           FormatText("scaler_out_%d_%d", ost->file_index, ost->index), args.c_str());
        if (ret < 0) return ret;
    }
    std::string formats = AllowedPixelFormats(AEngine, AFilter);
    if (!formats.empty()) {
        ret = InsertFilter(graph, AEnd, "format", "format", formats.c_str());
        if (ret < 0) return ret;
    }
    return AddOutputTrim(AEngine, graph, AEnd, ost, true);
}

// The order matters: channels are remapped before the encoder's format limits apply, and padding
// is added before the trim so that the trim can cut it.
int ConfigureAudioSink(TBaseFFmpeg& AEngine, TOutputFilter* AFilter, TChainEnd& AEnd) {
    AVFilterGraph* graph = AFilter->graph->graph.get();
    TOutputStream* ost = AFilter->ost;
    int ret = CreateSink(graph, AFilter, "abuffersink", true);
    if (ret < 0) return ret;

    if (ost->audio_channels_mapped) {
        TChannelLayout layout;
        av::util.av_channel_layout_default(&layout, ost->audio_channels_mapped);
        std::string args = DescribeLayout(layout);
        // Swapping two channels, a map of 1 and 0, gives "stereo|c0=c1|c1=c0". An entry of -1 adds
        // no term, so that output channel stays silent.
        for (int i = 0; i < ost->audio_channels_mapped; ++i)
            if (ost->audio_channels_map[i] != -1)
                args += FormatText("|c%d=c%d", i, ost->audio_channels_map[i]);
        ret = InsertFilter(graph, AEnd, "pan", "pan", args.c_str());
        if (ret < 0) return ret;
        FFLogger().Log(&AEngine, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.",
                       "-map_channel", "pan", args.c_str());
    }
    AVCodecContext* enc = ost->enc_ctx.get();
    if (enc && enc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && enc->ch_layout.nb_channels) {
        // The count is saved first because the uninit clears it. Two channels of unknown order
        // become stereo. This changes the encoder's layout, not the AFilter->ch_layout that
        // AllowedAudioFormats reads.
        int channels = enc->ch_layout.nb_channels;
        av::util.av_channel_layout_uninit(&enc->ch_layout);
        av::util.av_channel_layout_default(&enc->ch_layout, channels);
    }
    std::string formats = AllowedAudioFormats(AFilter);
    if (!formats.empty()) {
        ret = InsertFilter(graph, AEnd, "aformat",
                           FormatText("format_out_%d_%d", ost->file_index, ost->index),
                           formats.c_str());
        if (ret < 0) return ret;
    }
    const TOutputFile* of = FileOf(AEngine, ost);
    bool has_video = false;
    for (int i = 0; i < of->nb_streams; ++i)
        has_video |= of->streams[i]->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // Padding can add silence without end, so it is inserted only if the file stops with its
    // shortest stream and has a video stream that can end it.
    if (ost->apad && of->shortest && has_video) {
        ret = InsertFilter(graph, AEnd, "apad", "apad", ost->apad.get());
        if (ret < 0) return ret;
        FFLogger().Log(&AEngine, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.",
                       "-apad", "apad", ost->apad.get());
    }
    return AddOutputTrim(AEngine, graph, AEnd, ost, false);
}

} // namespace

// Sets up the encoder side of one output and links it to the sink. Library errors come back as
// negative codes; an output without a stream or of another media type raises.
int ConfigureOutputFilter(TBaseFFmpeg& AEngine, TFilterGraph* AGraph, TOutputFilter* AFilter,
                          AVFilterInOut* APad) {
    if (!AFilter->ost)
        AEngine.RaiseExceptionFmt(llFatal, "Filter %s has an unconnected output", AFilter->name.get());
    VX_ASSERT(AFilter->graph == AGraph);
    // The chain starts at the open pad of the graph and grows towards the sink, so inserted
    // filters run after those of the description.
    TChainEnd end{APad->filter_ctx, APad->pad_idx};
    int ret;
    switch (AFilter->type_) {
    case AVMEDIA_TYPE_VIDEO: ret = ConfigureVideoSink(AEngine, AFilter, end); break;
    case AVMEDIA_TYPE_AUDIO: ret = ConfigureAudioSink(AEngine, AFilter, end); break;
    default: AEngine.RaiseException("Never occur");
    }
    if (ret < 0) return ret;
    // AFilter->filter is the sink that CreateSink stored, so it may be used only after the setup
    // above has succeeded.
    return av::filter.avfilter_link(end.filter, end.pad, AFilter->filter, 0);
}

} // namespace vexmo
