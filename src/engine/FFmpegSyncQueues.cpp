// The sync queues of an output file, built from its plan when the output is opened.
#include "engine/FFmpegMuxInit.h"
#include "engine/FFmpegSyncQueuePlan.h"
#include "runtime/LibEntries.h"
#include "threads/SyncQueue.h"

namespace vexmo {

namespace {

// Adds the members of a plan to a queue; AIndexOf names the stream's index field in it.
template <typename TIndexOf>
int AddMembers(TOutputFile& AFile, TSyncQueue* ASq, const std::vector<TSyncQueueMember>& AMembers,
               TIndexOf AIndexOf) {
    for (const TSyncQueueMember& m : AMembers) {
        // The index returned is the stream's place in this queue and can differ from its place in
        // the file: if only the third stream is a member, the two numbers are not the same. A
        // negative value is an error code.
        const int idx = SyncQueueAddStream(ASq, m.limiting);
        if (idx < 0) return idx;
        AIndexOf(AFile.streams[m.stream_index]) = idx;
        SyncQueueLimitFrames(ASq, idx, static_cast<uint64_t>(m.max_frames));
    }
    return 0;
}

} // namespace

// What was allocated before a failure stays in the output's records; nothing is released here.
int CreateSyncQueues(TMuxer* AMux, int64_t ABufSizeUs) {
    TOutputFile& of = *AMux;
    // Done before the plan is looked at, so that an empty plan leaves -1 everywhere too.
    for (int i = 0; i < of.nb_streams; ++i) of.streams[i]->sq_idx_encode = of.streams[i]->sq_idx_mux = -1;
    const TSyncQueuePlan plan = PlanSyncQueues(AMux, ABufSizeUs);

    if (!plan.encode_queue.empty()) {
        of.sq_encode = SyncQueueAlloc(SYNC_QUEUE_FRAMES, ABufSizeUs);
        if (!of.sq_encode) return AVERROR(ENOMEM);
        // The function passed in returns a reference, which lets AddMembers write the index field
        // that belongs to this queue.
        const int ret = AddMembers(of, of.sq_encode.get(), plan.encode_queue,
                                   [](TOutputStream* AOst) -> int& { return AOst->sq_idx_encode; });
        if (ret < 0) return ret;
        // Each member of the encode queue gets a work frame of its own, whereas the mux queue has
        // one packet for the whole output.
        for (const TSyncQueueMember& m : plan.encode_queue) {
            TOutputStream* ost = of.streams[m.stream_index];
            ost->sq_frame.reset(av::util.av_frame_alloc());
            if (!ost->sq_frame) return AVERROR(ENOMEM);
        }
    }

    if (!plan.mux_queue.empty()) {
        AMux->mux_sync_queue = SyncQueueAlloc(SYNC_QUEUE_PACKETS, ABufSizeUs);
        if (!AMux->mux_sync_queue) return AVERROR(ENOMEM);
        AMux->mux_sync_packet.reset(av::codec.av_packet_alloc());
        if (!AMux->mux_sync_packet) return AVERROR(ENOMEM);
        const int ret = AddMembers(of, AMux->mux_sync_queue.get(), plan.mux_queue,
                                   [](TOutputStream* AOst) -> int& { return AOst->sq_idx_mux; });
        if (ret < 0) return ret;
    }
    return 0;
}

} // namespace vexmo
