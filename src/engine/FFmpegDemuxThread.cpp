// The demuxing thread of an input and the conversion thread's side of its packet queue.
#include "engine/FFmpegDemuxThread.h"

#include <cmath>
#include <cstring>
#include <atomic>
#include <memory>

#include "engine/BaseFFmpeg.h"
#include "engine/EngineRun.h"
#include "options/ErrorText.h"
#include "options/LibraryLog.h"
#include "runtime/AVPtr.h"
#include "runtime/LogWorker.h"
#include "runtime/TextUtils.h"

namespace vexmo {

namespace {

// Pause of 10 ms before another read when the input has nothing ready, so that the loop doesn't
// spin.
constexpr int ReadRetryDelayUs = 10000;

// The queue calls this for messages still inside it when it is flushed or freed. Loop markers
// carry a null packet, which av_packet_free accepts.
void FreeQueuedMessage(void* AMessage) {
    auto* msg = static_cast<TDemuxMessage*>(AMessage);
    av::codec.av_packet_free(&msg->pkt);
}

// The result is both the capacity of audio_duration_queue and the number of messages RewindInput
// waits for, so it has to match the number of streams that report a duration on each pass.
int CountDecodedAudioStreams(const TInputFile& AFile) {
    int count = 0;
    for (int i = 0; i < AFile.nb_streams; ++i) {
        const TInputStream* ist = AFile.streams[i];
        if (ist->decoding_needed && ist->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++count;
    }
    return count;
}

// An input with an I/O context counts as live when it can't seek. One without, such as a capture
// device, counts as live unless it is lavfi, which generates its data on demand.
bool InputIsLive(const TInputFile& AFile) {
    const AVFormatContext* ic = AFile.ctx.get();
    if (ic->pb) return !(ic->pb->seekable & AVIO_SEEKABLE_NORMAL);
    return std::strcmp(ic->iformat->name, "lavfi") != 0;
}

// A log line of the demuxing thread, at a library level.
void LogLine(TDemuxer& AD, TLogLevel ALevel, const std::string& AText) { FFLogger().Log(AD.engine, ALevel, AText); }

void ReportNewStream(TDemuxer& AD, const AVPacket* APacket) {
    const int index = APacket->stream_index;
    // nb_streams_reported is a high-water mark, which keeps the warning from repeating for every
    // packet. After a report for stream 3 it is 4, and packets of streams 0 to 3 pass without a
    // message.
    if (index < AD.nb_streams_reported) return;
    const AVStream* st = AD.ctx->streams[index];
    const char* type = av::util.av_get_media_type_string(st->codecpar->codec_type);
    LogLine(AD, llWarning,
            FormatText("New %s stream %d:%d at pos:%" PRId64 " and DTS:%ss", type ? type : "unknown", AD.index,
                       index, APacket->pos, TimestampTimeText(APacket->dts, st->time_base).c_str()));
    AD.nb_streams_reported = index + 1;
}

// Raises the loop duration to this stream's length if that is longer. The length is the pts span
// plus the last frame: pts 0 to 47104 and a 1024-tick frame give 48128. Because the pts already
// include earlier passes, a second pass spans 0 to 95232 and gives 96256, so the result is the
// total of all passes and not of one.
void UpdateLoopDuration(TDemuxer& AD, const TInputStream& AIst, int64_t ALast) {
    // The span is added only if the sum fits in 64 bits. A stream with no pts, or just one
    // distinct value, contributes ALast alone.
    int64_t last = ALast;
    if (AIst.max_pts > AIst.min_pts && AIst.max_pts - AIst.min_pts < INT64_MAX - last)
        last += AIst.max_pts - AIst.min_pts;
    // The stored value may be in another stream's time base, so the comparison has to take both
    // bases into account.
    if (!AD.loop_duration ||
        av::util.av_compare_ts(AD.loop_duration, AD.loop_duration_tb, last, AIst.st->time_base) < 0) {
        AD.loop_duration = last;
        AD.loop_duration_tb = AIst.st->time_base;
    }
}

// One frame of a stream whose audio durations nobody reports: at the forced input rate,
// else at the average frame rate, else one tick.
int64_t LastFrameDuration(const TInputStream& AIst) {
    const AVRational rate = AIst.framerate.num ? AIst.framerate : AIst.st->avg_frame_rate;
    if (!rate.num || !rate.den) return 1;
    // The inverted rate is the duration of one frame: at 25/1 with a time base of 1/90000 this
    // gives 3600 ticks.
    return av::util.av_rescale_q(1, AVRational{rate.den, rate.num}, AIst.st->time_base);
}

// Queues AMsg for the conversion thread, which is woken when it waits for its inputs.
int QueueMessage(TDemuxer& AD, TDemuxMessage& AMsg, int AFlags) {
    const int ret = av::util.av_thread_message_queue_send(AD.packet_queue.get(), &AMsg, AFlags);
    if (ret >= 0) AD.engine->InputQueued();
    return ret;
}

int SendMessage(TDemuxer& AD, TDemuxMessage& AMsg) {
    int flags = AD.nonblocking_send ? AV_THREAD_MESSAGE_NONBLOCK : 0;
    int ret = QueueMessage(AD, AMsg, flags);
    if (ret == AVERROR(EAGAIN)) {
        AD.nonblocking_send = 0;
        ret = QueueMessage(AD, AMsg, 0);
        LogLine(AD, llWarning,
                FormatText("Thread message queue blocking; consider raising the thread_queue_size option "
                           "(current value: %d)",
                           AD.thread_queue_size));
    }
    return ret;
}

int DemuxLoop(TDemuxer& AD, AVPacket* APacket) {
    TBaseFFmpeg& engine = *AD.engine;
    TInputFile& f = AD;
    for (;;) {
        engine.FLastRead = av::util.av_gettime_relative();
        int ret = av::format.av_read_frame(f.ctx.get(), APacket);
        if (ret == AVERROR(EAGAIN)) {
            // A device demuxer that reads without blocking has nothing yet and no
            // descriptor to wait on: the delay bounds how often it is asked again.  Such
            // a read does not look at the interrupt, so a stop is checked here.
            if (AD.stopping.load()) return AVERROR_EOF;
            av::util.av_usleep(ReadRetryDelayUs);
            continue;
        }
        if (ret < 0) {
            // A stop ends the read: the input neither loops nor failed.  The read time-out
            // ends it too; the conversion thread reports that once, naming the input.
            if (engine.StoppedRead(ret) || (ret == AVERROR_EXIT && engine.FReadTimedOut.load())) {
                LogLine(AD, llVerbose, FormatText("Reading of input file %d ended", f.index));
                return ret;
            }
            if (AD.loops_left) {
                TDemuxMessage marker{nullptr, 1, -1};
                ret = QueueMessage(AD, marker, 0);
                if (ret >= 0) ret = RewindInput(AD);
                if (ret >= 0) continue;
            }
            if (ret == AVERROR_EOF)
                LogLine(AD, llVerbose, FormatText("EOF in input file %d", f.index));
            else
                LogLine(AD, llError, FormatText("Error demuxing input file %d: %s", f.index, ErrorText(ret).c_str()));
            return ret;
        }
        if (engine.Fdo_pkt_dump)
            av::format.av_pkt_dump_log2(nullptr, AV_LOG_INFO, APacket, engine.Fdo_hex_dump,
                                        f.ctx->streams[APacket->stream_index]);
        if (APacket->stream_index >= f.nb_streams) {
            ReportNewStream(AD, APacket);
            av::codec.av_packet_unref(APacket);
            continue;
        }
        if (APacket->flags & AV_PKT_FLAG_CORRUPT) {
            const bool fatal = engine.Fexit_on_error != 0;
            LogLine(AD, fatal ? llFatal : llWarning,
                    FormatText("%s: corrupt input packet in stream %d", f.ctx->url, APacket->stream_index));
            if (fatal) {
                av::codec.av_packet_unref(APacket);
                return AVERROR_INVALIDDATA;
            }
        }
        TDemuxMessage msg{nullptr, 0, FixPacketTimestamps(AD, APacket)};
        msg.pkt = av::codec.av_packet_alloc();
        if (!msg.pkt) {
            av::codec.av_packet_unref(APacket);
            return AVERROR(ENOMEM);
        }
        av::codec.av_packet_move_ref(msg.pkt, APacket);
        ret = SendMessage(AD, msg);
        if (ret < 0) {
            if (ret != AVERROR_EOF)
                LogLine(AD, llError, FormatText("Unable to send packet to main thread: %s", ErrorText(ret).c_str()));
            av::codec.av_packet_free(&msg.pkt);
            return ret;
        }
    }
}

int DemuxThreadMain(TDemuxer& AD) {
    TWorkerThreadLogScope logScope;
    TPacketPtr pkt(av::codec.av_packet_alloc());
    const int ret = pkt ? DemuxLoop(AD, pkt.get()) : AVERROR(ENOMEM);
    av::util.av_thread_message_queue_set_err_recv(AD.packet_queue.get(), ret);
    AD.engine->InputQueued();
    LogLine(AD, llVerbose, FormatText("Terminating demuxer thread %d", AD.index));
    return 0;
}

// Whether every stream that reading at native rate follows is due: 0 when they are, else
// the time (the library's relative clock) at which the ones ahead of the wall clock are.
int64_t NativeRateGate(TBaseFFmpeg& AEngine, TInputFile& AFile) {
    int64_t file_start = 0;
    if (AEngine.Fcopy_ts) {
        if (AFile.start_time_effective != AV_NOPTS_VALUE && !AEngine.Fstart_at_zero)
            file_start += AFile.start_time_effective;
        if (AFile.start_time != AV_NOPTS_VALUE) file_start += AFile.start_time;
    }
    const float scale = std::atomic_ref<int>(AFile.rate_emu).load() ? 1.0f : AFile.readrate;
    int64_t due = 0;
    for (int i = 0; i < AFile.nb_streams; ++i) {
        TInputStream* ist = AFile.streams[i];
        if (!ist->nb_packets || (ist->decoding_needed && !ist->got_output)) continue;
        const int64_t offset = std::max(ist->first_dts == AV_NOPTS_VALUE ? 0 : ist->first_dts, file_start);
        const int64_t pts = ist->dts;  // microseconds
        if (AFile.last_pts == AV_NOPTS_VALUE) AFile.last_pts = pts;
        const int64_t now = std::llround((av::util.av_gettime_relative() - ist->start) * static_cast<double>(scale)) + offset;
        if (pts > now)
            due = std::max(due, ist->start + static_cast<int64_t>(std::ceil((pts - offset) / static_cast<double>(scale))));
    }
    return due;
}

void NoteFirstTimestamp(TInputFile& AFile) {
    // Takes the first stream in index order that has a dts, not the earliest dts, and stops as
    // soon as last_pts is set.
    for (int i = 0; i < AFile.nb_streams && AFile.last_pts == AV_NOPTS_VALUE; ++i) {
        const int64_t dts = AFile.streams[i]->dts;
        if (dts != AV_NOPTS_VALUE) AFile.last_pts = dts;  // microseconds
    }
}

} // namespace

int FixPacketTimestamps(TDemuxer& AD, AVPacket* APacket) {
    TBaseFFmpeg& engine = *AD.engine;
    TInputFile& f = AD;
    TInputStream* ist = f.streams[APacket->stream_index];
    AVStream* st = ist->st;
    const AVRational tb = st->time_base;

    if (engine.Fdebug_ts) {
        const char* type = av::util.av_get_media_type_string(st->codecpar->codec_type);
        LogLine(AD, llInfo,
                FormatText("demuxer -> ist_index:%d:%d type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s "
                           "pkt_dts_time:%s duration:%s duration_time:%s",
                           f.index, APacket->stream_index, type ? type : "unknown",
                           TimestampText(APacket->pts).c_str(), TimestampTimeText(APacket->pts, tb).c_str(),
                           TimestampText(APacket->dts).c_str(), TimestampTimeText(APacket->dts, tb).c_str(),
                           TimestampText(APacket->duration).c_str(),
                           TimestampTimeText(APacket->duration, tb).c_str()));
    }

    const int bits = st->pts_wrap_bits;
    // Undoes a wrap just before the start of the input. With 33 bits and a start of 900000, wrap
    // is 8589934592 and half 4294967296; a dts of 8589934000 exceeds 4295867296 and becomes -592.
    if (!ist->wrap_correction_done && f.start_time_effective != AV_NOPTS_VALUE && bits < 64) {
        const int64_t stime = av::util.av_rescale_q(f.start_time_effective, AV_TIME_BASE_Q, tb);
        const int64_t wrap = static_cast<int64_t>(1ULL << bits);
        const int64_t half = static_cast<int64_t>(1ULL << (bits - 1));
        // Assumed done unless a timestamp is corrected below. The check thus stays active through
        // a run of wrapped packets and ends with the first packet that needs no change.
        ist->wrap_correction_done = 1;
        // Skips the correction if the sum isn't larger than the start. For 63 bits the shifted
        // value becomes negative as int64_t, so the test fails.
        if (stime + wrap > stime) {
            for (int64_t* ts : {&APacket->dts, &APacket->pts}) {
                if (*ts != AV_NOPTS_VALUE && *ts > stime + half) {
                    *ts -= wrap;
                    ist->wrap_correction_done = 0;
                }
            }
        }
    }

    // The loop duration is added after scaling because it was measured on pts that were already
    // scaled. With an offset of -200, a scale of 1.5 and a loop of 5000, a timestamp of 1000
    // becomes 800, then 1200, then 6200.
    const int64_t offset = av::util.av_rescale_q(f.ts_offset, AV_TIME_BASE_Q, tb);
    const int64_t loop = av::util.av_rescale_q(AD.loop_duration, AD.loop_duration_tb, tb);
    for (int64_t* ts : {&APacket->dts, &APacket->pts}) {
        if (*ts == AV_NOPTS_VALUE) continue;
        *ts += offset;
        *ts = static_cast<int64_t>(std::nearbyint(static_cast<double>(*ts) * ist->ts_scale));
        *ts += loop;
    }
    // Tracked after all corrections, since UpdateLoopDuration needs the span on the output
    // timeline.
    if (APacket->pts != AV_NOPTS_VALUE) {
        ist->max_pts = std::max(ist->max_pts, APacket->pts);
        ist->min_pts = std::min(ist->min_pts, APacket->pts);
    }

    // The parser state belongs to the packet just read and changes with the next read, so the
    // value is taken now and travels with the packet in its message.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        if (const AVCodecParserContext* parser = av::format.av_stream_get_parser(st)) return parser->repeat_pict;
    return -1;
}

int RewindInput(TDemuxer& AD) {
    TInputFile& f = AD;
    AD.engine->FLastRead = av::util.av_gettime_relative();
    // Stream index -1 makes the seek use the container's global time units, in which start_time is
    // given. The limits allow any position up to the start, but none after it.
    int ret = av::format.avformat_seek_file(f.ctx.get(), -1, INT64_MIN, f.ctx->start_time, f.ctx->start_time, 0);
    if (ret < 0) return ret;
    // With decoded audio, only those streams determine the loop duration, and this waits for one
    // message from each. DemuxThreadStop ends the wait through the queue's receive error, which is
    // returned here.
    if (f.audio_duration_queue_size > 0) {
        for (int i = 0; i < f.audio_duration_queue_size; ++i) {
            TAudioDurationMsg msg{};
            ret = av::util.av_thread_message_queue_recv(f.audio_duration_queue.get(), &msg, 0);
            if (ret < 0) return ret;
            UpdateLoopDuration(AD, *f.streams[msg.stream_idx], msg.duration);
        }
    } else {
        for (int i = 0; i < f.nb_streams; ++i) UpdateLoopDuration(AD, *f.streams[i], LastFrameDuration(*f.streams[i]));
    }
    if (AD.loops_left > 0) --AD.loops_left;
    return 0;
}

int DemuxThreadStart(TDemuxer& AD) {
    TBaseFFmpeg& engine = *AD.engine;
    TInputFile& f = AD;
    AD.stopping = false;
    if (AD.thread_queue_size < 1) AD.thread_queue_size = engine.Fnb_input_files > 1 ? 8 : 1;
    if (engine.Fnb_input_files > 1) AD.nonblocking_send = InputIsLive(f);

    int ret = av::util.av_thread_message_queue_alloc(InOut(AD.packet_queue), AD.thread_queue_size, sizeof(TDemuxMessage));
    if (ret < 0) return ret;
    av::util.av_thread_message_queue_set_free_func(AD.packet_queue.get(), FreeQueuedMessage);

    if (AD.loops_left) {
        const int audio = CountDecodedAudioStreams(f);
        if (audio > 0) {
            ret = av::util.av_thread_message_queue_alloc(InOut(f.audio_duration_queue), audio, sizeof(TAudioDurationMsg));
            if (ret < 0) {
                AD.packet_queue.reset();
                return ret;
            }
            f.audio_duration_queue_size = audio;
        }
    }

    if (ThreadCreate(AD.thread, [](void* AArg) { return DemuxThreadMain(*static_cast<TDemuxer*>(AArg)); }, &AD) != 0) {
        FFLogger().Log(&engine, llError,
                       "pthread_create failed. Try to increase `ulimit -v` or decrease `ulimit -s`.");
        AD.packet_queue.reset();
        f.audio_duration_queue.reset();
        f.audio_duration_queue_size = 0;
        return -1;
    }
    return 0;
}

void DemuxThreadStop(TDemuxer& AD) {
    if (!AD.packet_queue) return;
    // A thread blocked on a full queue or waiting for audio durations wakes and ends.
    AD.stopping = true;
    av::util.av_thread_message_queue_set_err_send(AD.packet_queue.get(), AVERROR_EOF);
    if (AD.audio_duration_queue) av::util.av_thread_message_queue_set_err_recv(AD.audio_duration_queue.get(), AVERROR_EOF);
    TDemuxMessage msg{};
    while (av::util.av_thread_message_queue_recv(AD.packet_queue.get(), &msg, AV_THREAD_MESSAGE_NONBLOCK) >= 0)
        av::codec.av_packet_free(&msg.pkt);
    ThreadJoin(AD.thread);
    AD.packet_queue.reset();
    AD.audio_duration_queue.reset();
    AD.audio_duration_queue_size = 0;
}

// The destructor body runs before the members are destroyed, so the thread has ended before
// anything it reads goes away.
TDemuxer::~TDemuxer() { DemuxThreadStop(*this); }

void InputFileClose(TInputFile*& AFile) {
    if (!AFile) return;
    // Resetting the slot destroys the record that AFile points to, so the pointer is cleared right
    // after and must not be used in between.
    DemuxerOf(AFile)->engine->Finput_files.Reset(AFile->index);
    AFile = nullptr;
}

int InputFileGetPacket(TBaseFFmpeg& AEngine, TInputFile& AFile, TPacketPtr& APacket) {
    TDemuxer& d = *DemuxerOf(&AFile);
    if (!d.packet_queue) {
        const int ret = DemuxThreadStart(d);
        if (ret < 0) return ret;
    }
    AFile.next_due = 0;
    if (AFile.readrate || std::atomic_ref<int>(AFile.rate_emu).load()) {
        AFile.next_due = NativeRateGate(AEngine, AFile);
        if (AFile.next_due) return AVERROR(EAGAIN);
    } else if (AFile.last_pts == AV_NOPTS_VALUE) {
        NoteFirstTimestamp(AFile);
    }
    TDemuxMessage msg{};
    const int ret = av::util.av_thread_message_queue_recv(d.packet_queue.get(), &msg,
                                                          d.nonblocking_send ? AV_THREAD_MESSAGE_NONBLOCK : 0);
    if (ret < 0) return ret;
    if (msg.loop_marker) return 1;
    AFile.streams[msg.pkt->stream_index]->last_pkt_repeat_pict = msg.repeat_pict;
    APacket.reset(msg.pkt);
    return 0;
}

} // namespace vexmo
