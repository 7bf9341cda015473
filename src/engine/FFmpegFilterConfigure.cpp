// Building the library graph of a filter graph record: the description parsed into the
// graph, every open input and output configured, the graph configured and what it
// negotiated recorded, then the frames that waited for it pushed in.
#include <string>

#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegDecode.h"
#include "engine/FFmpegFilter.h"
#include "engine/FFmpegFilterChain.h"
#include "engine/FFmpegHWDevice.h"
#include "runtime/AVPtr.h"
#include "runtime/LogWorker.h"
#include "runtime/FFLoader.h"

namespace vexmo {

namespace {

// "key=value" entries joined by ':'.
std::string JoinOptions(const AVDictionary* ADict) {
    std::string text;
    // The empty key matches every entry, and passing the previous one continues the walk. Entries
    // flags=bilinear and threads=2 give "flags=bilinear:threads=2"; an empty or null dictionary
    // gives an empty text.
    for (const AVDictionaryEntry* e = nullptr;
         (e = av::util.av_dict_get(ADict, "", e, AV_DICT_IGNORE_SUFFIX));) {
        if (!text.empty()) text += ':';
        text += std::string(e->key) + "=" + e->value;
    }
    return text;
}

// Threads of a filter graph whose options give none.  Its slices run beside the decoder's
// and the encoders' threads, which already fill two cores: there a second slice thread
// only adds a hand-over for every picture.
int GraphAutoThreads(const TBaseFFmpeg& AEngine) {
    const int threads = AEngine.AutoThreads();
    return threads <= 2 ? 1 : threads;
}

int ApplySimpleGraphOptions(TBaseFFmpeg& AEngine, AVFilterGraph* AGraph, const TOutputStream* AOst) {
    int ret = 0;
    if (AEngine.Ffilter_nbthreads) {
        ret = av::util.av_opt_set(AGraph, "threads", AEngine.Ffilter_nbthreads, 0);
    } else if (const AVDictionaryEntry* e =
                   av::util.av_dict_get(AOst->encoder_opts.get(), "threads", nullptr, 0)) {
        ret = av::util.av_opt_set(AGraph, "threads", e->value, 0);
    } else {
        AGraph->nb_threads = GraphAutoThreads(AEngine);
    }
    if (ret < 0) return ret;
    std::string sws = JoinOptions(AOst->sws_dict.get());
    if (!sws.empty()) {
        AGraph->scale_sws_opts = av::util.av_strdup(sws.c_str());
        if (!AGraph->scale_sws_opts) return AVERROR(ENOMEM);
    }
    std::string swr = JoinOptions(AOst->swr_opts.get());
    if (!swr.empty()) ret = av::util.av_opt_set(AGraph, "aresample_swr_opts", swr.c_str(), 0);
    return ret;
}

const char* CountText(int ACount) { return ACount == 0 ? "0" : ACount == 1 ? "1" : ">1"; }

int CountPads(const AVFilterInOut* APads) {
    int n = 0;
    for (; APads; APads = APads->next) ++n;
    return n;
}

// True if no filter can alter samples: each one is a sink, a buffer source or flagged as touching
// metadata only. A single scale filter makes it false. PrepareVideo and PrepareAudio rely on this
// to pass on the decoder's bit depth.
bool GraphIsMeta(const AVFilterGraph* AGraph) {
    for (unsigned i = 0; i < AGraph->nb_filters; ++i) {
        const AVFilterContext* f = AGraph->filters[i];
        const std::string name = f->filter->name;
        bool meta = (f->filter->flags & AVFILTER_FLAG_METADATA_ONLY) || f->nb_outputs == 0 ||
                    ((name == "buffer" || name == "abuffer") && f->nb_inputs == 0);
        if (!meta) return false;
    }
    return true;
}

// Keeps what the sinks negotiated, so that a reconfiguration asks for the same.
int RecordNegotiatedOutputs(TFilterGraph* AGraph) {
    for (int i = 0; i < AGraph->nb_outputs; ++i) {
        TOutputFilter* ofilter = AGraph->outputs[i];
        AVFilterContext* sink = ofilter->filter;
        ofilter->format = av::filter.av_buffersink_get_format(sink);
        ofilter->width = av::filter.av_buffersink_get_w(sink);
        ofilter->height = av::filter.av_buffersink_get_h(sink);
        ofilter->sample_rate = av::filter.av_buffersink_get_sample_rate(sink);
        // The getter overwrites the structure, so the layout of an earlier configuration is
        // released first.
        ofilter->ch_layout.Reset();
        int ret = av::filter.av_buffersink_get_ch_layout(sink, &ofilter->ch_layout);
        if (ret < 0) return ret;
    }
    return 0;
}

// Restores the frame size on the sinks of a rebuilt graph, which lost what OpenEncoder had set on
// the old ones. In a first build the encoder is usually not open and its frame size is 0;
// OpenEncoder sets the sink later. Each output must already have its output stream.
void FixAudioFrameSizes(TFilterGraph* AGraph) {
    for (int i = 0; i < AGraph->nb_outputs; ++i) {
        const TOutputStream* ost = AGraph->outputs[i]->ost;
        const AVCodecContext* enc = ost->enc_ctx.get();
        if (!enc || enc->codec_type != AVMEDIA_TYPE_AUDIO || !enc->codec) continue;
        if (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) continue;
        if (enc->frame_size > 0)
            av::filter.av_buffersink_set_frame_size(AGraph->outputs[i]->filter, enc->frame_size);
    }
}

// Delivers what arrived before the graph existed: queued frames and subtitles, then
// early ends.
int ReplayEarlyInput(TBaseFFmpeg& AEngine, TFilterGraph* AGraph) {
    for (int i = 0; i < AGraph->nb_inputs; ++i) {
        TInputFilter* ifilter = AGraph->inputs[i];
        AVFrame* frame = nullptr;
        while (av::util.av_fifo_read(ifilter->frame_queue.get(), &frame, 1) >= 0) {
            // The source takes over the frame's data but not the frame structure, so the owner
            // frees that, and on a failure the data as well.
            TFramePtr owner(frame);
            int ret = av::filter.av_buffersrc_add_frame(ifilter->filter, frame);
            if (ret < 0) return ret;
        }
        TInputStream* ist = ifilter->ist;
        if (ist->sub2video.frame && ist->sub2video.sub_queue) {
            AVSubtitle sub;
            while (av::util.av_fifo_read(ist->sub2video.sub_queue.get(), &sub, 1) >= 0) {
                // The queue hands the subtitle over by value, so its contents have to be freed
                // here once drawn.
                Sub2VideoUpdate(AEngine, ist, INT64_MIN, &sub);
                av::codec.avsubtitle_free(&sub);
            }
        }
    }
    for (int i = 0; i < AGraph->nb_inputs; ++i) {
        TInputFilter* ifilter = AGraph->inputs[i];
        if (!ifilter->eof) continue;
        // A null frame marks the end of this input. It must follow the queued frames, because the
        // source accepts nothing after it.
        int ret = av::filter.av_buffersrc_add_frame(ifilter->filter, nullptr);
        if (ret < 0) return ret;
    }
    return 0;
}

int BuildGraph(TBaseFFmpeg& AEngine, TFilterGraph* AGraph) {
    const bool simple = IsSimpleGraph(AGraph);
    const char* desc = simple ? AGraph->outputs[0]->ost->avfilter.get() : AGraph->graph_desc.get();
    AVFilterGraph* graph = AGraph->graph.get();
    int ret = simple ? ApplySimpleGraphOptions(AEngine, graph, AGraph->outputs[0]->ost) : 0;
    if (!simple)
        graph->nb_threads =
            AEngine.Ffilter_complex_nbthreads > 0 ? AEngine.Ffilter_complex_nbthreads : GraphAutoThreads(AEngine);
    if (ret < 0) return ret;

    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    ret = av::filter.avfilter_graph_parse2(graph, desc ? desc : "", &inputs, &outputs);
    TFilterInOutPtr inputs_owner(inputs);
    TFilterInOutPtr outputs_owner(outputs);
    if (ret < 0) return ret;
    ret = SetupFilterHWDevice(AEngine, graph);
    if (ret < 0) return ret;

    int nb_in = CountPads(inputs), nb_out = CountPads(outputs);
    if (simple && (nb_in != 1 || nb_out != 1)) {
        FFLogger().Log(&AEngine, llError,
                       "Simple filtergraph \"%s\" was expected to have exactly 1 input and 1 "
                       "output. However, it had %s input(s) and %s output(s). Please adjust, "
                       "or use a complex filtergraph (-filter_complex) instead.",
                       desc, CountText(nb_in), CountText(nb_out));
        return AVERROR(EINVAL);
    }
    if (nb_in != AGraph->nb_inputs || nb_out != AGraph->nb_outputs) return AVERROR(EINVAL);

    int i = 0;
    for (AVFilterInOut* cur = inputs; cur; cur = cur->next, ++i)
        if ((ret = ConfigureInputFilter(AEngine, AGraph, AGraph->inputs[i], cur)) < 0) return ret;
    i = 0;
    for (AVFilterInOut* cur = outputs; cur; cur = cur->next, ++i)
        if ((ret = ConfigureOutputFilter(AEngine, AGraph, AGraph->outputs[i], cur)) < 0) return ret;

    if (!AEngine.Fauto_conversion_filters)
        av::filter.avfilter_graph_set_auto_convert(graph, AVFILTER_AUTO_CONVERT_NONE);
    ret = av::filter.avfilter_graph_config(graph, nullptr);
    if (ret < 0) return ret;

    AGraph->is_meta = GraphIsMeta(graph);
    if ((ret = RecordNegotiatedOutputs(AGraph)) < 0) return ret;
    AGraph->reconfiguration = 1;
    FixAudioFrameSizes(AGraph);
    return ReplayEarlyInput(AEngine, AGraph);
}

} // namespace

// The filter contexts are owned by the graph, so the pointers to them are cleared before it goes.
// The negotiated formats and sizes stay in the records, and calling this without a graph does no
// harm.
void CleanupFilterGraph(TFilterGraph* AGraph) {
    for (int i = 0; i < AGraph->nb_outputs; ++i) AGraph->outputs[i]->filter = nullptr;
    for (int i = 0; i < AGraph->nb_inputs; ++i) AGraph->inputs[i]->filter = nullptr;
    AGraph->graph.reset();
}

int ConfigureFilterGraph(TBaseFFmpeg& AEngine, TFilterGraph* AGraph) {
    CleanupFilterGraph(AGraph);
    if (!FFLoader().Need(avFilter)) AEngine.RaiseException(FFLoader().LastErrMsg());
    AGraph->graph.reset(av::filter.avfilter_graph_alloc());
    if (!AGraph->graph) return AVERROR(ENOMEM);
    int ret;
    try {
        ret = BuildGraph(AEngine, AGraph);
    } catch (...) {
        CleanupFilterGraph(AGraph);
        throw;
    }
    if (ret < 0) CleanupFilterGraph(AGraph);
    return ret;
}

} // namespace vexmo
