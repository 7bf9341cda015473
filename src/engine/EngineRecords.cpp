/*
 * Releases a filter graph record with the library graph and the input and output filter records it
 * owns. FreeFilterGraph calls one helper per filter before freeing the arrays that hold them. All
 * three take the pointer by reference and leave it null, so a repeated call does nothing.
 */
#include "engine/EngineRecords.h"

#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

void FreeInputFilter(TInputFilter*& AFilter) {
    if (!AFilter) return;
    if (AFilter->frame_queue) {
        AVFrame* frame = nullptr;
        // The fifo stores only frame pointers, so frames still waiting must be taken out and freed
        // one by one before it goes.
        while (av::util.av_fifo_read(AFilter->frame_queue, &frame, 1) >= 0)
            av::util.av_frame_free(&frame);
        av::util.av_fifo_freep2(&AFilter->frame_queue);
    }
    av::util.av_freep(&AFilter->displaymatrix);
    av::util.av_buffer_unref(&AFilter->hw_frames_ctx);
    av::util.av_channel_layout_uninit(&AFilter->ch_layout);
    av::util.av_freep(&AFilter->name);
    av::util.av_freep(&AFilter);
}

void FreeOutputFilter(TOutputFilter*& AFilter) {
    if (!AFilter) return;
    av::filter.avfilter_inout_free(&AFilter->out_tmp);
    av::util.av_channel_layout_uninit(&AFilter->ch_layout);
    av::util.av_freep(&AFilter->name);
    av::util.av_freep(&AFilter);
}

} // namespace

void FreeFilterGraph(TFilterGraph*& AGraph) {
    if (!AGraph) return;
    av::filter.avfilter_graph_free(&AGraph->graph);
    for (int i = 0; i < AGraph->nb_inputs; ++i) FreeInputFilter(AGraph->inputs[i]);
    av::util.av_freep(&AGraph->inputs);
    for (int i = 0; i < AGraph->nb_outputs; ++i) FreeOutputFilter(AGraph->outputs[i]);
    av::util.av_freep(&AGraph->outputs);
    av::util.av_freep(&AGraph->graph_desc);
    av::util.av_freep(&AGraph);
}

} // namespace vexmo
