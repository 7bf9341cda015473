#pragma once
// A bounded queue that carries the objects of several streams from one sending thread to
// one receiving thread, in the order they were sent.  Either side can end a stream: the
// sender when it has nothing more to send, the receiver when it wants nothing more.  A
// full queue blocks the sender; an empty queue blocks the receiver.  A side is woken when
// the other side makes room or sends (possibly only for a batch, see
// ThreadQueueSetWakeBatch) and at every end of a stream, so a blocked side always returns
// once the other side finishes.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/AVPtr.h"
#include "threads/ObjPool.h"

namespace vexmo {

// Moves the content of ASrc into ADst and leaves ASrc empty.
using TThreadQueueMoveObject = void (*)(void* ADst, void* ASrc);

// Flags of a stream's entry in TThreadQueue::finished.
enum : int {
    tqSendFinished = 1,     // the sender ended the stream
    tqReceiveFinished = 2,  // the receiver ended the stream
};

struct TThreadQueueElem {
    void* obj;       // pool object holding the queued content
    int stream_idx;  // the stream it belongs to
};

struct TThreadQueue {
    TThreadQueue() = default;
    TThreadQueue(const TThreadQueue&) = delete;
    TThreadQueue& operator=(const TThreadQueue&) = delete;
    // Gives the objects still queued back to the pool before the pool is freed.  No
    // thread may use the queue any more.
    ~TThreadQueue();

    std::vector<int> finished;  // per stream: tqSendFinished | tqReceiveFinished
    int nb_streams = 0;
    TFifoPtr fifo;              // TThreadQueueElem, fixed capacity
    TObjPoolPtr object_pool;
    TThreadQueueMoveObject move_object = nullptr;
    // A receiver that found the queue empty takes the first object sent, then waits at
    // most wake_delay for this many to be there (or a stream to end).  1: every object is
    // taken at once.
    size_t wake_batch = 1;
    std::chrono::milliseconds wake_delay{0};
    // A sender that found the queue full is woken once this many places are free.
    size_t room_batch = 1;
    std::mutex lock;
    // What the receiver waits for: nothing, any object (the queue was empty), or a batch.
    enum class TReceiverWait { None, Object, Batch } receiver_wait = TReceiverWait::None;
    bool sender_waits = false;
    std::condition_variable receiver_cond;
    std::condition_variable sender_cond;
};

using TThreadQueuePtr = std::unique_ptr<TThreadQueue>;

// A queue of ANbStreams streams holding at most AQueueSize objects of all streams
// together; it owns AObjectPool.  nullptr when memory runs out.
TThreadQueuePtr ThreadQueueAlloc(int ANbStreams, size_t AQueueSize, TObjPoolPtr AObjectPool,
                                 TThreadQueueMoveObject AMoveObject);
// Lets the receiver, once woken on an empty queue, wait for ABatch objects instead of
// taking them one at a time (an object waits at most ADelay for the rest of its batch),
// and a sender blocked on a full queue sleep until room for ABatch objects (at most half
// the queue) is free.  For sides whose work per object is far smaller than a wake-up
// costs.  Before any thread uses the queue.
void ThreadQueueSetWakeBatch(TThreadQueue* ATq, size_t ABatch, std::chrono::milliseconds ADelay);
// Frees the queue and whatever it still holds; nullptr is accepted.  No thread may use
// the queue any more.
void ThreadQueueFree(TThreadQueuePtr& ATq);

// Moves the content of AData into the queue, waiting while the queue is full.  0;
// AVERROR_EOF when the receiver ended the stream (AData untouched, the stream is then
// send-finished too); AVERROR(EINVAL) when the stream was already send-finished;
// AVERROR(ENOMEM) when no pool object could be had.
int ThreadQueueSend(TThreadQueue* ATq, int AStreamIdx, void* AData);
// Ends the stream on the sending side.
void ThreadQueueSendFinish(TThreadQueue* ATq, int AStreamIdx);
// Waits for the oldest object or for the end of a stream.  0 with AStreamIdx set and the
// content moved into AData; AVERROR_EOF with AStreamIdx set when that stream ended (once
// per stream, after everything queued has been received); AVERROR_EOF with AStreamIdx -1
// when every stream has ended on both sides.
int ThreadQueueReceive(TThreadQueue* ATq, int& AStreamIdx, void* AData);
// Ends the stream on the receiving side; a sender waiting to send on it returns at once.
void ThreadQueueReceiveFinish(TThreadQueue* ATq, int AStreamIdx);

// Move routines for queues of AVPacket and of AVFrame objects.
void ThreadQueueMovePacket(void* ADst, void* ASrc);
void ThreadQueueMoveFrame(void* ADst, void* ASrc);

} // namespace vexmo
