/*
 * Hands objects from a sender to a receiver by moving their content into a pool object, queueing
 * that object's pointer, and moving the content out again on the other side. One mutex guards the
 * fifo, the stream flags and the pool while both sides run. Both sides wait on the same condition
 * variable, and each rechecks its own condition after waking.
 */
#include "threads/ThreadQueue.h"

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
        // Setting the flag under the lock keeps a waiter from missing it between its check and its
        // sleep.
        std::lock_guard<std::mutex> guard(ATq->lock);
        ATq->finished[AStreamIdx] |= AFlag;
    }
    ATq->cond.notify_all();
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
    // A batch above 1 with no delay would make the wait in ThreadQueueReceive expire at once and
    // spin on an empty queue.
    VX_ASSERT_MSG(ABatch > 0 && (ABatch == 1 || ADelay.count() > 0), "Thread queue wake batch without a delay");
    ATq->wake_batch = ABatch;
    ATq->wake_delay = ADelay;
}

void ThreadQueueFree(TThreadQueuePtr& ATq) { ATq.reset(); }

int ThreadQueueSend(TThreadQueue* ATq, int AStreamIdx, void* AData) {
    CheckStream(ATq, AStreamIdx);
    std::unique_lock<std::mutex> guard(ATq->lock);
    int& flags = ATq->finished[AStreamIdx];
    if (flags & tqSendFinished) return AVERROR(EINVAL);
    ATq->cond.wait(guard, [&] {
        return (flags & tqReceiveFinished) || av::util.av_fifo_can_write(ATq->fifo.get()) > 0;
    });
    // Tested before the free space counts, so an ended stream takes nothing even when there is
    // room. Setting the second flag completes the stream for ReceiveLocked, and a further send
    // gets AVERROR(EINVAL).
    if (flags & tqReceiveFinished) {
        flags |= tqSendFinished;
        return AVERROR_EOF;
    }
    TThreadQueueElem elem{nullptr, AStreamIdx};
    // On failure nothing has been moved or queued yet, so the caller still has its content.
    if (const int ret = ObjPoolGet(ATq->object_pool.get(), elem.obj); ret < 0) return ret;
    ATq->move_object(elem.obj, AData);
    const int ret = av::util.av_fifo_write(ATq->fifo.get(), &elem, 1);
    VX_ASSERT_MSG(ret >= 0, "Thread queue write failed with free space");
    // The receiver waits only on an empty queue: woken when the batch is complete (at
    // once without batching), outside the lock, so that it does not wake only to wait
    // for the lock.
    const bool wake = av::util.av_fifo_can_read(ATq->fifo.get()) == ATq->wake_batch;
    guard.unlock();
    // With a batch of 4, the sends that bring the fill to 1, 2 and 3 stay silent and the one that
    // reaches 4 notifies.
    if (wake) ATq->cond.notify_all();
    return 0;
}

void ThreadQueueSendFinish(TThreadQueue* ATq, int AStreamIdx) { SetFinished(ATq, AStreamIdx, tqSendFinished); }

int ThreadQueueReceive(TThreadQueue* ATq, int& AStreamIdx, void* AData) {
    AStreamIdx = -1;
    std::unique_lock<std::mutex> guard(ATq->lock);
    int ret;
    // Sampled before the read frees a slot, and again after each wait, because the sender can fill
    // the queue while the lock is released.
    bool wasFull = av::util.av_fifo_can_write(ATq->fifo.get()) == 0;
    while ((ret = ReceiveLocked(ATq, AStreamIdx, AData)) == AVERROR(EAGAIN)) {
        // With batching, what was sent short of a batch is taken after the delay.
        if (ATq->wake_batch > 1)
            ATq->cond.wait_for(guard, ATq->wake_delay);
        else
            ATq->cond.wait(guard);
        wasFull = av::util.av_fifo_can_write(ATq->fifo.get()) == 0;
    }
    guard.unlock();
    // The sender waits only on a full queue.
    if (ret == 0 && wasFull) ATq->cond.notify_all();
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
