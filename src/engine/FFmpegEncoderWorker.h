#pragma once
// An output stream's encoder, on a thread of its own when more than one core is usable:
// the conversion thread hands it frames and takes back, in the order the encoder gave
// them, its packets, the end of its stream or its failure.  Only the library calls of
// the encoder run on the worker; what is done with a packet (statistics, the muxer)
// stays on the conversion thread, so the engine's records keep one writer.
//
// Without a thread of its own the worker encodes each frame when it is handed over, so
// both ways give the same outcomes in the same order.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/AVPtr.h"
#include "threads/ThreadLayer.h"

namespace vexmo {

// One thing the encoder gave.
struct TEncodeOutcome {
    enum TKind {
        Packet,         // packet holds it
        Drained,        // the encoder gave its last packet
        SendFailed,     // it refused a frame (code)
        ReceiveFailed,  // it failed while encoding (code)
        Starved,        // it asked for more input while being drained
    };
    TKind kind = Packet;
    int code = 0;
    TPacketPtr packet;
    // The encoder's two-pass statistics after this packet (or its end), when kept.
    std::string stats;
    bool has_stats = false;
};

class TEncoderWorker {
public:
    // AEncoder is opened and outlives the worker.  AKeepStats: copy the encoder's two-pass
    // statistics after each packet.  AOwnThread: encode on a thread of the worker's.
    TEncoderWorker(AVCodecContext* AEncoder, bool AKeepStats, bool AOwnThread);
    // Waits for the frame being encoded and ends the thread; frames not encoded yet are
    // dropped.
    ~TEncoderWorker();
    TEncoderWorker(const TEncoderWorker&) = delete;
    TEncoderWorker& operator=(const TEncoderWorker&) = delete;

    // Hands over a new reference to AFrame (nullptr: the end of the stream).  Waits while
    // the worker holds its full number of frames not yet encoded.  0 or AVERROR(ENOMEM).
    int Submit(const AVFrame* AFrame);
    // Moves the oldest outcome to AOutcome.  Without one ready: with AWait waits while
    // frames handed over are still being encoded; false once there is none.
    bool Take(TEncodeOutcome& AOutcome, bool AWait);
    // Waits until every frame handed over is encoded (their outcomes stay to be taken).
    void WaitIdle();
    // Whether the worker encodes on a thread of its own.
    bool OwnThread() const { return FOwnThread; }

    // Frames the worker holds at most before Submit waits.
    static constexpr size_t Depth = 4;

private:
    int Run();
    // Sends AFrame (nullptr: drain) and appends what the encoder gives until it wants more.
    void Encode(AVFrame* AFrame, std::vector<TEncodeOutcome>& AOutcomes);

    AVCodecContext* FEncoder;  // not owned
    const bool FKeepStats;
    bool FOwnThread;  // set before the thread starts, never changed after
    std::mutex FLock;
    std::condition_variable FWork;  // the worker waits for a frame or the stop
    std::condition_variable FDone;  // the caller waits for room, an outcome or idleness
    // Frames to encode, oldest first; the front stays while it is being encoded.  An
    // empty owner is the end of the stream.
    std::deque<TFramePtr> FFrames;
    std::deque<TEncodeOutcome> FOutcomes;
    bool FStop = false;
    TWinThread FThread;
};

} // namespace vexmo
