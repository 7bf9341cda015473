// The muxing thread of an output file: it receives the packets of every stream through
// the file's thread queue, fixes timestamps the container would refuse, keeps the size
// limit and writes them.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegMux.h"
#include "options/ErrorText.h"
#include "options/LibraryLog.h"
#include "runtime/AVPtr.h"
#include "runtime/LogWorker.h"
#include "runtime/TextUtils.h"
#include "threads/ThreadLayer.h"
#include "threads/SyncQueue.h"
#include "threads/ThreadQueue.h"

namespace vexmo {

namespace {

// Set by HandOverToMuxThread when a stream ends or can no longer be sent; later packets of the
// stream are then dropped. It is separate from the value 1 that AddAttachmentStream stores.
constexpr int StreamMuxerFinished = 2;  // bit of TOutputStream::finished

// ACtx is the address of a record's class_ field, the form in which the library expects a log
// context; nullptr logs without one. The line end is added here, so callers leave it out.
void LogLibrary(const AVClass* const* ACtx, int ALevel, const std::string& AText) { LogText(const_cast<const AVClass**>(ACtx), ALevel, AText + "\n"); }

// Taking the smallest and the largest from the sum leaves the middle value: for 5, 9 and 7, 21 - 5
// - 9 = 7.
int64_t MiddleOf(int64_t A, int64_t B, int64_t C) {
    return A + B + C - std::min({A, B, C}) - std::max({A, B, C});
}

// dts after pts, or dts not increasing: both are repaired (or, with -xerror, refused).
int FixTimestamps(TMuxer& AMux, TOutputStream& AStream, AVPacket* APacket) {
    TBaseFFmpeg& engine = *AMux.engine;
    TMuxStream& ms = *MuxStreamOf(&AStream);
    const AVFormatContext* oc = AMux.fmt_ctx.get();
    // Such a container stores no timestamps, so there is nothing to repair.
    if (oc->oformat->flags & AVFMT_NOTIMESTAMPS) return 0;
    if (APacket->dts != AV_NOPTS_VALUE && APacket->pts != AV_NOPTS_VALUE && APacket->dts > APacket->pts) {
        LogLibrary(&AStream.class_, AV_LOG_WARNING,
                   FormatText("Invalid DTS: %" PRId64 " PTS: %" PRId64 " in output stream %d:%d, replacing by guess",
                              APacket->dts, APacket->pts, AStream.file_index, AStream.index));
        // The third candidate is the lowest dts that would still increase. With pts 100, dts 105
        // and 98 written last, the middle of 100, 105 and 99 is 100; with 102 written last, it is
        // 103. pts and dts become equal, so the packet passes the test above.
        APacket->pts = APacket->dts = MiddleOf(APacket->pts, APacket->dts, ms.last_written_dts + 1);
    }
    const AVMediaType type = AStream.st->codecpar->codec_type;
    // Data and other types are left as they are, and so is a packet without a dts or one with no
    // known predecessor.
    if ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_SUBTITLE) &&
        APacket->dts != AV_NOPTS_VALUE && ms.last_written_dts != AV_NOPTS_VALUE) {
        // The lowest dts accepted now. After 200 it is 201, or 200 itself when the container
        // allows equal timestamps.
        const int64_t max = ms.last_written_dts + !(oc->oformat->flags & AVFMT_TS_NONSTRICT);
        if (APacket->dts < max) {
            // Small steps back in audio and subtitles are logged quietly. With 201 required, an
            // audio dts of 199 is a debug message and 198 a warning; video warns at any distance.
            int level = max - APacket->dts > 2 || type == AVMEDIA_TYPE_VIDEO ? AV_LOG_WARNING : AV_LOG_DEBUG;
            if (engine.Fexit_on_error) level = AV_LOG_ERROR;
            const std::string head =
                FormatText("Non-monotonous DTS in output stream %d:%d; previous: %" PRId64 ", current: %" PRId64 "; ",
                           AStream.file_index, AStream.index, ms.last_written_dts, APacket->dts);
            if (engine.Fexit_on_error) {
                LogLibrary(&AStream.class_, level, head);
                return AVERROR(EINVAL);
            }
            LogLibrary(&AStream.class_, level,
                       head + FormatText("changing to %" PRId64 ". This may result in incorrect timestamps in the "
                                         "output file.",
                                         max));
            // Has to run before dts is overwritten, as it compares with the old value. With 201
            // required, dts 198 and pts 199 both become 201, while pts 205 stays. An unset pts is
            // the lowest possible number, so it fails the comparison and stays unset.
            if (APacket->pts >= APacket->dts) APacket->pts = std::max(APacket->pts, max);
            APacket->dts = max;
        }
    }
    return 0;
}

TOutputStream* StreamOfSyncIndex(TMuxer& AMux, int ASyncIndex) {
    for (int i = 0; i < AMux.nb_streams; ++i)
        if (AMux.streams[i]->sq_idx_mux == ASyncIndex) return AMux.streams[i];
    return nullptr;
}

// Streams of the packet sync queue leave it in an order that keeps them aligned; the
// others are written at once.  ASyncFinished tells that the stream's end came from the
// sync queue (it wants nothing more of the stream), not from writing.
int RunMuxSyncQueue(TMuxer& AMux, TOutputStream& AStream, AVPacket* APacket, bool& ASyncFinished) {
    ASyncFinished = false;
    TSyncQueue* sq = AMux.mux_sync_queue.get();
    // Without a sync queue the end of a stream needs no action here, and a null packet simply
    // returns 0.
    if (!sq || AStream.sq_idx_mux < 0) return APacket ? WritePacket(AMux, AStream, APacket) : 0;
    // A null item tells the queue that this stream has ended, which can release packets of other
    // streams held back for it.
    int ret = SyncQueueSend(sq, AStream.sq_idx_mux, APacket ? TSyncQueueItem(APacket) : TSyncQueueItem(nullptr));
    if (ret < 0) {
        // A refused packet is still ours and has to be emptied here.
        if (APacket) av::codec.av_packet_unref(APacket);
        ASyncFinished = ret == AVERROR_EOF;
        return ret;
    }
    // One packet sent can release several, also of other streams, so the queue is read until it
    // has nothing ready. AVERROR_EOF and EAGAIN both mean that and are no error.
    for (;;) {
        ret = SyncQueueReceive(sq, -1, TSyncQueueItem(AMux.mux_sync_packet.get()));
        if (ret == AVERROR_EOF || ret == AVERROR(EAGAIN)) return 0;
        if (ret < 0) return ret;
        TOutputStream* ost = StreamOfSyncIndex(AMux, ret);
        if (!ost) {
            av::codec.av_packet_unref(AMux.mux_sync_packet.get());
            return AVERROR_BUG;
        }
        ret = WritePacket(AMux, *ost, AMux.mux_sync_packet.get());
        // An AVERROR_EOF from the size limit leaves here with ASyncFinished still false, so
        // MuxThreadMain stops the whole file and not just one stream.
        if (ret < 0) return ret;
    }
}

int MuxThreadMain(TMuxer& AMux) {
    TWorkerThreadLogScope logScope;
    TThreadQueue* tq = AMux.thread_queue;
    int ret = 0;
    TPacketPtr pkt(av::codec.av_packet_alloc());
    if (!pkt) {
        ret = AVERROR(ENOMEM);
    } else {
        for (;;) {
            int stream_idx = -1;
            const int received = ThreadQueueReceive(tq, stream_idx, pkt.get());
            if (stream_idx < 0) {
                LogLibrary(&AMux.class_, AV_LOG_VERBOSE, "All streams finished");
                ret = 0;
                break;
            }
            TOutputStream& ost = *AMux.streams[stream_idx];
            bool sync_finished = false;
            ret = RunMuxSyncQueue(AMux, ost, received < 0 ? nullptr : pkt.get(), sync_finished);
            av::codec.av_packet_unref(pkt.get());
            if (sync_finished) {
                ThreadQueueReceiveFinish(tq, stream_idx);
            } else if (ret < 0) {
                LogLibrary(&AMux.class_, AV_LOG_ERROR,
                           ret == AVERROR_EOF ? std::string("Error muxing a packet")
                                              : "Error muxing a packet: " + ErrorText(ret));
                break;
            }
        }
    }
    for (int i = 0; i < AMux.nb_streams; ++i) ThreadQueueReceiveFinish(tq, i);
    LogLibrary(&AMux.class_, AV_LOG_VERBOSE, "Terminating muxer thread");
    return ret;
}

} // namespace

int WritePacket(TMuxer& AMux, TOutputStream& AStream, AVPacket* APacket) {
    TBaseFFmpeg& engine = *AMux.engine;
    TMuxStream& ms = *MuxStreamOf(&AStream);
    AVFormatContext* oc = AMux.fmt_ctx.get();
    const AVStream* st = AStream.st;

    const int64_t size = GetIoSize(oc->pb);
    std::atomic_ref<int64_t>(AMux.file_size_written).store(size);
    if (size >= AMux.file_size_limit) {
        av::codec.av_packet_unref(APacket);
        return AVERROR_EOF;
    }
    const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (video && AStream.vsync_method == VSYNC_DROP) APacket->pts = APacket->dts = AV_NOPTS_VALUE;
    if (video && AStream.frame_rate.num && AStream.is_cfr) {
        if (APacket->duration > 0)
            LogLibrary(&AStream.class_, AV_LOG_WARNING, "Overriding packet duration by frame rate, this should not happen");
        APacket->duration =
            av::util.av_rescale_q(1, AVRational{AStream.frame_rate.den, AStream.frame_rate.num}, APacket->time_base);
    }
    av::codec.av_packet_rescale_ts(APacket, APacket->time_base, st->time_base);
    APacket->time_base = st->time_base;

    int ret = FixTimestamps(AMux, AStream, APacket);
    if (ret < 0) {
        av::codec.av_packet_unref(APacket);
        return ret;
    }
    ms.last_written_dts = APacket->dts;
    AStream.data_size_mux += APacket->size;
    std::atomic_ref<int>(AStream.packets_written).fetch_add(1);
    APacket->stream_index = AStream.index;

    if (engine.Fdebug_ts) {
        const char* type = av::util.av_get_media_type_string(st->codecpar->codec_type);
        LogLibrary(nullptr, AV_LOG_INFO,
                   FormatText("muxer <- type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s duration:%s "
                              "duration_time:%s size:%d",
                              type ? type : "unknown", TimestampText(APacket->pts).c_str(),
                              TimestampTimeText(APacket->pts, st->time_base).c_str(),
                              TimestampText(APacket->dts).c_str(),
                              TimestampTimeText(APacket->dts, st->time_base).c_str(),
                              TimestampText(APacket->duration).c_str(),
                              TimestampTimeText(APacket->duration, st->time_base).c_str(), APacket->size));
    }

    engine.FLastWrite = av::util.av_gettime_relative();
    ret = av::format.av_interleaved_write_frame(oc, APacket);
    // The muxing thread reports a failure.
    if (ret < 0) av::codec.av_packet_unref(APacket);
    return ret;
}

// Brings the file from buffering to threaded writing: create the queue, settle the time bases,
// start the thread, then send the packets that waited. The stream time bases must be final by now,
// since they are copied here.
int MuxThreadStart(TMuxer& AMux) {
    TObjPoolPtr pool = ObjPoolAllocPackets();
    if (!pool) return AVERROR(ENOMEM);
    TThreadQueuePtr tq = ThreadQueueAlloc(AMux.fmt_ctx->nb_streams, AMux.thread_queue_size, std::move(pool),
                                          ThreadQueueMovePacket);
    if (!tq) return AVERROR(ENOMEM);
    // Writing a packet costs far less than waking the muxing thread for it: it takes half
    // a queue at a time (a packet waits at most 20 ms for the rest of its half), and a
    // sender blocked on a full queue goes on when half of it is free.
    ThreadQueueSetWakeBatch(tq.get(), std::max<size_t>(1, AMux.thread_queue_size / 2), std::chrono::milliseconds(20));

    // A stream that queued nothing before the header gets its packets in the muxer's own
    // time base from now on; the sync queue must compare its timestamps in that one too.
    // Done before the thread starts: the queue belongs to the muxing thread from then on.
    for (int i = 0; i < AMux.nb_streams; ++i) {
        TOutputStream& ost = *AMux.streams[i];
        // Packets already waiting were timed in the earlier mux_timebase, so a stream that has
        // some keeps it.
        if (av::util.av_fifo_can_read(MuxStreamOf(&ost)->muxing_queue.get())) continue;
        ost.mux_timebase = ost.st->time_base;
        if (AMux.mux_sync_queue && ost.sq_idx_mux >= 0)
            SyncQueueSetTb(AMux.mux_sync_queue.get(), ost.sq_idx_mux, ost.mux_timebase);
    }

    // Must be set before the thread exists, because MuxThreadMain reads it at once.
    AMux.thread_queue = tq.get();
    if (ThreadCreate(AMux.thread, [](void* AArg) { return MuxThreadMain(*static_cast<TMuxer*>(AArg)); }, &AMux) !=
        0) {
        // The local pointer still owns the queue and frees it on return. Clearing the field makes
        // a later MuxThreadStop do nothing.
        AMux.thread_queue = nullptr;
        return AVERROR(EAGAIN);
    }
    tq.release();  // owned by the record until MuxThreadStop

    // Sent after the thread has started: with nobody receiving, more waiting packets than the
    // queue holds would block here.
    for (int i = 0; i < AMux.nb_streams; ++i) {
        TOutputStream& ost = *AMux.streams[i];
        TMuxStream& ms = *MuxStreamOf(&ost);
        AVPacket* queued = nullptr;
        while (av::util.av_fifo_read(ms.muxing_queue.get(), &queued, 1) >= 0) {
            // Frees the packet structure at the end of each round. A null entry marks the end of
            // the stream, and HandOverToMuxThread treats it that way.
            const TPacketPtr held(queued);
            // Read before the packet is handed over, as sending moves its content away and leaves
            // it empty.
            if (held) ms.muxing_queue_data_size -= held->size;
            const int ret = HandOverToMuxThread(AMux, ost, held.get());
            // The thread is running at this point and keeps running until MuxThreadStop ends it.
            if (ret < 0) return ret;
        }
    }
    return 0;
}

// A null APacket ends the stream. The packet's content is used up in every case: moved into the
// queue, or dropped if the stream has already ended or the send fails.
int HandOverToMuxThread(TMuxer& AMux, TOutputStream& AStream, AVPacket* APacket) {
    int ret = 0;
    if (APacket && !(AStream.finished & StreamMuxerFinished)) {
        ret = ThreadQueueSend(AMux.thread_queue, AStream.index, APacket);
        if (ret >= 0) return 0;
    }
    if (APacket) av::codec.av_packet_unref(APacket);
    // Reached at the end of the stream and after a failed send alike, so a stream that failed once
    // takes no more packets.
    AStream.finished |= StreamMuxerFinished;
    ThreadQueueSendFinish(AMux.thread_queue, AStream.index);
    // AVERROR_EOF means the muxing side wants nothing more of this stream, which is a normal end
    // for the sender. Other errors are passed on.
    return ret == AVERROR_EOF ? 0 : ret;
}

int MuxThreadStop(TMuxer& AMux) {
    // Covers a thread that never started and a second call.
    if (!AMux.thread_queue) return 0;
    // Comes before the join: the thread leaves its loop once every stream has ended, and without
    // this the join could wait forever. Packets still queued are written first.
    for (int i = 0; i < AMux.nb_streams; ++i) ThreadQueueSendFinish(AMux.thread_queue, i);
    int result = 0;
    ThreadJoin(AMux.thread, &result);
    // Takes back the queue that MuxThreadStart released into the record. This has to wait for the
    // join, as the thread uses the queue to its very end.
    TThreadQueuePtr tq(AMux.thread_queue);
    AMux.thread_queue = nullptr;
    ThreadQueueFree(tq);
    return result;
}

} // namespace vexmo
