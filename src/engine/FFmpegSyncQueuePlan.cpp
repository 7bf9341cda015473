/*
 * Counts the streams of an output that are interleaved, encoded or limited in frames, then fills
 * at most two member lists from those counts. The output's records are only read here, and a plan
 * with two empty lists means that no queue is needed.
 */
#include "engine/FFmpegSyncQueuePlan.h"

#include "engine/FFmpegMuxInit.h"

namespace vexmo {

namespace {

bool IsEncodedAudioVideo(const TOutputStream* AOst) {
    const AVMediaType type = AOst->st->codecpar->codec_type;
    return AOst->enc_ctx && (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO);
}

bool IsInterleaved(const TOutputStream* AOst) {
    return AOst->st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT;
}

} // namespace

TSyncQueuePlan PlanSyncQueues(const TMuxer* AMux, int64_t ABufSizeUs) {
    TSyncQueuePlan plan;
    plan.buf_size_us = ABufSizeUs;
    const TOutputFile& of = *AMux;
    int nb_interleaved = 0, nb_av_enc = 0;
    bool limit_frames = false, limit_frames_av_enc = false;
    for (int i = 0; i < of.nb_streams; ++i) {
        const TOutputStream* ost = of.streams[i];
        const bool limited = MuxStreamOf(const_cast<TOutputStream*>(ost))->max_frames < INT64_MAX;
        nb_interleaved += IsInterleaved(ost);
        nb_av_enc += IsEncodedAudioVideo(ost);
        limit_frames |= limited;
        limit_frames_av_enc |= limited && IsEncodedAudioVideo(ost);
    }
    // A single stream has nothing to be aligned with, so -shortest matters from two streams on,
    // while a frame limit needs a queue even for one.
    if (!((nb_interleaved > 1 && of.shortest) || (nb_interleaved > 0 && limit_frames))) return plan;

    auto member = [&](int AIndex) {
        const int64_t max_frames = MuxStreamOf(of.streams[AIndex])->max_frames;
        return TSyncQueueMember{AIndex, of.shortest || max_frames < INT64_MAX, max_frames};
    };
    if ((of.shortest && nb_av_enc > 1) || limit_frames_av_enc)
        for (int i = 0; i < of.nb_streams; ++i)
            if (IsEncodedAudioVideo(of.streams[i])) plan.encode_queue.push_back(member(i));
    // One encoded video and one copied audio stream with -shortest count 2 interleaved and 1
    // encoded: no encode queue, and both in the mux queue.
    if (nb_interleaved > nb_av_enc)
        for (int i = 0; i < of.nb_streams; ++i)
            if (IsInterleaved(of.streams[i])) plan.mux_queue.push_back(member(i));
    return plan;
}

} // namespace vexmo
