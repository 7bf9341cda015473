/*
 * Holds back packets or frames of several streams so that none runs ahead of the slowest limiting
 * stream. Sending moves the content into a pooled object, appends it to the stream's FIFO and
 * raises the stream's head, the latest end timestamp seen. Receiving lets an item out once its end
 * is not past the queue head, the smallest head among limiting streams. When a limiting stream
 * finishes, its head also bounds the others. Streams are added first and need a valid time base
 * before their first item; no lock is taken here.
 */
#include "threads/SyncQueue.h"

#include <algorithm>
#include <new>

#include "runtime/Assert.h"

namespace vexmo {

namespace {

// Entry points given a stream index check it here, and the helpers below then index without a
// check. SyncQueueReceive has its own test because it also accepts -1.
TSyncQueueStream& StreamOf(TSyncQueue* ASq, unsigned AStreamIdx) {
    VX_ASSERT_MSG(AStreamIdx < ASq->nb_streams, "Sync queue stream index out of range");
    return ASq->streams[AStreamIdx];
}

int64_t FrameDuration(const AVFrame* AFrame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    return AFrame->duration;
#else
    return AFrame->pkt_duration;
#endif
}

// The end timestamp of a held item: its pts plus its duration; none without pts.
int64_t ItemEnd(const TSyncQueue* ASq, const void* AObj) {
    if (ASq->type_ == SYNC_QUEUE_FRAMES) {
        const auto* frame = static_cast<const AVFrame*>(AObj);
        // The end counts, not the start: pts 2048 with duration 1024 gives 3072.
        return frame->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : frame->pts + FrameDuration(frame);
    }
    const auto* pkt = static_cast<const AVPacket*>(AObj);
    return pkt->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : pkt->pts + pkt->duration;
}

// Exactly one pointer may be set, and it has to match the queue's type, because the result is
// untyped and later cast by that type alone.
void* ContentOf(const TSyncQueue* ASq, TSyncQueueItem AItem) {
    if (ASq->type_ == SYNC_QUEUE_FRAMES) {
        VX_ASSERT_MSG(AItem.frame && !AItem.packet, "A frame sync queue carries frames");
        return AItem.frame;
    }
    VX_ASSERT_MSG(AItem.packet && !AItem.frame, "A packet sync queue carries packets");
    return AItem.packet;
}

// Hands over the references without copying media data and leaves the source blank but allocated,
// so the source can go back to its pool or owner.
void MoveContent(const TSyncQueue* ASq, void* ADst, void* ASrc) {
    if (ASq->type_ == SYNC_QUEUE_FRAMES)
        av::util.av_frame_move_ref(static_cast<AVFrame*>(ADst), static_cast<AVFrame*>(ASrc));
    else
        av::codec.av_packet_move_ref(static_cast<AVPacket*>(ADst), static_cast<AVPacket*>(ASrc));
}

// Compares the heads of two streams across their time bases.
int CompareHeads(const TSyncQueueStream& A, const TSyncQueueStream& B) {
    return av::util.av_compare_ts(A.head_ts, A.tb, B.head_ts, B.tb);
}

void FinishStream(TSyncQueue* ASq, unsigned AStreamIdx) {
    TSyncQueueStream& st = ASq->streams[AStreamIdx];
    st.finished = 1;
    // Only a limiting stream that has a head can bound the others. Among several finished ones the
    // smallest head is kept.
    if (st.limiting && st.head_ts != AV_NOPTS_VALUE) {
        if (ASq->head_finished_stream < 0 || CompareHeads(st, ASq->streams[ASq->head_finished_stream]) < 0)
            ASq->head_finished_stream = static_cast<int>(AStreamIdx);
        // Streams already past the end of the shortest finished stream get nothing more.
        const TSyncQueueStream& head = ASq->streams[ASq->head_finished_stream];
        // If the shortest stream ended at 2 s, a stream already at 2.5 s finishes now, while one
        // at 1.5 s goes on until UpdateStreamHead sees it reach 2 s.
        for (TSyncQueueStream& other : ASq->streams)
            if (&other != &head && other.head_ts != AV_NOPTS_VALUE && CompareHeads(head, other) <= 0)
                other.finished = 1;
    }
    ASq->finished = std::all_of(ASq->streams.begin(), ASq->streams.end(),
                                [](const TSyncQueueStream& s) { return s.finished != 0; });
}

// The queue head is the limiting stream with the smallest head; it is known once every
// limiting stream has a head.  Lower indices win among equal heads.
void UpdateQueueHead(TSyncQueue* ASq) {
    if (ASq->head_stream < 0) {
        int first = -1;
        for (unsigned i = 0; i < ASq->nb_streams; ++i) {
            const TSyncQueueStream& st = ASq->streams[i];
            if (!st.limiting) continue;
            // The missing head could turn out to be the smallest, so no leader is chosen yet.
            if (st.head_ts == AV_NOPTS_VALUE) return;
            if (first < 0) first = static_cast<int>(i);
        }
        // Start from a limiting stream: a stream that is not limiting never leads.
        if (first < 0) return;
        ASq->head_stream = first;
    }
    for (unsigned i = 0; i < ASq->nb_streams; ++i) {
        const TSyncQueueStream& st = ASq->streams[i];
        // The strict comparison leaves the current leader in place on a tie.
        if (st.limiting && st.head_ts != AV_NOPTS_VALUE && CompareHeads(st, ASq->streams[ASq->head_stream]) < 0)
            ASq->head_stream = static_cast<int>(i);
    }
}

void UpdateStreamHead(TSyncQueue* ASq, unsigned AStreamIdx, int64_t ATs) {
    TSyncQueueStream& st = ASq->streams[AStreamIdx];
    // Heads only rise. An item that ends earlier than a previous one, or has no timestamp, leaves
    // the head as it is.
    if (ATs == AV_NOPTS_VALUE || (st.head_ts != AV_NOPTS_VALUE && st.head_ts >= ATs)) return;
    st.head_ts = ATs;
    if (ASq->head_finished_stream >= 0 && CompareHeads(ASq->streams[ASq->head_finished_stream], st) <= 0)
        FinishStream(ASq, AStreamIdx);
    // As heads never fall, the minimum can change only when the leader itself moves or none is
    // chosen yet, so other streams need no new search.
    if (st.limiting && (ASq->head_stream < 0 || ASq->head_stream == static_cast<int>(AStreamIdx)))
        UpdateQueueHead(ASq);
}

int ReceiveForStream(TSyncQueue* ASq, unsigned AStreamIdx, void* ADst) {
    TSyncQueueStream& st = ASq->streams[AStreamIdx];
    void* obj = nullptr;
    // Only peeks, because the item has to stay in place when it may not leave yet.
    if (av::util.av_fifo_peek(st.fifo.get(), &obj, 1, 0) >= 0) {
        const int64_t ts = ItemEnd(ASq, obj);
        // An item without timestamp cannot be compared, so it leaves as soon as it is at the
        // front.
        bool release = ts == AV_NOPTS_VALUE;
        if (!release && ASq->head_stream >= 0) {
            const TSyncQueueStream& head = ASq->streams[ASq->head_stream];
            // With the queue head at 40 ms, an item ending at 33 ms leaves and one ending at 66 ms
            // waits.
            release = av::util.av_compare_ts(ts, st.tb, head.head_ts, head.tb) <= 0;
        } else if (!release) {
            // Without any limiting stream no head ever exists: nothing is to be aligned,
            // and holding would keep every item until the end and then drop it.
            release = std::none_of(ASq->streams.begin(), ASq->streams.end(),
                                   [](const TSyncQueueStream& s) { return s.limiting != 0; });
        }
        if (release) {
            // Removing the entry drops only the pointer; obj still refers to the object, whose
            // emptied shell then returns to the pool.
            av::util.av_fifo_drain2(st.fifo.get(), 1);
            MoveContent(ASq, ADst, obj);
            ObjPoolRelease(ASq->pool.get(), obj);
            return 0;
        }
    }
    const bool drained = av::util.av_fifo_can_read(st.fifo.get()) == 0;
    // Once all streams are finished, an item still beyond the queue head can never leave, so the
    // end is reported although the FIFO is not empty.
    return ASq->finished || (st.finished && drained) ? AVERROR_EOF : AVERROR(EAGAIN);
}

// One receiving pass: the stream index of the delivered item or a negative result.
int ReceiveStep(TSyncQueue* ASq, int AStreamIdx, void* ADst) {
    if (AStreamIdx >= 0) {
        const int ret = ReceiveForStream(ASq, AStreamIdx, ADst);
        // ReceiveForStream reports success as 0, which is translated to the stream index here.
        return ret == 0 ? AStreamIdx : ret;
    }
    unsigned nb_eof = 0;
    // Streams are tried from index 0, so the lowest index with a releasable item is served first.
    for (unsigned i = 0; i < ASq->nb_streams; ++i) {
        const int ret = ReceiveForStream(ASq, i, ADst);
        if (ret == 0) return static_cast<int>(i);
        if (ret == AVERROR_EOF)
            ++nb_eof;
        else if (ret != AVERROR(EAGAIN))
            return ret;
    }
    return nb_eof == ASq->nb_streams ? AVERROR_EOF : AVERROR(EAGAIN);
}

// Keeps buffering bounded when some stream stops delivering: once the chosen stream (for
// -1 the most advanced one) holds more than buf_size_us, the other streams get a fake
// head just past its oldest held item, so that item can leave.  True when it acted.
bool OverflowHeartbeat(TSyncQueue* ASq, int AStreamIdx) {
    if (AStreamIdx < 0) {
        for (unsigned i = 0; i < ASq->nb_streams; ++i) {
            const TSyncQueueStream& st = ASq->streams[i];
            if (st.head_ts != AV_NOPTS_VALUE &&
                (AStreamIdx < 0 || CompareHeads(st, ASq->streams[AStreamIdx]) > 0))
                AStreamIdx = static_cast<int>(i);
        }
        if (AStreamIdx < 0) return false;
    }
    const TSyncQueueStream& st = ASq->streams[AStreamIdx];
    int64_t tail = AV_NOPTS_VALUE;
    const size_t held = av::util.av_fifo_can_read(st.fifo.get());
    // Finds the first held item with a timestamp; those without one set no limit.
    for (size_t k = 0; k < held && tail == AV_NOPTS_VALUE; ++k) {
        void* obj = nullptr;
        av::util.av_fifo_peek(st.fifo.get(), &obj, 1, k);
        tail = ItemEnd(ASq, obj);
    }
    // Acts only when the span from that item's end to the stream's head reaches the buffer limit.
    // With a time base of 1/1000, head 500 and tail 300, the span is 200000 microseconds, enough
    // for a limit of 100000.
    if (tail == AV_NOPTS_VALUE || st.head_ts == AV_NOPTS_VALUE || tail >= st.head_ts ||
        av::util.av_rescale_q(st.head_ts - tail, st.tb, AVRational{1, AV_TIME_BASE}) < ASq->buf_size_us)
        return false;

    // One tick past the item, so that the raised heads lie beyond its end: a tail of 300 becomes
    // 301.
    tail += 1;
    for (unsigned i = 0; i < ASq->nb_streams; ++i) {
        if (static_cast<int>(i) == AStreamIdx) continue;
        const TSyncQueueStream& other = ASq->streams[i];
        if (other.finished) continue;
        if (other.head_ts != AV_NOPTS_VALUE && av::util.av_compare_ts(other.head_ts, other.tb, tail, st.tb) >= 0)
            continue;
        int64_t ts = av::util.av_rescale_q(tail, st.tb, other.tb);
        // Rescaling to a coarser time base can round down to the present head, which
        // UpdateStreamHead would ignore; one tick more makes sure the head moves.
        if (other.head_ts != AV_NOPTS_VALUE) ts = std::max(ts, other.head_ts + 1);
        UpdateStreamHead(ASq, i, ts);
    }
    return true;
}

} // namespace

// Runs before the members are destroyed, so the pool still exists to take back the held objects.
TSyncQueue::~TSyncQueue() {
    for (TSyncQueueStream& st : streams) {
        if (!st.fifo) continue;
        void* obj = nullptr;
        while (av::util.av_fifo_read(st.fifo.get(), &obj, 1) >= 0) ObjPoolRelease(pool.get(), obj);
    }
}

TSyncQueuePtr SyncQueueAlloc(TSyncQueueType AType, int64_t ABufSizeUs) {
    try {
        auto sq = std::make_unique<TSyncQueue>();
        sq->type_ = AType;
        sq->buf_size_us = ABufSizeUs;
        sq->pool = AType == SYNC_QUEUE_FRAMES ? ObjPoolAllocFrames() : ObjPoolAllocPackets();
        if (!sq->pool) return nullptr;
        return sq;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void SyncQueueFree(TSyncQueuePtr& ASq) { ASq.reset(); }

int SyncQueueAddStream(TSyncQueue* ASq, int ALimiting) {
    TSyncQueueStream st;
    st.fifo.reset(av::util.av_fifo_alloc2(1, sizeof(void*), AV_FIFO_FLAG_AUTO_GROW));
    if (!st.fifo) return AVERROR(ENOMEM);
    st.limiting = ALimiting;
    try {
        ASq->streams.push_back(std::move(st));
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    // The count rises only after the stream is stored, so it matches the number of streams even
    // when memory runs out, and its old value is the new index.
    return static_cast<int>(ASq->nb_streams++);
}

void SyncQueueSetTb(TSyncQueue* ASq, unsigned AStreamIdx, AVRational ATb) {
    TSyncQueueStream& st = StreamOf(ASq, AStreamIdx);
    // Held items carry timestamps in the old time base and are not converted, unlike the head
    // below: 500 at 1/1000 becomes 45000 at 1/90000.
    VX_ASSERT_MSG(av::util.av_fifo_can_read(st.fifo.get()) == 0, "Sync queue time base set while items are held");
    if (st.head_ts != AV_NOPTS_VALUE) st.head_ts = av::util.av_rescale_q(st.head_ts, st.tb, ATb);
    st.tb = ATb;
}

void SyncQueueLimitFrames(TSyncQueue* ASq, unsigned AStreamIdx, uint64_t AFrames) {
    TSyncQueueStream& st = StreamOf(ASq, AStreamIdx);
    // The counter is signed, so larger limits are clamped to its maximum.
    st.frames_max = static_cast<int64_t>(std::min<uint64_t>(AFrames, INT64_MAX));
    // A limit that is already reached ends the stream now instead of at the next item.
    if (st.frames_sent >= st.frames_max) FinishStream(ASq, AStreamIdx);
}

int SyncQueueSend(TSyncQueue* ASq, unsigned AStreamIdx, TSyncQueueItem AItem) {
    TSyncQueueStream& st = StreamOf(ASq, AStreamIdx);
    if (AItem.IsEnd()) {
        FinishStream(ASq, AStreamIdx);
        return 0;
    }
    void* content = ContentOf(ASq, AItem);
    VX_ASSERT_MSG(st.tb.num > 0 && st.tb.den > 0, "Sync queue stream without a valid time base");
    // Returns before anything is moved, so the caller keeps its content.
    if (st.finished) return AVERROR_EOF;

    void* obj = nullptr;
    if (const int ret = ObjPoolGet(ASq->pool.get(), obj); ret < 0) return ret;
    MoveContent(ASq, obj, content);
    // Read from the pooled object, since the caller's item is blank after the move.
    const int64_t ts = ItemEnd(ASq, obj);
    if (const int ret = av::util.av_fifo_write(st.fifo.get(), &obj, 1); ret < 0) {
        // Gives the content back, so a failed send leaves the caller's item as it was.
        MoveContent(ASq, content, obj);
        ObjPoolRelease(ASq->pool.get(), obj);
        return ret;
    }
    UpdateStreamHead(ASq, AStreamIdx, ts);
    // Comes after the head update because FinishStream uses the head as the stream's end, which
    // has to include this item. With a limit of 3, the third item is queued and the fourth gets
    // AVERROR_EOF.
    if (++st.frames_sent >= st.frames_max) FinishStream(ASq, AStreamIdx);
    return 0;
}

int SyncQueueReceive(TSyncQueue* ASq, int AStreamIdx, TSyncQueueItem AItem) {
    VX_ASSERT_MSG(AStreamIdx >= -1 && AStreamIdx < static_cast<int>(ASq->nb_streams),
                  "Sync queue stream index out of range");
    void* dst = ContentOf(ASq, AItem);
    int ret = ReceiveStep(ASq, AStreamIdx, dst);
    // A second pass is worthwhile only if the heartbeat raised heads. It runs once, so
    // AVERROR(EAGAIN) can still be the answer and the caller then has to send more.
    if (ret == AVERROR(EAGAIN) && OverflowHeartbeat(ASq, AStreamIdx)) ret = ReceiveStep(ASq, AStreamIdx, dst);
    return ret;
}

} // namespace vexmo
