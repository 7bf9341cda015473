#include "engine/FFmpegTranscode.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/AudioPreview.h"
#include "engine/CustomFFmpeg.h"
#include "engine/EngineRun.h"
#include "engine/FFmpegDecode.h"
#include "engine/FFmpegDemuxThread.h"
#include "engine/FFmpegEncode.h"
#include "engine/FFmpegFilter.h"
#include "engine/FFmpegOutputInit.h"
#include "engine/FFmpegProgress.h"
#include "engine/RunCalls.h"
#include "options/CmdUtils.h"
#include "options/ErrorText.h"
#include "options/LibraryLog.h"
#include "options/MediaText.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"
#include "runtime/TextUtils.h"

namespace vexmo {

namespace {

// Gives a text even for an unknown codec, so the result can go straight into strcmp and a %s
// format.
const char* CodecName(AVCodecID AId) {
    const AVCodecDescriptor* desc = av::codec.avcodec_descriptor_get(AId);
    return desc ? desc->name : "?";
}

// A coder's name, "native" when it is its codec's name, "?" when unknown.
const char* CoderName(const AVCodec* ACodec) {
    if (!ACodec) return "?";
    return std::strcmp(ACodec->name, CodecName(ACodec->id)) == 0 ? "native" : ACodec->name;
}

bool IsTimestamp(int64_t AValue) { return AValue != AV_NOPTS_VALUE; }

TInputFile* InputFileOf(TCustomFFmpeg& E, const TInputStream* AIst) { return E.Finput_files[AIst->file_index]; }

// A return inside AFunc leaves only the current stream, not the walk; a caller that wants to stop
// must test a flag of its own, as TranscodeInit does with ret.
template <typename F>
void ForEachOutputStream(TCustomFFmpeg& E, F AFunc) {
    for (int i = 0; i < E.Fnb_output_files; ++i) {
        TOutputFile* of = E.Foutput_files[i];
        for (int j = 0; j < of->nb_streams; ++j) AFunc(of, of->streams[j]);
    }
}

// Every output waits for an input: a non-blocking one whose demuxing thread has queued
// nothing yet, or one whose next packet is not due at native rate.  Waits until a
// demuxing thread queues a packet or ends (when one is waited for), until the earliest
// due time or the next progress report, or until a stop, pause, step or call wakes the
// run.  Nothing to wait for when no input holds the outputs back.
void WaitForInputs(TCustomFFmpeg& E) {
    bool forPackets = false;
    int64_t due = 0;
    const auto dueBy = [&due](int64_t ATime) {
        if (ATime && (!due || ATime < due)) due = ATime;
    };
    for (int i = 0; i < E.Fnb_input_files; ++i) {
        const TInputFile* ifile = E.Finput_files[i];
        if (!ifile->eagain) continue;
        if (ifile->next_due)
            dueBy(ifile->next_due);
        else
            forPackets = true;
    }
    if (!forPackets && !due) return;
    // A demuxing thread may keep the run waiting for long: what the encoders were handed
    // is written first, as it would be without their threads.
    if (forPackets) SettleEncoders(E);
    dueBy(NextReportDue(E));
    TRunCalls::TDeadline deadline;
    if (due)
        deadline = std::chrono::steady_clock::now() +
                   std::chrono::microseconds(due - av::util.av_gettime_relative());
    E.FInputWaits.fetch_add(1);
    E.FRunCalls->ServeUntilWoken(forPackets, deadline);
}

// Gives every waiting input and output another try. Called when a packet has arrived, or after a
// short pause when all that could go on was waiting.
void ClearUnavailableMarks(TCustomFFmpeg& E) {
    for (int i = 0; i < E.Fnb_input_files; ++i) E.Finput_files[i]->eagain = 0;
    ForEachOutputStream(E, [](TOutputFile*, TOutputStream* ost) { ost->unavailable = 0; });
}

// The end of a stream for its muxer, sent once.
void EndMuxStream(TCustomFFmpeg& E, TOutputFile* AFile, TOutputStream* AOst) {
    if (!(AOst->finished & MUXER_FINISHED)) MuxerOutputPacket(E, *AFile, nullptr, *AOst, true);
}

bool GraphConfigured(const TFilterGraph* AGraph) { return AGraph && AGraph->graph; }

// Whether every audio and video input of AGraph knows its frame parameters.
bool GraphInputsKnowFormat(const TFilterGraph* AGraph) {
    for (int i = 0; i < AGraph->nb_inputs; ++i) {
        const TInputFilter* ifilter = AGraph->inputs[i];
        if (ifilter->format < 0 &&
            (ifilter->type_ == AVMEDIA_TYPE_AUDIO || ifilter->type_ == AVMEDIA_TYPE_VIDEO))
            return false;
    }
    return true;
}

// Programs of which no stream is used are not read at all.
void DiscardUnusedPrograms(TCustomFFmpeg& E) {
    for (int i = 0; i < E.Fnb_input_files; ++i) {
        TInputFile* ifile = E.Finput_files[i];
        for (unsigned j = 0; j < ifile->ctx->nb_programs; ++j) {
            AVProgram* p = ifile->ctx->programs[j];
            // A program is discarded until one used stream is found, so a program without streams
            // stays discarded. Stream indexes beyond the known streams have no record here and do
            // not count as use.
            AVDiscard discard = AVDISCARD_ALL;
            for (unsigned k = 0; k < p->nb_stream_indexes; ++k) {
                const unsigned index = p->stream_index[k];
                if (index < static_cast<unsigned>(ifile->nb_streams) && !ifile->streams[index]->discard) {
                    discard = AVDISCARD_DEFAULT;
                    break;
                }
            }
            p->discard = discard;
        }
    }
}

// Outputs are created (or emptied) only now that the run starts.
int OpenOutputs(TCustomFFmpeg& E) {
    for (int i = 0; i < E.Fnb_output_files; ++i) {
        const int ret = MuxerOpenOutput(E, *E.Foutput_files[i]);
        if (ret < 0) return ret;
    }
    return 0;
}

// Inputs that reached their end were drained by EndInput. This serves those that the loop left
// early, for example because the outputs had all ended or the engine was stopped.
void FlushDecoders(TCustomFFmpeg& E) {
    for (int i = 0; i < E.Fnb_input_files; ++i) {
        TInputFile* ifile = E.Finput_files[i];
        if (ifile->eof_reached) continue;
        for (int j = 0; j < ifile->nb_streams; ++j) HandleInputPacket(E, ifile->streams[j], nullptr, false);
    }
}

// The trailers of every output; the failure of the first that failed, empty when none did.
std::string WriteTrailers(TCustomFFmpeg& E) {
    std::string failure;
    for (int i = 0; i < E.Fnb_output_files; ++i) {
        const int ret = MuxerWriteTrailer(E, *E.Foutput_files[i], E.FInputFailure.empty());
        if (ret < 0) {
            if (E.Fexit_on_error) E.RaiseException("of_write_trailer() failed: " + ErrorText(ret), llFatal);
            if (failure.empty())
                failure = ErrorTextWithPrefix("Error writing output file " + std::string(E.Foutput_files[i]->url.get()), ret);
        }
    }
    return failure;
}

// Two separate tests: one flag objects to any single stream without packets, the other only when
// no stream of any output has written one.
void CheckEmptyOutputs(TCustomFFmpeg& E) {
    uint64_t total = 0;
    ForEachOutputStream(E, [&](TOutputFile*, TOutputStream* ost) {
        const int written = std::atomic_ref<int>(ost->packets_written).load();
        total += written;
        if (!written && (E.Fabort_on_flags & ABORT_ON_FLAG_EMPTY_OUTPUT_STREAM))
            E.RaiseAtLibraryLevel("Empty output", &ost->class_, AV_LOG_FATAL);
    });
    if (!total && (E.Fabort_on_flags & ABORT_ON_FLAG_EMPTY_OUTPUT))
        E.RaiseAtLibraryLevel("Empty output", nullptr, AV_LOG_FATAL);
}

// Keeps FLooping set only while the loop runs, also when it ends by an exception: a
// stop aborts blocking writes only while it is set.
class TLoopingScope {
public:
    explicit TLoopingScope(TCustomFFmpeg& E) : FEngine(E) { FEngine.FLooping = true; }
    ~TLoopingScope() { FEngine.FLooping = false; }
    TLoopingScope(const TLoopingScope&) = delete;
    TLoopingScope& operator=(const TLoopingScope&) = delete;

private:
    TCustomFFmpeg& FEngine;
};

// The first packet of a stream carries the stream's side data (display matrix aside).
void AddStreamSideData(TCustomFFmpeg& E, TInputStream* AIst, AVPacket* APacket) {
    const AVStream* st = AIst->st;
    for (int i = 0; i < st->nb_side_data; ++i) {
        const AVPacketSideData& src = st->side_data[i];
        if (src.type == AV_PKT_DATA_DISPLAYMATRIX) continue;
        // Side data that the packet already carries takes precedence over the stream's.
        if (av::codec.av_packet_get_side_data(APacket, src.type, nullptr)) continue;
        uint8_t* dst = av::codec.av_packet_new_side_data(APacket, src.type, src.size);
        if (!dst) E.RaiseException(ErrorText(AVERROR(ENOMEM)), llFatal);
        std::memcpy(dst, src.data, src.size);
    }
}

// Drains the decoders of a looped input; the demuxing thread learns the duration of
// each audio stream's last frame so that the next pass continues without a gap.
void FlushForLoop(TCustomFFmpeg& E, TInputFile* AFile) {
    for (int i = 0; i < AFile->nb_streams; ++i) {
        TInputStream* ist = AFile->streams[i];
        if (ist->processing_needed) {
            // Repeated until nothing more comes out, because the buffer flush below would throw
            // away frames still held by the decoder.
            while (HandleInputPacket(E, ist, nullptr, true) > 0) {
            }
        }
        if (!ist->decoding_needed) continue;
        if (ist->par->codec_type == AVMEDIA_TYPE_AUDIO && AFile->audio_duration_queue) {
            // The sample count is converted to the stream's time base: 1024 samples at 48000 Hz
            // become 1920 in a base of 1/90000.
            TAudioDurationMsg dur{i, av::util.av_rescale_q(ist->nb_samples, AVRational{1, ist->dec_ctx->sample_rate},
                                                           ist->st->time_base)};
            av::util.av_thread_message_queue_send(AFile->audio_duration_queue.get(), &dur, 0);
        }
        // A drained decoder accepts no further packets until it is flushed; without this the next
        // pass would decode nothing.
        av::codec.avcodec_flush_buffers(ist->dec_ctx.get());
    }
}

// End of an input (or a read error, which ends it as well).  0 while a stream still
// gives output, else AVERROR(EAGAIN) with the file marked at its end.
int EndInput(TCustomFFmpeg& E, TInputFile* AFile, int AError) {
    if (AError != AVERROR_EOF && E.FReadTimedOut.load()) {
        // An input that stopped giving data for the read timeout fails the task once its
        // outputs are closed: what it would have given is missing.
        if (E.FInputFailure.empty())
            E.FInputFailure =
                FormatText("%s: no data for %d ms, reading timed out", AFile->ctx->url, E.FReadTimeout.load());
    } else if (AError != AVERROR_EOF && !E.StoppedRead(AError)) {
        const std::string msg = std::string(AFile->ctx->url) + ": " + ErrorText(AError);
        if (E.Fexit_on_error) E.RaiseException(msg, llFatal);
        FFLogger().Log(&E, llError, msg);
    }
    for (int i = 0; i < AFile->nb_streams; ++i) {
        TInputStream* ist = AFile->streams[i];
        if (ist->processing_needed && HandleInputPacket(E, ist, nullptr, false) > 0) return 0;
        ForEachOutputStream(E, [&](TOutputFile* of, TOutputStream* ost) {
            if (ost->ist != ist) return;
            if (!ost->enc_ctx || ost->st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) EndMuxStream(E, of, ost);
        });
    }
    AFile->eof_reached = 1;
    return AVERROR(EAGAIN);
}

void LogPacketArrival(TCustomFFmpeg& E, TInputFile* AFile, TInputStream* AIst, const AVPacket* APacket) {
    const AVRational tb = AIst->st->time_base;
    const int64_t off = AFile->ts_offset;
    FFLogger().Log(&E, llInfo,
                   "demuxer+rurorerev -> ist_index:%d:%d type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s "
                   "pkt_dts_time:%s duration:%s duration_time:%s off:%s off_time:%s",
                   AFile->index, AIst->st->index, av::util.av_get_media_type_string(AIst->par->codec_type),
                   TimestampText(APacket->pts).c_str(), TimestampTimeText(APacket->pts, tb).c_str(),
                   TimestampText(APacket->dts).c_str(), TimestampTimeText(APacket->dts, tb).c_str(),
                   TimestampText(APacket->duration).c_str(), TimestampTimeText(APacket->duration, tb).c_str(),
                   TimestampText(off).c_str(), TimestampTimeText(off, AV_TIME_BASE_Q).c_str());
}

} // namespace

// ---- start of the run -----------------------------------------------------------------

int TranscodeInit(TCustomFFmpeg& E) {
    // ret carries the first failure through the steps and skips those that follow it, except for
    // the mapping log.
    int ret = 0;
    std::string error;
    for (int i = 0; i < E.Fnb_input_files && ret >= 0; ++i) {
        TInputFile* ifile = E.Finput_files[i];
        for (int j = 0; j < ifile->nb_streams && ret >= 0; ++j)
            ret = PrepareInputStream(E, ifile->streams[j], error);
    }
    if (ret >= 0) ret = OpenOutputs(E);
    if (ret >= 0) {
        ForEachOutputStream(E, [&](TOutputFile*, TOutputStream* ost) {
            if (ret < 0) return;
            const AVMediaType type = ost->st->codecpar->codec_type;
            // Encoded audio and video are left for the loop, where their filter graph gets
            // configured; the other streams do not depend on one.
            if (!ost->enc_ctx || (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO))
                ret = EnsureOutputStreamReady(E, ost, nullptr, false);
        });
    }
    if (ret >= 0) DiscardUnusedPrograms(E);
    LogStreamMapping(E);
    if (ret < 0) {
        // The text from the input stream comes first. The general text is logged only when no
        // error message was recorded before, so that one failure is not reported twice.
        if (!error.empty())
            E.DoErrLog(error, llError);
        else if (E.FLastErrMsg.empty())
            FFLogger().Log(&E, llError, ErrorText(ret));
        return ret;
    }
    return 0;
}

// Lists the inputs of complex graphs first, then the output streams by the first case that fits:
// attachment, output of a complex graph, or stream fed from one input stream. An output that fits
// none gets no line. The text is collected and logged in one call, which keeps the lines together.
void LogStreamMapping(TCustomFFmpeg& E) {
    std::string text = "Stream mapping:\n";
    const bool manyGraphs = E.Fnb_filtergraphs > 1;
    for (int i = 0; i < E.Fnb_input_files; ++i) {
        TInputFile* ifile = E.Finput_files[i];
        for (int j = 0; j < ifile->nb_streams; ++j) {
            TInputStream* ist = ifile->streams[j];
            for (int k = 0; k < ist->nb_filters; ++k) {
                TInputFilter* ifilter = ist->filters[k];
                // Inputs of a simple graph are skipped because the output's own line below already
                // names both ends.
                if (IsSimpleGraph(ifilter->graph)) continue;
                text += FormatText("  Stream #%d:%d (%s) -> %s", ist->file_index, ist->st->index,
                                   ist->avdec ? ist->avdec->name : "?", ifilter->name.get() ? ifilter->name.get() : "?");
                if (manyGraphs) text += FormatText(" (graph %d)", ifilter->graph->index);
                text += "\n";
            }
        }
    }
    ForEachOutputStream(E, [&](TOutputFile*, TOutputStream* ost) {
        const AVMediaType type = ost->st->codecpar->codec_type;
        if (ost->attachment_filename) {
            text += FormatText("  File %s -> Stream #%d:%d\n", ost->attachment_filename.get(), ost->file_index, ost->index);
            return;
        }
        if (ost->filter && !IsSimpleGraph(ost->filter->graph)) {
            text += FormatText("  %s", ost->filter->name.get() ? ost->filter->name.get() : "?");
            if (manyGraphs) text += FormatText(" (graph %d)", ost->filter->graph->index);
            text += FormatText(" -> Stream #%d:%d (%s) (%s)\n", ost->file_index, ost->index,
                               ost->enc_ctx && ost->enc_ctx->codec ? ost->enc_ctx->codec->name : "?",
                               MediaTypeName(type).c_str());
            return;
        }
        if (!ost->ist) return;
        text += FormatText("  Stream #%d:%d -> #%d:%d", ost->ist->file_index, ost->ist->st->index, ost->file_index,
                           ost->index);
        if (ost->enc_ctx) {
            const AVCodec* enc = ost->enc_ctx->codec;
            // An h264 stream read by the decoder of the same name and written by libx264 appears
            // as "(h264 (native) -> h264 (libx264))".
            text += FormatText(" (%s (%s) -> %s (%s))", CodecName(ost->ist->st->codecpar->codec_id),
                               CoderName(ost->ist->avdec), enc ? CodecName(enc->id) : "?", CoderName(enc));
        } else {
            text += " (copy)";
        }
        text += FormatText(" (%s)\n", MediaTypeName(type).c_str());
    });
    LogText(nullptr, AV_LOG_INFO, text);
}

// ---- the loop ---------------------------------------------------------------------------

namespace {

// The outputs of a run that a failure ended: each keeps what was written, with its trailer.
void CloseOutputsAfterFailure(TCustomFFmpeg& E) {
    for (int i = 0; i < E.Fnb_output_files; ++i) MuxerCloseAfterFailure(E, *E.Foutput_files[i]);
}

void RunLoop(TCustomFFmpeg& E, int64_t ATimerStart) {
    TLoopingScope looping(E);
    while (!E.FBroken) {
        // Paused: wait for a resume, a step or a stop, making the calls of other
        // threads meanwhile (they may be waiting for a paused run).  What was handed
        // to the encoders is written first, as it would have been without them.
        if (!E.FSuspender.IsSignalled()) SettleEncoders(E);
        E.FRunCalls->ServeWhile([&E] { return !E.FSuspender.IsSignalled() && !E.FBroken; });
        if (E.FBroken) break;
        const int64_t curTime = av::util.av_gettime_relative();
        E.NoteInputPositions();
        if (!AnyOutputActive(E)) {
            LogText(nullptr, AV_LOG_VERBOSE, "No more output streams to write to, finishing.\n");
            break;
        }
        const int ret = RunOneStep(E);
        if (ret == AVERROR_EOF) break;  // nothing left to read: every output has ended
        if (ret < 0) {
            FFLogger().Log(&E, llError, "Error while filtering: " + ErrorText(ret));
            break;
        }
        CollectEncodedPackets(E);
        ReportProgress(E, false, ATimerStart, curTime);
    }
}

} // namespace

void Transcode(TCustomFFmpeg& E) {
    const int64_t timerStart = av::util.av_gettime_relative();
    for (int i = 0; i < E.Fnb_input_files; ++i) {
        TInputFile* ifile = E.Finput_files[i];
        for (int j = 0; j < ifile->nb_streams; ++j) ifile->streams[j]->start = timerStart;
    }
    // A failure that ends the run (an encoder of a second output that cannot open) still
    // closes the outputs already begun with their trailers.
    try {
        RunLoop(E, timerStart);
        FlushDecoders(E);
        FlushEncoders(E);
    } catch (...) {
        CloseOutputsAfterFailure(E);
        throw;
    }
    const std::string trailerFailure = WriteTrailers(E);
    ReportProgress(E, true, timerStart, av::util.av_gettime_relative());
    CheckEmptyOutputs(E);
    E.FFinished = trailerFailure.empty() && E.FInputFailure.empty() && !E.FBroken;
    E.AudioPreview().Wake();
    if (!trailerFailure.empty()) E.RaiseException(trailerFailure, llFatal);
    if (!E.FInputFailure.empty()) E.RaiseException(E.FInputFailure, llFatal);
}

// Any nonzero value of finished counts as ended here, whereas EndMuxStream and OutputAcceptsPacket
// look at the muxer's bit alone.
bool AnyOutputActive(TCustomFFmpeg& E) {
    bool active = false;
    ForEachOutputStream(E, [&](TOutputFile*, TOutputStream* ost) {
        if (!ost->finished) active = true;
    });
    return active;
}

// Serving the stream with the smallest position keeps the outputs in step: of positions 2000000
// and 1500000 the second is next. Null means either that no stream is left or that the chosen one
// must wait, even if another could go on; RunOneStep tells the two apart by the unavailable marks.
TOutputStream* PickNextOutput(TCustomFFmpeg& E) {
    int64_t minPosition = INT64_MAX;
    TOutputStream* best = nullptr;
    for (int i = 0; i < E.Fnb_output_files; ++i) {
        TOutputFile* of = E.Foutput_files[i];
        for (int j = 0; j < of->nb_streams; ++j) {
            TOutputStream* ost = of->streams[j];
            int64_t position;
            if (ost->filter && IsTimestamp(ost->last_filter_pts)) {
                position = ost->last_filter_pts;
            } else {
                // A stream that has no time yet ranks before all that have one.
                position = IsTimestamp(ost->last_mux_dts) ? ost->last_mux_dts : INT64_MIN;
                if (!IsTimestamp(ost->last_mux_dts))
                    LogFmt(&ost->class_, AV_LOG_DEBUG,
                           "cur_dts is invalid [init:%d i_done:%d finish:%d] (this is harmless if it occurs once "
                           "at the start per stream)\n",
                           ost->initialized, ost->inputs_done, ost->finished);
            }
            // A stream that is not initialized goes ahead of every position, so that it gets the
            // data it needs to start. Once its inputs are done there is nothing to wait for, and
            // it takes part in the ordinary comparison.
            if (!ost->initialized && !ost->inputs_done) return ost->unavailable ? nullptr : ost;
            if (!ost->finished && position < minPosition) {
                minPosition = position;
                best = ost;
            }
        }
    }
    return best && best->unavailable ? nullptr : best;
}

int RunOneStep(TCustomFFmpeg& E) {
    TOutputStream* ost = PickNextOutput(E);
    if (!ost) {
        bool anyUnavailable = false;
        ForEachOutputStream(E, [&](TOutputFile*, TOutputStream* o) {
            if (o->unavailable) anyUnavailable = true;
        });
        if (anyUnavailable) {
            WaitForInputs(E);
            ClearUnavailableMarks(E);
            return 0;
        }
        FFLogger().Log(&E, llVerbose, "No more inputs to read from, finishing.");
        return AVERROR_EOF;
    }

    TInputStream* ist = nullptr;
    TFilterGraph* graph = ost->filter ? ost->filter->graph : nullptr;
    if (graph && !GraphConfigured(graph) && GraphInputsKnowFormat(graph)) {
        const int ret = ConfigureFilterGraph(E, graph);
        if (ret < 0) {
            FFLogger().Log(&E, llError, "Error reinitializing filters!");
            return ret;
        }
    }
    if (GraphConfigured(graph)) {
        if (ost->filter->type_ == AVMEDIA_TYPE_AUDIO) EnsureOutputStreamReady(E, ost, nullptr, true);
        const int ret = RequestFromGraph(E, graph, ist);
        if (ret < 0) return ret;
        if (!ist) return 0;
    } else if (graph) {
        for (int i = 0; i < graph->nb_inputs; ++i) {
            TInputStream* candidate = graph->inputs[i]->ist;
            if (!candidate->got_output && !InputFileOf(E, candidate)->eof_reached) {
                ist = candidate;
                break;
            }
        }
        if (!ist) {
            ost->inputs_done = 1;
            return 0;
        }
    } else {
        ist = ost->ist;
        if (!ist) E.RaiseException("An output stream has neither an input stream nor a filter", llFatal);
    }

    const int ret = ReadAndProcessInput(E, ist->file_index);
    if (ret == AVERROR(EAGAIN)) {
        if (InputFileOf(E, ist)->eagain) ost->unavailable = 1;
        return 0;
    }
    if (ret < 0) return ret == AVERROR_EOF ? 0 : ret;
    return DrainFilterOutputs(E, false);
}

// On return AIst names the stream to read next. Null together with 0 means that there is nothing
// to read for this graph in this step.
int RequestFromGraph(TCustomFFmpeg& E, TFilterGraph* AGraph, TInputStream*& AIst) {
    AIst = nullptr;
    int ret = av::filter.avfilter_graph_request_oldest(AGraph->graph.get());
    if (ret >= 0) return DrainFilterOutputs(E, false);
    if (ret == AVERROR_EOF) {
        // The frames still waiting in the sinks are taken out before the outputs are finished.
        ret = DrainFilterOutputs(E, true);
        for (int i = 0; i < AGraph->nb_outputs; ++i) FinishOutputStream(E, AGraph->outputs[i]->ost);
        return ret;
    }
    if (ret != AVERROR(EAGAIN)) return ret;

    // The graph lacks input, and the source with the most failed requests needs it most: with
    // counts of 0, 3 and 1 the second is read. A source without failed requests is not chosen, nor
    // is one whose file is waiting or at its end.
    unsigned mostFailed = 0;
    for (int i = 0; i < AGraph->nb_inputs; ++i) {
        TInputFilter* ifilter = AGraph->inputs[i];
        TInputStream* ist = ifilter->ist;
        const TInputFile* ifile = InputFileOf(E, ist);
        if (ifile->eagain || ifile->eof_reached) continue;
        const unsigned failed = av::filter.av_buffersrc_get_nb_failed_requests(ifilter->filter);
        if (failed > mostFailed) {
            mostFailed = failed;
            AIst = ist;
        }
    }
    if (!AIst) {
        // Every output of the graph is held up by the same inputs, so all are marked rather than
        // only the one being served.
        for (int i = 0; i < AGraph->nb_outputs; ++i) AGraph->outputs[i]->ost->unavailable = 1;
    }
    return 0;
}

int ReadAndProcessInput(TCustomFFmpeg& E, int AFileIndex) {
    TInputFile* ifile = E.Finput_files[AFileIndex];
    // The read time-out is measured from this moment, so it must be set before the call below,
    // which can block.
    E.FLastRead = av::util.av_gettime_relative();
    TPacketPtr pkt;
    const int ret = InputFileGetPacket(E, *ifile, pkt);
    if (ret == AVERROR(EAGAIN)) {
        ifile->eagain = 1;
        return ret;
    }
    // The input starts over. Its decoders are drained and reset before packets of the next pass
    // reach them, and the caller simply tries again.
    if (ret == 1) {
        FlushForLoop(E, ifile);
        return AVERROR(EAGAIN);
    }
    if (ret < 0) return EndInput(E, ifile, ret);
    if (!pkt) E.RaiseException("The demuxer delivered no packet", llFatal);

    // New data may unblock any output, not only the one that asked for it, so all marks go.
    ClearUnavailableMarks(E);
    // A demuxer can deliver packets of streams that have no record here; they are dropped before
    // the array is indexed.
    if (pkt->stream_index < 0 || pkt->stream_index >= ifile->nb_streams) return 0;
    TInputStream* ist = ifile->streams[pkt->stream_index];
    // Counted before the discard test, so the totals include packets that are not used.
    ist->data_size += pkt->size;
    ist->nb_packets++;
    if (ist->discard) return 0;
    if (ist->nb_packets == 1) AddStreamSideData(E, ist, pkt.get());
    // Has to come before the heartbeat and the decoding, which both receive the corrected times.
    CorrectTimestampDiscontinuity(E, ifile, ist, pkt.get());
    if (E.Fdebug_ts) LogPacketArrival(E, ifile, ist, pkt.get());
    Sub2VideoHeartbeat(E, ifile, pkt->pts, ist->st->time_base);
    HandleInputPacket(E, ist, pkt.get(), false);
    return 0;
}

// Keeps the times of an input continuous. ts_offset_discont, in microseconds and shared by all
// streams of the file, sums up the jumps removed so far and is first added to every packet. A
// further jump then shows as the distance between the packet's dts and next_dts, the time expected
// for its stream. Only audio and video packets that have a dts are examined; the others just
// receive the offset.
void CorrectTimestampDiscontinuity(TCustomFFmpeg& E, TInputFile* AFile, TInputStream* AIst, AVPacket* APacket) {
    const AVRational tb = AIst->st->time_base;
    const int64_t offset = av::util.av_rescale_q(AFile->ts_offset_discont, AV_TIME_BASE_Q, tb);
    if (IsTimestamp(APacket->dts)) APacket->dts += offset;
    if (IsTimestamp(APacket->pts)) APacket->pts += offset;

    const AVMediaType type = AIst->par->codec_type;
    if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || !IsTimestamp(APacket->dts)) return;

    const auto toMicro = [&](int64_t ts) {
        // The pass-through flag lets INT64_MIN and INT64_MAX, and so AV_NOPTS_VALUE, survive the
        // conversion unscaled.
        return av::util.av_rescale_q_rnd(ts, tb, AV_TIME_BASE_Q,
                                         static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    };
    const auto shift = [&](int64_t delta) {
        const int64_t d = av::util.av_rescale_q(delta, AV_TIME_BASE_Q, tb);
        APacket->dts -= d;
        if (IsTimestamp(APacket->pts)) APacket->pts -= d;
    };
    int64_t pktDts = toMicro(APacket->dts);
    const AVInputFormat* fmt = AFile->ctx->iformat;
    const bool discont = fmt->flags & AVFMT_TS_DISCONT;
    bool correct = !E.Fcopy_ts;
    const int wrapBits = AIst->st->pts_wrap_bits;
    // With Fcopy_ts jumps are kept, except when the counter wrapped: adding one full wrap must
    // bring the dts more than ten times closer to the expected time. A 33-bit counter at 90000 per
    // second wraps after about 95443.7 s, so a packet at 0.1 s where 95443.8 s is expected
    // qualifies.
    if (!correct && discont && wrapBits < 60 && IsTimestamp(AIst->next_dts)) {
        const int64_t wrapped = toMicro(APacket->dts + (int64_t(1) << wrapBits));
        if (std::llabs(wrapped - AIst->next_dts) * 10 < std::llabs(pktDts - AIst->next_dts)) correct = true;
    }

    const int64_t deltaThreshold = static_cast<int64_t>(E.Fdts_delta_threshold * AV_TIME_BASE);
    if (IsTimestamp(AIst->next_dts) && correct) {
        const int64_t delta = pktDts - AIst->next_dts;
        if (discont) {
            // The second test also catches a short step back: more than 0.1 s behind the stream's
            // latest time counts as a jump even below the threshold.
            if (std::llabs(delta) > deltaThreshold || pktDts + AV_TIME_BASE / 10 < std::max(AIst->pts, AIst->dts)) {
                // If 60000000 is expected and the packet has 5000000, delta is -55000000; the
                // offset grows by 55000000 and the packet moves to 60000000.
                AFile->ts_offset_discont -= delta;
                FFLogger().Log(&E, llDebug,
                               "timestamp discontinuity for stream #%d:%d (id=%d, type=%s): %" PRId64
                               ", new offset= %" PRId64,
                               AIst->file_index, AIst->st->index, AIst->st->id, av::util.av_get_media_type_string(type),
                               delta, AFile->ts_offset_discont);
                // The offset was added to this packet before the jump was known, so the packet is
                // moved separately; later ones get the new offset at the top.
                shift(delta);
            }
        } else {
            // The format does not announce jumps, so a time far from the expected one is taken as
            // invalid and removed, and the offset stays as it is. Both dts and pts are measured
            // against next_dts, each on its own.
            const int64_t errorThreshold = static_cast<int64_t>(E.Fdts_error_threshold * AV_TIME_BASE);
            if (std::llabs(delta) > errorThreshold) {
                FFLogger().Log(&E, llWarning, "DTS %" PRId64 ", next:%" PRId64 " st:%d invalid dropping", APacket->dts,
                               AIst->next_dts, APacket->stream_index);
                APacket->dts = AV_NOPTS_VALUE;
            }
            if (IsTimestamp(APacket->pts)) {
                const int64_t pktPts = toMicro(APacket->pts);
                if (std::llabs(pktPts - AIst->next_dts) > errorThreshold) {
                    FFLogger().Log(&E, llWarning, "PTS %" PRId64 ", next:%" PRId64 " invalid dropping st:%d",
                                   APacket->pts, AIst->next_dts, APacket->stream_index);
                    APacket->pts = AV_NOPTS_VALUE;
                }
            }
        }
    } else if (!IsTimestamp(AIst->next_dts) && correct && discont && IsTimestamp(AFile->last_ts)) {
        // The stream has no expected time yet, so its packet is compared with the last one of the
        // file, whichever stream that came from. A stream that first appears after a jump thus
        // joins the others.
        const int64_t delta = pktDts - AFile->last_ts;
        if (std::llabs(delta) > deltaThreshold) {
            AFile->ts_offset_discont -= delta;
            FFLogger().Log(&E, llDebug, "Inter stream timestamp discontinuity %" PRId64 ", new offset= %" PRId64, delta,
                           AFile->ts_offset_discont);
            shift(delta);
        }
    }
    // The packet may have been shifted or lost its dts above. Without a dts, last_ts is cleared
    // too, and the comparison between streams is skipped until a packet sets it again.
    if (IsTimestamp(APacket->dts)) pktDts = toMicro(APacket->dts);
    AFile->last_ts = IsTimestamp(APacket->dts) ? pktDts : AV_NOPTS_VALUE;
}

// ---- stream copy ------------------------------------------------------------------------

bool OutputAcceptsPacket(TCustomFFmpeg& E, TInputStream* AIst, TOutputStream* AOst) {
    const TOutputFile* of = E.Foutput_files[AOst->file_index];
    if (AOst->ist != AIst) return false;
    if (AOst->finished & MUXER_FINISHED) return false;
    // Uses the input stream's running position instead of a packet's pts, so packets without a pts
    // are judged as well.
    if (IsTimestamp(of->start_time) && AIst->pts < of->start_time) return false;
    return true;
}

// Passes a packet on without decoding it: checks the start and the time limits, makes a new
// reference, converts its times to the muxer's base relative to the output's start and hands it
// over. A null packet ends the stream. APacket itself is not changed and stays with the caller.
void DoStreamcopy(TCustomFFmpeg& E, TInputStream* AIst, TOutputStream* AOst, const AVPacket* APacket) {
    TOutputFile* of = E.Foutput_files[AOst->file_index];
    const TInputFile* ifile = InputFileOf(E, AIst);
    const int64_t startTime = IsTimestamp(of->start_time) ? of->start_time : 0;
    const int64_t ostStart = av::util.av_rescale_q(startTime, AV_TIME_BASE_Q, AOst->mux_timebase);
    if (!APacket) {
        EndMuxStream(E, of, AOst);
        return;
    }
    const AVRational istTb = AIst->st->time_base;
    // These tests apply only until the first packet has gone out. A copy normally begins at a key
    // frame, as pictures before it could not be decoded, and a later packet with a pts below
    // ts_copy_start is no longer held back.
    if (!AOst->streamcopy_started) {
        if (!(APacket->flags & AV_PKT_FLAG_KEY) && !AOst->copy_initial_nonkeyframes) return;
        if (!AOst->copy_prior_start) {
            const bool before =
                IsTimestamp(APacket->pts)
                    ? APacket->pts < av::util.av_rescale_q(AOst->ts_copy_start, AV_TIME_BASE_Q, istTb)
                    : AIst->pts < AOst->ts_copy_start;
            if (before) return;
        }
    }
    // The limit counts from the output's start: a start of 5000000 and a recording time of
    // 10000000 end the copy at 15000000.
    if (of->recording_time != INT64_MAX && AIst->pts >= of->recording_time + startTime) {
        FinishOutputStream(E, AOst);
        EndMuxStream(E, of, AOst);
        return;
    }
    if (ifile->recording_time != INT64_MAX) {
        int64_t inputStart = 0;
        if (E.Fcopy_ts) {
            // With -copyts the packets keep the input's own times; -start_at_zero has
            // already moved them to start at zero.
            if (IsTimestamp(ifile->start_time)) inputStart += ifile->start_time;
            if (!E.Fstart_at_zero && IsTimestamp(ifile->start_time_effective))
                inputStart += ifile->start_time_effective;
        }
        if (AIst->pts >= ifile->recording_time + inputStart) {
            FinishOutputStream(E, AOst);
            EndMuxStream(E, of, AOst);
            return;
        }
    }

    TPacketPtr opkt(av::codec.av_packet_alloc());
    // The new reference shares the payload but has its own times, so the changes below do not
    // reach the other outputs that copy the same packet.
    if (!opkt || av::codec.av_packet_ref(opkt.get(), APacket) < 0) E.RaiseException("av_packet_ref() failed", llFatal);
    opkt->time_base = AOst->mux_timebase;
    // A missing pts stays missing. A pts of 180000 in 1/90000 becomes 2000 in 1/1000, and with an
    // output start of 1 s the result is 1000.
    if (IsTimestamp(APacket->pts)) opkt->pts = av::util.av_rescale_q(APacket->pts, istTb, opkt->time_base) - ostStart;
    if (!IsTimestamp(APacket->dts)) {
        // Without a dts of its own the packet takes the stream's running dts, which is in
        // microseconds.
        opkt->dts = av::util.av_rescale_q(AIst->dts, AV_TIME_BASE_Q, opkt->time_base);
    } else if (AIst->par->codec_type == AVMEDIA_TYPE_AUDIO && AIst->par->sample_rate > 0) {
        int duration = av::codec.av_get_audio_frame_duration2(AIst->par.get(), APacket->size);
        // The duration cannot be derived from the size for every codec; 0 then falls back to the
        // codec's fixed frame size.
        if (!duration) duration = AIst->par->frame_size;
        // Rescaling through the sample rate carries the exact position from packet to packet.
        // Frames of 1024 samples at 48000 Hz last 21.33 ms, which a base of 1/1000 can only show
        // as steps of 21 or 22; rounding each alone would make the times drift or jitter.
        opkt->dts = av::util.av_rescale_delta(istTb, APacket->dts, AVRational{1, AIst->par->sample_rate}, duration,
                                              &AIst->filter_in_rescale_delta_last, opkt->time_base);
        // Audio keeps presentation order equal to decoding order.
        opkt->pts = opkt->dts - ostStart;
    } else {
        opkt->dts = av::util.av_rescale_q(APacket->dts, istTb, opkt->time_base);
    }
    // Must stay behind the branches: the audio branch derives pts from the dts that still includes
    // the start, and would otherwise subtract it twice.
    opkt->dts -= ostStart;
    opkt->duration = av::util.av_rescale_q(APacket->duration, istTb, opkt->time_base);

    const int ret = FixSubDurationHeartbeat(E, AOst, opkt.get());
    if (ret < 0)
        E.RaiseExceptionFmt(llFatal, "Subtitle heartbeat logic failed in %s! (%s)", "do_streamcopy()",
                            ErrorText(ret).c_str());
    MuxerOutputPacket(E, *of, opkt.get(), *AOst, false);
    // From here on the start tests above are skipped for this output.
    AOst->streamcopy_started = 1;
    if (AOst->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) PauseAfterStep(E);
}

// Single stepping: when FStep is 1, resetting the event makes the next WaitFor in Transcode block,
// so the run halts after one video packet. A stopped engine is left alone, as it should end and
// not wait.
void PauseAfterStep(TCustomFFmpeg& E) {
    if (E.FStep.load() != 1 || E.FBroken) return;
    E.FPauseTime = av::util.av_gettime_relative();
    E.FSuspender.ResetEvent();
}

} // namespace vexmo
