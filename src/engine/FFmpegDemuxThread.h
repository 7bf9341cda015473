#pragma once
// The demuxing thread of an input file: it reads the packets, corrects their timestamps
// (wrap-around, input offset, scale, loop passes), restarts a looped input and hands the
// packets to the conversion thread through the input's packet queue.  The conversion
// thread takes them with InputFileGetPacket (engine/EngineRun.h), which also holds the
// input back to its native rate (-re, -readrate).
#include <cstdint>

#include "engine/FFmpegDemux.h"

namespace vexmo {

// One element of a demuxer's packet queue.
struct TDemuxMessage {
    AVPacket* pkt;    // owned by the message; nullptr in a loop marker
    int loop_marker;  // 1: the input was rewound for its next pass
    int repeat_pict;  // the video parser's repeat count, -1 when unknown
};

// Sent by the conversion thread into a looped input's audio_duration_queue when it has
// flushed a decoded audio stream at a loop marker: the duration of the stream's last
// decoded frame, in the stream's time base.
struct TAudioDurationMsg {
    int stream_idx;
    int64_t duration;
};

// Starts the demuxing thread of AD (sizes and allocates its queues first).  0 or a
// negative error.
int DemuxThreadStart(TDemuxer& AD);
// Stops the demuxing thread, also one blocked on a full queue, in a read or waiting for
// audio durations, joins it and frees the queues.  Nothing when it never started.
void DemuxThreadStop(TDemuxer& AD);
// Destroys the input record in its engine's list (its slot stays empty): stops the
// demuxing thread and frees everything the input owns; AFile becomes
// nullptr.
void InputFileClose(TInputFile*& AFile);

// The timestamp corrections of the demuxing thread, applied to a packet of stream
// APacket->stream_index of AD; returns the packet's repeat_pict.
int FixPacketTimestamps(TDemuxer& AD, AVPacket* APacket);
// Rewinds a looped input for its next pass and extends its loop duration.
int RewindInput(TDemuxer& AD);

} // namespace vexmo
