#pragma once
// Which sync queues an output file needs and which of its streams they hold.  An encode
// queue of frames sits in front of the encoders, a mux queue of packets in front of the
// muxer; they keep the streams aligned when the output ends with its shortest stream
// (-shortest) or when a stream has a frame limit (-frames).  The queues themselves are
// built from this plan when the task runs.
#include <cstdint>
#include <vector>

namespace vexmo {

struct TMuxer;

struct TSyncQueueMember {
    int stream_index;    // index in the output file
    bool limiting;       // its end ends the other streams
    int64_t max_frames;  // INT64_MAX: no frame limit
};

struct TSyncQueuePlan {
    int64_t buf_size_us = 0;                      // -shortest_buf_duration
    std::vector<TSyncQueueMember> encode_queue;  // empty: no encode queue
    std::vector<TSyncQueueMember> mux_queue;     // empty: no mux queue
};

TSyncQueuePlan PlanSyncQueues(const TMuxer* AMux, int64_t ABufSizeUs);

// Creates the sync queues of the plan in the output's records: the encode queue of frames
// (sq_encode, each member stream with its sq_idx_encode and work frame sq_frame) and the
// mux queue of packets (mux_sync_queue with mux_sync_packet, each member stream with its
// sq_idx_mux).  Streams outside a queue keep the index -1.  0 or AVERROR(ENOMEM).
int CreateSyncQueues(TMuxer* AMux, int64_t ABufSizeUs);

} // namespace vexmo
