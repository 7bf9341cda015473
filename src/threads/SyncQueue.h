#pragma once
// A sync queue holds the frames or packets of several streams of one output file and
// releases them only in an order that keeps the streams aligned in time: an output can
// end with its shortest stream (-shortest), a stream with a frame limit (-frames) ends the
// other streams at the same time, and a stream that stops delivering does not make the
// others buffer without bound.  A queue belongs to one thread at a time and has no lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/AVPtr.h"
#include "threads/ObjPool.h"

namespace vexmo {

enum TSyncQueueType : int {
    SYNC_QUEUE_PACKETS = 0,
    SYNC_QUEUE_FRAMES = 1,
};

// What is sent to or received from a queue: a packet for a queue of packets, a frame for
// a queue of frames; nullptr (sent) is the end of a stream.
struct TSyncQueueItem {
    TSyncQueueItem(std::nullptr_t) {}
    TSyncQueueItem(AVPacket* APacket) : packet(APacket) {}
    TSyncQueueItem(AVFrame* AFrame) : frame(AFrame) {}
    bool IsEnd() const { return !packet && !frame; }

    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};

struct TSyncQueueStream {
    TFifoPtr fifo;                       // held items (pool objects), oldest first
    AVRational tb{1, 1};                 // time base of the stream's timestamps
    int64_t head_ts = AV_NOPTS_VALUE;    // largest end timestamp sent so far
    int limiting = 0;                    // takes part in deciding the queue head
    int finished = 0;                    // no more items are accepted
    int64_t frames_sent = 0;
    int64_t frames_max = INT64_MAX;      // INT64_MAX: no limit
};

struct TSyncQueue {
    TSyncQueue() = default;
    TSyncQueue(const TSyncQueue&) = delete;
    TSyncQueue& operator=(const TSyncQueue&) = delete;
    // Gives every held item back to the pool before the pool is freed.
    ~TSyncQueue();

    TSyncQueueType type_ = SYNC_QUEUE_PACKETS;
    int finished = 0;               // every stream is finished
    int head_stream = -1;           // limiting stream with the smallest head; -1 until known
    int head_finished_stream = -1;  // finished limiting stream with the smallest head
    int64_t buf_size_us = 0;        // buffering limit of the most advanced stream
    std::vector<TSyncQueueStream> streams;
    unsigned nb_streams = 0;
    TObjPoolPtr pool;
};

using TSyncQueuePtr = std::unique_ptr<TSyncQueue>;

// An empty queue of the given kind; nullptr when memory runs out.
TSyncQueuePtr SyncQueueAlloc(TSyncQueueType AType, int64_t ABufSizeUs);
// Frees the queue with every item it holds; nullptr is accepted.
void SyncQueueFree(TSyncQueuePtr& ASq);
// Appends a stream; its index, or AVERROR(ENOMEM).
int SyncQueueAddStream(TSyncQueue* ASq, int ALimiting);
// Sets the time base of a stream that holds no item; a known head is rescaled.
void SyncQueueSetTb(TSyncQueue* ASq, unsigned AStreamIdx, AVRational ATb);
// Ends the stream after AFrames items (at once when it has sent that many already).
void SyncQueueLimitFrames(TSyncQueue* ASq, unsigned AStreamIdx, uint64_t AFrames);
// Moves the item's content into the queue, or ends the stream when the item is nullptr.
// 0; AVERROR_EOF when the stream is finished (the item is left to the caller);
// AVERROR(ENOMEM).
int SyncQueueSend(TSyncQueue* ASq, unsigned AStreamIdx, TSyncQueueItem AItem);
// Moves the next releasable item of stream AStreamIdx (or, for -1, of the first stream
// that has one) into AItem and returns its stream index; AVERROR(EAGAIN) when nothing can
// be released yet; AVERROR_EOF when the stream (for -1: every stream) is finished and
// drained.
int SyncQueueReceive(TSyncQueue* ASq, int AStreamIdx, TSyncQueueItem AItem);

} // namespace vexmo
