#include "engine/FFmpegEncoderWorker.h"

#include <cfenv>
#include <new>
#include <utility>

#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// avcodec_receive_packet with the floating-point invalid-operation trap masked.
int ReceivePacket(AVCodecContext* AEnc, AVPacket* APacket) {
    fenv_t saved;
    std::feholdexcept(&saved);
    const int ret = av::codec.avcodec_receive_packet(AEnc, APacket);
    std::fesetenv(&saved);
    return ret;
}

TEncodeOutcome Outcome(TEncodeOutcome::TKind AKind, int ACode) {
    TEncodeOutcome outcome;
    outcome.kind = AKind;
    outcome.code = ACode;
    return outcome;
}

} // namespace

TEncoderWorker::TEncoderWorker(AVCodecContext* AEncoder, bool AKeepStats, bool AOwnThread)
    : FEncoder(AEncoder), FKeepStats(AKeepStats), FOwnThread(AOwnThread) {
    // Without a thread to be had the frames are encoded on the caller's.
    if (FOwnThread)
        FOwnThread = ThreadCreate(FThread, [](void* AArg) { return static_cast<TEncoderWorker*>(AArg)->Run(); },
                                  this) == 0;
}

TEncoderWorker::~TEncoderWorker() {
    if (!FOwnThread) return;
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
    }
    FWork.notify_one();
    ThreadJoin(FThread);
}

int TEncoderWorker::Submit(const AVFrame* AFrame) {
    TFramePtr frame;
    if (AFrame) {
        frame.reset(av::util.av_frame_alloc());
        if (!frame || av::util.av_frame_ref(frame.get(), AFrame) < 0) return AVERROR(ENOMEM);
    }
    if (!FOwnThread) {
        std::vector<TEncodeOutcome> outcomes;
        Encode(frame.get(), outcomes);
        for (TEncodeOutcome& outcome : outcomes) FOutcomes.push_back(std::move(outcome));
        return 0;
    }
    {
        std::unique_lock<std::mutex> lock(FLock);
        FDone.wait(lock, [this] { return FFrames.size() < Depth; });
        FFrames.push_back(std::move(frame));
    }
    FWork.notify_one();
    return 0;
}

bool TEncoderWorker::Take(TEncodeOutcome& AOutcome, bool AWait) {
    std::unique_lock<std::mutex> lock(FLock, std::defer_lock);
    if (FOwnThread) {
        lock.lock();
        if (AWait) FDone.wait(lock, [this] { return !FOutcomes.empty() || FFrames.empty(); });
    }
    if (FOutcomes.empty()) return false;
    AOutcome = std::move(FOutcomes.front());
    FOutcomes.pop_front();
    return true;
}

void TEncoderWorker::WaitIdle() {
    if (!FOwnThread) return;
    std::unique_lock<std::mutex> lock(FLock);
    FDone.wait(lock, [this] { return FFrames.empty(); });
}

int TEncoderWorker::Run() {
    TWorkerThreadLogScope logScope;
    std::vector<TEncodeOutcome> outcomes;
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FWork.wait(lock, [this] { return FStop || !FFrames.empty(); });
        if (FStop) return 0;
        AVFrame* frame = FFrames.front().get();
        lock.unlock();
        try {
            Encode(frame, outcomes);
        } catch (const std::bad_alloc&) {
            outcomes.push_back(Outcome(TEncodeOutcome::ReceiveFailed, AVERROR(ENOMEM)));
        }
        lock.lock();
        FFrames.pop_front();
        for (TEncodeOutcome& outcome : outcomes) FOutcomes.push_back(std::move(outcome));
        outcomes.clear();
        FDone.notify_all();
    }
}

void TEncoderWorker::Encode(AVFrame* AFrame, std::vector<TEncodeOutcome>& AOutcomes) {
    int ret = av::codec.avcodec_send_frame(FEncoder, AFrame);
    if (ret < 0 && !(ret == AVERROR_EOF && !AFrame)) {
        AOutcomes.push_back(Outcome(TEncodeOutcome::SendFailed, ret));
        return;
    }
    for (;;) {
        TPacketPtr packet(av::codec.av_packet_alloc());
        if (!packet) {
            AOutcomes.push_back(Outcome(TEncodeOutcome::ReceiveFailed, AVERROR(ENOMEM)));
            return;
        }
        ret = ReceivePacket(FEncoder, packet.get());
        if (ret == AVERROR(EAGAIN)) {
            if (!AFrame) AOutcomes.push_back(Outcome(TEncodeOutcome::Starved, ret));
            return;
        }
        if (ret < 0 && ret != AVERROR_EOF) {
            AOutcomes.push_back(Outcome(TEncodeOutcome::ReceiveFailed, ret));
            return;
        }
        TEncodeOutcome outcome = Outcome(ret == AVERROR_EOF ? TEncodeOutcome::Drained : TEncodeOutcome::Packet, ret);
        if (FKeepStats && FEncoder->stats_out) {
            outcome.stats = FEncoder->stats_out;
            outcome.has_stats = true;
        }
        if (ret == AVERROR_EOF) {
            AOutcomes.push_back(std::move(outcome));
            return;
        }
        outcome.packet = std::move(packet);
        AOutcomes.push_back(std::move(outcome));
    }
}

} // namespace vexmo
