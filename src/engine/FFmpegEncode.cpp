#include "engine/FFmpegEncode.h"

#include "engine/CustomFFmpeg.h"
#include "engine/EngineRun.h"
#include "engine/FFmpegFilter.h"
#include "engine/FFmpegOutputInit.h"
#include "options/CmdUtils.h"
#include "options/ErrorText.h"
#include "options/LibraryLog.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"
#include "runtime/TextUtils.h"

namespace vexmo {

namespace {

// A filter input that has seen no frame takes the parameters of its stream.
int TakeStreamParameters(TInputFilter* AFilter) {
    // The format copied here can itself be negative when the stream's format is unknown, which is
    // why FlushEncoders tests it again afterwards.
    const AVCodecParameters* par = AFilter->ist->par.get();
    AFilter->format = par->format;
    AFilter->width = par->width;
    AFilter->height = par->height;
    AFilter->sample_aspect_ratio = par->sample_aspect_ratio;
    AFilter->sample_rate = par->sample_rate;
    return av::util.av_channel_layout_copy(&AFilter->ch_layout, &par->ch_layout);
}

// The encoder takes the pictures' aspect ratio; a change waits for the frames it is
// encoding, which keep the one they were handed over with.
void TakeSampleAspectRatio(TOutputStream* AOst, AVRational ARatio) {
    AVRational& current = AOst->enc_ctx->sample_aspect_ratio;
    if (current.num == ARatio.num && current.den == ARatio.den) return;
    if (AOst->encoder_worker) AOst->encoder_worker->WaitIdle();
    current = ARatio;
}

bool GraphConfigured(const TOutputStream* AOst) { return AOst->filter && AOst->filter->graph->graph; }

// Frames of one configured graph output, to its encoder.
void DrainStream(TCustomFFmpeg& E, TOutputFile* AFile, TOutputStream* AOst, bool AFlush) {
    AVFilterContext* sink = AOst->filter->filter;
    if (AOst->filter->type_ == AVMEDIA_TYPE_AUDIO) EnsureOutputStreamReady(E, AOst, nullptr, true);
    TFramePtr frame(av::util.av_frame_alloc());
    if (!frame) E.RaiseException(ErrorText(AVERROR(ENOMEM)), llFatal);
    for (;;) {
        const int ret = av::filter.av_buffersink_get_frame_flags(sink, frame.get(), AV_BUFFERSINK_FLAG_NO_REQUEST);
        if (ret < 0) {
            if (ret == AVERROR_EOF && AFlush && AOst->filter->type_ == AVMEDIA_TYPE_VIDEO)
                DoVideoOut(E, AFile, AOst, nullptr);
            else if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
                FFLogger().Log(&E, llWarning, "Error in av_buffersink_get_frame_flags(): " + ErrorText(ret));
            return;
        }
        if (AOst->finished) {
            av::util.av_frame_unref(frame.get());
            continue;
        }
        if (frame->pts != AV_NOPTS_VALUE) {
            const AVRational tb = av::filter.av_buffersink_get_time_base(sink);
            AOst->last_filter_pts = av::util.av_rescale_q(frame->pts, tb, AV_TIME_BASE_Q);
            frame->time_base = tb;
            if (E.Fdebug_ts)
                FFLogger().Log(&E, llInfo, "filter_raw . pts:%s pts_time:%s time_base:%d/%d",
                               TimestampText(frame->pts).c_str(), TimestampTimeText(frame->pts, tb).c_str(), tb.num,
                               tb.den);
        }
        switch (av::filter.av_buffersink_get_type(sink)) {
        case AVMEDIA_TYPE_VIDEO:
            if (!AOst->frame_aspect_ratio.num) TakeSampleAspectRatio(AOst, frame->sample_aspect_ratio);
            DoVideoOut(E, AFile, AOst, frame.get());
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (!(AOst->enc_ctx->codec->capabilities & AV_CODEC_CAP_PARAM_CHANGE) &&
                AOst->enc_ctx->ch_layout.nb_channels != frame->ch_layout.nb_channels) {
                FFLogger().Log(&E, llError,
                               "Audio filter graph output is not normalized and encoder does not support "
                               "parameter changes");
                av::util.av_frame_unref(frame.get());
                return;
            }
            OutputAudioFrame(E, AFile, AOst, frame.get());
            break;
        default: E.RaiseException("Never occur", llFatal);
        }
        av::util.av_frame_unref(frame.get());
    }
}

} // namespace

int DrainFilterOutputs(TCustomFFmpeg& E, bool AFlush) {
    for (int i = 0; i < E.Fnb_output_files; ++i) {
        TOutputFile* of = E.Foutput_files[i];
        for (int j = 0; j < of->nb_streams; ++j)
            if (GraphConfigured(of->streams[j])) DrainStream(E, of, of->streams[j], AFlush);
    }
    return 0;
}

void FinishOutputStream(TCustomFFmpeg& E, TOutputStream* AOst) {
    AOst->finished |= ENCODER_FINISHED;
    if (AOst->sq_idx_encode >= 0) EndEncodeSyncQueueStream(E, E.Foutput_files[AOst->file_index], AOst);
}

bool RecordingTimeReached(TCustomFFmpeg& E, TOutputStream* AOst, int64_t ATs, AVRational ATimeBase) {
    const TOutputFile* of = E.Foutput_files[AOst->file_index];
    // Reaching the limit exactly already ends the stream. With a recording time of 5000000 (5 s)
    // and a 1/25 time base, timestamp 124 passes and 125 does not.
    if (of->recording_time != INT64_MAX &&
        av::util.av_compare_ts(ATs, ATimeBase, of->recording_time, AV_TIME_BASE_Q) >= 0) {
        FinishOutputStream(E, AOst);
        return false;
    }
    return true;
}

void FlushEncoders(TCustomFFmpeg& E) {
    // Every queue input has to end before the first encoder is flushed. While another stream could
    // still hold the queue back, QueueFrameForEncode might return 0, and the loop below accepts
    // nothing but AVERROR_EOF.
    for (int i = 0; i < E.Fnb_output_files; ++i) {
        TOutputFile* of = E.Foutput_files[i];
        for (int j = 0; j < of->nb_streams; ++j)
            if (of->streams[j]->sq_idx_encode >= 0) EndEncodeSyncQueueStream(E, of, of->streams[j]);
    }
    for (int i = 0; i < E.Fnb_output_files; ++i) {
        TOutputFile* of = E.Foutput_files[i];
        for (int j = 0; j < of->nb_streams; ++j) {
            TOutputStream* ost = of->streams[j];
            if (!ost->enc_ctx) continue;
            if (!ost->initialized) {
                LogText(&ost->class_, AV_LOG_WARNING, "Finishing stream without any data written to it.\n");
                // No frame reached this graph, so it is configured from stream parameters alone.
                // If an input's format stays unknown, the stream is skipped and its encoder is
                // left unopened.
                if (ost->filter && !ost->filter->graph->graph) {
                    TFilterGraph* graph = ost->filter->graph;
                    bool formatsKnown = true;
                    for (int k = 0; k < graph->nb_inputs; ++k) {
                        TInputFilter* ifilter = graph->inputs[k];
                        if (ifilter->format >= 0) continue;
                        if (TakeStreamParameters(ifilter) < 0)
                            E.RaiseAtLibraryLevel("Error copying paramerets from input stream", &ost->class_, AV_LOG_ERROR);
                        if (ifilter->format < 0) formatsKnown = false;
                    }
                    if (!formatsKnown) continue;
                    if (ConfigureFilterGraph(E, graph) < 0)
                        E.RaiseAtLibraryLevel("Error configuring filter graph", &ost->class_, AV_LOG_ERROR);
                    MuxerOutputPacket(E, *of, nullptr, *ost, true);
                }
                EnsureOutputStreamReady(E, ost, nullptr, true);
            }
            const AVMediaType type = ost->enc_ctx->codec_type;
            if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) continue;
            const int ret = QueueFrameForEncode(E, of, ost, nullptr);
            if (ret != AVERROR_EOF)
                E.RaiseExceptionFmt(llFatal, "%s encoding failed", type == AVMEDIA_TYPE_AUDIO ? "audio" : "video");
        }
    }
}

} // namespace vexmo
