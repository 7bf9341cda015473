#include "threads/ThreadQueue.h"

#include <algorithm>
#include <new>

#include "runtime/Assert.h"

namespace vexmo {

namespace {

void CheckStream(const TThreadQueue* ATq, int AStreamIdx) {
    VX_ASSERT_MSG(AStreamIdx >= 0 && AStreamIdx < ATq->nb_streams, "Thread queue stream index out of range");
}

// One receiving step under the lock: an object, the end of one stream, the end of all
// streams, or AVERROR(EAGAIN) when the receiver has to wait.
int ReceiveLocked(TThreadQueue* ATq, int& AStreamIdx, void* AData) {
    TThreadQueueElem elem;
    // The fifo is read before the flags, so a stream's end is reported only after the objects
    // queued ahead of it.
    if (av::util.av_fifo_read(ATq->fifo.get(), &elem, 1) >= 0) {
        AStreamIdx = elem.stream_idx;
        ATq->move_object(AData, elem.obj);
        ObjPoolRelease(ATq->object_pool.get(), elem.obj);
        return 0;
    }
    int nb_finished = 0;
    for (int i = 0; i < ATq->nb_streams; ++i) {
        // With two streams at flags 3 and 1, this call reports the end of stream 1 and sets it to
        // 3; the next finds both at 3 and returns AVERROR_EOF without touching AStreamIdx. A
        // stream ended only by the receiver does not count until the sender ends it too.
        int& flags = ATq->finished[i];
        if (flags == (tqSendFinished | tqReceiveFinished)) {
            ++nb_finished;
        } else if (flags == tqSendFinished) {
            // Report each stream's end once, lowest index first.
            flags |= tqReceiveFinished;
            AStreamIdx = i;
            return AVERROR_EOF;
        }
    }
    return nb_finished == ATq->nb_streams ? AVERROR_EOF : AVERROR(EAGAIN);
}

void SetFinished(TThreadQueue* ATq, int AStreamIdx, int AFlag) {
    CheckStream(ATq, AStreamIdx);
    {
        std::lock_guard<std::mutex> guard(ATq->lock);
        ATq->finished[AStreamIdx] |= AFlag;
    }
    ATq->receiver_cond.notify_all();
    ATq->sender_cond.notify_all();
}

size_t Queued(const TThreadQueue* ATq) { return av::util.av_fifo_can_read(ATq->fifo.get()); }
size_t Room(const TThreadQueue* ATq) { return av::util.av_fifo_can_write(ATq->fifo.get()); }

// Whether the end of a stream (or of all of them) waits to be reported.
bool EndPending(const TThreadQueue* ATq) {
    int nb_finished = 0;
    for (const int flags : ATq->finished) {
        if (flags == tqSendFinished) return true;
        if (flags == (tqSendFinished | tqReceiveFinished)) ++nb_finished;
    }
    return nb_finished == ATq->nb_streams;
}

// A receiver that found the queue empty waits for the first object, then for the rest of
// its batch: until the batch is there, the queue is full, a stream ends or the delay has
// passed.  The waker clears receiver_wait when it signals, so each wait sets it anew.
void WaitForObjects(TThreadQueue* ATq, std::unique_lock<std::mutex>& AGuard) {
    using TWait = TThreadQueue::TReceiverWait;
    while (Queued(ATq) == 0 && !EndPending(ATq)) {
        ATq->receiver_wait = TWait::Object;
        ATq->receiver_cond.wait(AGuard);
    }
    const auto batchReady = [ATq] {
        return Queued(ATq) >= ATq->wake_batch || Room(ATq) == 0 || EndPending(ATq);
    };
    if (!batchReady()) {
        // Bounds how long a partial batch waits for the rest (ThreadQueueSetWakeBatch).
        const auto until = std::chrono::steady_clock::now() + ATq->wake_delay;
        while (!batchReady()) {
            ATq->receiver_wait = TWait::Batch;
            if (ATq->receiver_cond.wait_until(AGuard, until) == std::cv_status::timeout) break;
        }
    }
    ATq->receiver_wait = TWait::None;
}

} // namespace

TThreadQueue::~TThreadQueue() {
    // The fifo is null when ThreadQueueAlloc gives up before creating it.
    if (fifo) {
        TThreadQueueElem elem;
        while (av::util.av_fifo_read(fifo.get(), &elem, 1) >= 0) ObjPoolRelease(object_pool.get(), elem.obj);
    }
}

TThreadQueuePtr ThreadQueueAlloc(int ANbStreams, size_t AQueueSize, TObjPoolPtr AObjectPool,
                                 TThreadQueueMoveObject AMoveObject) {
    VX_ASSERT_MSG(ANbStreams >= 0 && AQueueSize > 0, "Thread queue without room");
    if (!AObjectPool) return nullptr;
    try {
        auto tq = std::make_unique<TThreadQueue>();
        tq->finished.assign(ANbStreams, 0);
        tq->nb_streams = ANbStreams;
        tq->object_pool = std::move(AObjectPool);
        tq->move_object = AMoveObject;
        tq->fifo.reset(av::util.av_fifo_alloc2(AQueueSize, sizeof(TThreadQueueElem), 0));
        if (!tq->fifo) return nullptr;
        return tq;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void ThreadQueueSetWakeBatch(TThreadQueue* ATq, size_t ABatch, std::chrono::milliseconds ADelay) {
    VX_ASSERT_MSG(ABatch > 0 && (ABatch == 1 || ADelay.count() > 0), "Thread queue wake batch without a delay");
    ATq->wake_batch = ABatch;
    ATq->wake_delay = ADelay;
    const size_t half = (Room(ATq) + Queued(ATq)) / 2;
    ATq->room_batch = std::max<size_t>(1, std::min(ABatch, half));
}

void ThreadQueueFree(TThreadQueuePtr& ATq) { ATq.reset(); }

int ThreadQueueSend(TThreadQueue* ATq, int AStreamIdx, void* AData) {
    CheckStream(ATq, AStreamIdx);
    std::unique_lock<std::mutex> guard(ATq->lock);
    int& flags = ATq->finished[AStreamIdx];
    if (flags & tqSendFinished) return AVERROR(EINVAL);
    if (Room(ATq) == 0) {
        // A full queue: sleep until the receiver has made room for a batch.  The receiver
        // clears sender_waits when it signals, so each wait sets it anew.
        while (!(flags & tqReceiveFinished) && Room(ATq) < ATq->room_batch) {
            ATq->sender_waits = true;
            ATq->sender_cond.wait(guard);
        }
        ATq->sender_waits = false;
    }
    if (flags & tqReceiveFinished) {
        flags |= tqSendFinished;
        return AVERROR_EOF;
    }
    TThreadQueueElem elem{nullptr, AStreamIdx};
    if (const int ret = ObjPoolGet(ATq->object_pool.get(), elem.obj); ret < 0) return ret;
    ATq->move_object(elem.obj, AData);
    const int ret = av::util.av_fifo_write(ATq->fifo.get(), &elem, 1);
    VX_ASSERT_MSG(ret >= 0, "Thread queue write failed with free space");
    using TWait = TThreadQueue::TReceiverWait;
    const bool wake = ATq->receiver_wait == TWait::Object ||
                      (ATq->receiver_wait == TWait::Batch && (Queued(ATq) >= ATq->wake_batch || Room(ATq) == 0));
    if (wake) ATq->receiver_wait = TWait::None;
    // Signalled outside the lock, so that the receiver does not wake only to wait for it.
    guard.unlock();
    if (wake) ATq->receiver_cond.notify_one();
    return 0;
}

void ThreadQueueSendFinish(TThreadQueue* ATq, int AStreamIdx) { SetFinished(ATq, AStreamIdx, tqSendFinished); }

int ThreadQueueReceive(TThreadQueue* ATq, int& AStreamIdx, void* AData) {
    AStreamIdx = -1;
    std::unique_lock<std::mutex> guard(ATq->lock);
    WaitForObjects(ATq, guard);
    const int ret = ReceiveLocked(ATq, AStreamIdx, AData);
    VX_ASSERT_MSG(ret != AVERROR(EAGAIN), "Thread queue receiver woken with nothing to receive");
    const bool wake = ret == 0 && ATq->sender_waits && Room(ATq) >= ATq->room_batch;
    if (wake) ATq->sender_waits = false;
    guard.unlock();
    if (wake) ATq->sender_cond.notify_one();
    return ret;
}

void ThreadQueueReceiveFinish(TThreadQueue* ATq, int AStreamIdx) {
    SetFinished(ATq, AStreamIdx, tqReceiveFinished);
}

void ThreadQueueMovePacket(void* ADst, void* ASrc) {
    av::codec.av_packet_move_ref(static_cast<AVPacket*>(ADst), static_cast<AVPacket*>(ASrc));
}

void ThreadQueueMoveFrame(void* ADst, void* ASrc) {
    av::util.av_frame_move_ref(static_cast<AVFrame*>(ADst), static_cast<AVFrame*>(ASrc));
}

} // namespace vexmo
