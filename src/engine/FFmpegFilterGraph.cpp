// Filter graph records: simple graphs of encoded streams, complex graphs from their
// descriptions with their inputs bound to input streams, and the check that every
// graph output feeds an output stream.
#include <cstdlib>
#include <memory>

#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegFilter.h"
#include "engine/FFmpegFilterChain.h"
#include "engine/PerStreamOptions.h"
#include "options/ErrorText.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLoader.h"

namespace vexmo {

namespace {

// The copy comes from av_strdup and belongs to the returned pointer. A failed allocation raises,
// so callers never receive null.
TAvStringPtr CopyText(TBaseFFmpeg& AEngine, const std::string& AText) {
    TAvStringPtr copy(av::util.av_strdup(AText.c_str()));
    if (!copy) AEngine.RaiseException(ErrorText(AVERROR(ENOMEM)));
    return copy;
}

// The engine's list owns the graph and callers get a plain pointer. The index is taken from the
// count after the append, so the first graph gets 0 and the third gets 2.
TFilterGraph* AppendGraph(TBaseFFmpeg& AEngine) {
    auto* fg = AEngine.Ffiltergraphs.Append(std::make_unique<TFilterGraph>());
    fg->index = AEngine.Fnb_filtergraphs - 1;
    return fg;
}

// Appends a new input filter of AGraph fed by AIst; the stream keeps a reference to it.
TInputFilter* AppendInputFilter(TBaseFFmpeg& AEngine, TFilterGraph* AGraph, TInputStream* AIst) {
    auto* ifilter = AGraph->inputs.Append(std::make_unique<TInputFilter>());
    ifilter->ist = AIst;
    ifilter->graph = AGraph;
    // Minus one stands for a format not known yet; TakeInputFilterParameters replaces it with the
    // format of a frame.
    ifilter->format = -1;
    ifilter->type_ = AIst->st->codecpar->codec_type;
    // The queue stores frame pointers, not frames. It starts with room for 8, and a ninth pointer
    // enlarges it instead of being refused.
    ifilter->frame_queue.reset(av::util.av_fifo_alloc2(8, sizeof(AVFrame*), AV_FIFO_FLAG_AUTO_GROW));
    if (!ifilter->frame_queue) AEngine.RaiseException(ErrorText(AVERROR(ENOMEM)));
    AIst->filters.Append(ifilter);
    return ifilter;
}

// A format of -1 counts as not chosen, because the sink setup tests for format >= 0. The caller
// has to set ost, or VerifyFilterOutputsBound will raise for this filter.
TOutputFilter* AppendOutputFilter(TFilterGraph* AGraph) {
    auto* ofilter = AGraph->outputs.Append(std::make_unique<TOutputFilter>());
    ofilter->graph = AGraph;
    ofilter->format = -1;
    return ofilter;
}

// Subtitles may feed a video pad because CreateVideoSource prepares an RGB32 canvas for them.
// Otherwise the types must be equal.
bool PadAcceptsStream(AVMediaType APadType, const TInputStream* AIst) {
    AVMediaType type = AIst->st->codecpar->codec_type;
    return type == APadType || (APadType == AVMEDIA_TYPE_VIDEO && type == AVMEDIA_TYPE_SUBTITLE);
}

// The input stream named by the label of APad: "file[:specifier]".
TInputStream* StreamOfLabel(TBaseFFmpeg& AEngine, const TFilterGraph* AGraph,
                            const AVFilterInOut* APad, AVMediaType AType) {
    char* rest = nullptr;
    // Base 0 lets a prefix choose the radix: "1:a:0" gives file 1 and leaves ":a:0" in rest, while
    // "010" is octal and gives file 8.
    long file_idx = std::strtol(APad->name, &rest, 0);
    // The range is tested while the index is still a long, so the narrowing to int below cannot
    // turn a huge number into a valid index.
    if (file_idx < 0 || file_idx >= AEngine.Fnb_input_files)
        AEngine.RaiseExceptionFmt(llFatal, "Invalid file index %ld in filtergraph description %s.",
                                  file_idx, AGraph->graph_desc.get());
    if (*rest == ':') ++rest;
    TInputFile* file = AEngine.Finput_files[static_cast<int>(file_idx)];
    for (TInputStream* ist : file->streams) {
        if (!PadAcceptsStream(AType, ist)) continue;
        if (CheckStreamSpecifier(file->ctx.get(), ist->st, rest) != 1) continue;
        // The first matching stream decides. If it is disabled, the graph is rejected even when a
        // later stream would match too.
        if (ist->user_set_discard == AVDISCARD_ALL)
            AEngine.RaiseExceptionFmt(llFatal,
                                      "Stream specifier \"%s\" in filtergraph description %s "
                                      "matches a disabled input stream.",
                                      rest, AGraph->graph_desc.get());
        return ist;
    }
    AEngine.RaiseExceptionFmt(llFatal,
                              "Stream specifier \"%s\" in filtergraph description %s matches "
                              "no streams.",
                              rest, AGraph->graph_desc.get());
}

// The first input stream of the pad's type that nothing uses yet.
TInputStream* FirstUnusedStream(TBaseFFmpeg& AEngine, const AVFilterInOut* APad,
                                AVMediaType AType) {
    for (int f = 0; f < AEngine.Fnb_input_files; ++f) {
        TInputFile* file = AEngine.Finput_files[f];
        for (int i = 0; i < file->nb_streams; ++i) {
            TInputStream* ist = file->streams[i];
            if (ist->user_set_discard == AVDISCARD_ALL) continue;
            // The types must be equal here, unlike in PadAcceptsStream, so a subtitle stream
            // reaches a video pad only through a label.
            if (!ist->dec_ctx || ist->dec_ctx->codec_type != AType) continue;
            if (ist->discard) return ist;
        }
    }
    AEngine.RaiseExceptionFmt(llFatal,
                              "Cannot find a matching stream for unlabeled input pad %d on "
                              "filter %s",
                              APad->pad_idx, APad->filter_ctx->name);
}

void BindInputFilter(TBaseFFmpeg& AEngine, TFilterGraph* AGraph, const AVFilterInOut* APad) {
    AVMediaType type = PadMediaType(APad, true);
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
        AEngine.RaiseException("Only video and audio filters supported currently.");
    TInputStream* ist = APad->name ? StreamOfLabel(AEngine, AGraph, APad, type)
                                   : FirstUnusedStream(AEngine, APad, type);
    // Clearing discard claims the stream before the next pad is bound. FirstUnusedStream depends
    // on this to give two unlabeled video pads two different streams. The flag 2 is or-ed in so
    // that bits already set in decoding_needed survive.
    ist->discard = 0;
    ist->decoding_needed |= 2;
    ist->processing_needed = 1;
    ist->st->discard = AVDISCARD_NONE;
    TInputFilter* ifilter = AppendInputFilter(AEngine, AGraph, ist);
    ifilter->name = CopyText(AEngine, DescribeFilterLink(APad, true));
}

} // namespace

bool IsSimpleGraph(const TFilterGraph* AGraph) { return !AGraph->graph_desc; }

// The pad name is added only when the filter has a single pad on that side: scale gives
// "scale:default", while overlay with its two inputs gives just "overlay".
std::string DescribeFilterLink(const AVFilterInOut* APad, bool AInput) {
    const AVFilterContext* ctx = APad->filter_ctx;
    unsigned nb_pads = AInput ? ctx->nb_inputs : ctx->nb_outputs;
    if (nb_pads > 1) return ctx->filter->name;
    const AVFilterPad* pads = AInput ? ctx->input_pads : ctx->output_pads;
    return std::string(ctx->filter->name) + ":" + av::filter.avfilter_pad_get_name(pads, APad->pad_idx);
}

// The stream and its output filter point at each other, but the graph owns the filter. graph_desc
// stays unset, which is what IsSimpleGraph tests.
int CreateSimpleGraph(TBaseFFmpeg& AEngine, TInputStream* AIst, TOutputStream* AOst) {
    TFilterGraph* fg = AppendGraph(AEngine);
    TOutputFilter* ofilter = AppendOutputFilter(fg);
    ofilter->ost = AOst;
    ofilter->type_ = AOst->st->codecpar->codec_type;
    AOst->filter = ofilter;
    AppendInputFilter(AEngine, fg, AIst);
    return 0;
}

int NewComplexGraph(TBaseFFmpeg& AEngine, TFilterGraph* AGraph) {
    if (!FFLoader().Need(avFilter)) AEngine.RaiseException(FFLoader().LastErrMsg());
    TFilterGraphPtr graph(av::filter.avfilter_graph_alloc());
    if (!graph) return AVERROR(ENOMEM);
    graph->nb_threads = 1;
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    int ret = av::filter.avfilter_graph_parse2(graph.get(), AGraph->graph_desc.get(), &inputs, &outputs);
    TFilterInOutPtr inputs_owner(inputs);
    TFilterInOutPtr outputs_owner(outputs);
    if (ret < 0) return ret;

    for (AVFilterInOut* cur = inputs; cur; cur = cur->next) BindInputFilter(AEngine, AGraph, cur);

    while (AVFilterInOut* cur = outputs_owner.release()) {
        outputs_owner.reset(cur->next);
        cur->next = nullptr;
        TOutputFilter* ofilter = AppendOutputFilter(AGraph);
        ofilter->out_tmp.reset(cur);
        ofilter->type_ = PadMediaType(cur, false);
        ofilter->name = CopyText(AEngine, DescribeFilterLink(cur, false));
        // The temporary graph goes: only the label of the pad is used from here on.
        cur->filter_ctx = nullptr;
    }
    return 0;
}

// Simple graphs get their ost on creation. Complex graphs leave NewComplexGraph without one, so
// this check belongs after the output streams have been assigned.
void VerifyFilterOutputsBound(TBaseFFmpeg& AEngine) {
    for (const TFilterGraph* fg : AEngine.Ffiltergraphs)
        for (const TOutputFilter* ofilter : fg->outputs)
            if (!ofilter->ost)
                AEngine.RaiseExceptionFmt(llFatal, "Filter %s has an unconnected output",
                                          ofilter->name.get());
}

// Old hardware frames and the old matrix are dropped first, so a frame without them leaves none
// behind. After a negative return the filter may be only partly updated.
int TakeInputFilterParameters(TInputFilter* AFilter, const AVFrame* AFrame) {
    AFilter->hw_frames_ctx.reset();
    AFilter->format = AFrame->format;
    AFilter->width = AFrame->width;
    AFilter->height = AFrame->height;
    AFilter->sample_aspect_ratio = AFrame->sample_aspect_ratio;
    AFilter->sample_rate = AFrame->sample_rate;
    int ret = av::util.av_channel_layout_copy(&AFilter->ch_layout, &AFrame->ch_layout);
    if (ret < 0) return ret;

    AFilter->displaymatrix.reset();
    const AVFrameSideData* sd =
        av::util.av_frame_get_side_data(AFrame, AV_FRAME_DATA_DISPLAYMATRIX);
    // A display matrix is nine 32-bit integers, 36 bytes; shorter side data is ignored. It is
    // copied because the side data belongs to the frame.
    if (sd && sd->size >= 9 * sizeof(int32_t)) {
        AFilter->displaymatrix.reset(
            static_cast<int32_t*>(av::util.av_memdup(sd->data, 9 * sizeof(int32_t))));
        if (!AFilter->displaymatrix) return AVERROR(ENOMEM);
    }
    if (AFrame->hw_frames_ctx) {
        // A reference of its own keeps the hardware frames context alive after the frame is
        // released.
        AFilter->hw_frames_ctx.reset(av::util.av_buffer_ref(AFrame->hw_frames_ctx));
        if (!AFilter->hw_frames_ctx) return AVERROR(ENOMEM);
    }
    return 0;
}

} // namespace vexmo
