#include "components/DecoderReadAhead.h"

#include <chrono>

#include "runtime/FFLoader.h"

namespace vexmo {

TDecodeReadAhead::TDecodeReadAhead(AVFormatContext* AFile, AVCodecContext* AVideoCodec, int AVideoIndex,
                                   int AAudioIndex, std::function<void()> AOnRead, TDecodableData AVideoData)
    : FFile(AFile), FVideoCodec(AVideoCodec), FVideoIndex(AVideoIndex), FAudioIndex(AAudioIndex),
      FOnRead(std::move(AOnRead)), FVideoData(AVideoData) {
    FThread = std::thread([this] { Run(); });
}

TDecodeReadAhead::~TDecodeReadAhead() { Stop(); }

void TDecodeReadAhead::Stop() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopping = true;
    }
    FReaderWake.notify_all();
    if (FThread.joinable()) FThread.join();
    FItems.clear();
}

namespace {

bool Urgent(const TReadAheadItem& AItem) {
    return AItem.Kind == TReadAheadItem::rkTryAgain || AItem.Kind == TReadAheadItem::rkEnd;
}

} // namespace

bool TDecodeReadAhead::BatchReady() const {
    return FItems.size() >= WakeBatch || FUrgentItems > 0;
}

// On an empty queue the caller sleeps until the first item, then for the rest of its
// batch; the reading thread clears FTakerWait when it signals, so each wait sets it anew.
void TDecodeReadAhead::WaitForItems(std::unique_lock<std::mutex>& ALock) {
    if (!FItems.empty()) return;
    while (FItems.empty()) {
        FTakerWait = TTakerWait::Item;
        FTakerWake.wait(ALock);
    }
    if (!BatchReady()) {
        // Bounds how long a partial batch waits for the rest (a slow source).
        const auto until = std::chrono::steady_clock::now() + BatchDelay;
        while (!BatchReady()) {
            FTakerWait = TTakerWait::Batch;
            if (FTakerWake.wait_until(ALock, until) == std::cv_status::timeout) break;
        }
    }
    FTakerWait = TTakerWait::None;
}

TReadAheadItem TDecodeReadAhead::Take() {
    std::unique_lock<std::mutex> lock(FLock);
    WaitForItems(lock);
    TReadAheadItem item = std::move(FItems.front());
    FItems.pop_front();
    if (Urgent(item)) --FUrgentItems;
    // A reading thread stopped by a full queue goes on once half of it is free.
    const bool wakeReader = FReaderWaits && FItems.size() <= ResumeAt;
    if (wakeReader) FReaderWaits = false;
    lock.unlock();
    if (wakeReader) FReaderWake.notify_one();
    if (item.Kind == TReadAheadItem::rkEnd && FThread.joinable()) FThread.join();
    return item;
}

bool TDecodeReadAhead::WaitForRoom() {
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStopping && FItems.size() >= Capacity) {
        FReaderWaits = true;
        FReaderWake.wait(lock);
    }
    FReaderWaits = false;
    return !FStopping;
}

void TDecodeReadAhead::Put(TReadAheadItem AItem) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (Urgent(AItem)) ++FUrgentItems;
        FItems.push_back(std::move(AItem));
        wake = FTakerWait == TTakerWait::Item || (FTakerWait == TTakerWait::Batch && BatchReady());
        if (wake) FTakerWait = TTakerWait::None;
    }
    // Signalled outside the lock, so that the caller does not wake only to wait for it.
    if (wake) FTakerWake.notify_one();
}

bool TDecodeReadAhead::ReceivePictures(bool ADrained) {
    for (;;) {
        TFramePtr frame(av::util.av_frame_alloc());
        if (!frame) {
            Put(TReadAheadItem::Note(TReadAheadItem::rkWarning, AVERROR(ENOMEM)));
            return true;
        }
        const int ret = av::codec.avcodec_receive_frame(FVideoCodec, frame.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
        if (ret < 0) {
            Put(TReadAheadItem::Note(TReadAheadItem::rkWarning, ret));
            return true;
        }
        if (!WaitForRoom()) return false;
        Put({TReadAheadItem::rkPicture, std::move(frame), nullptr, FPacketPTS, ADrained, 0});
    }
}

void TDecodeReadAhead::Run() {
    TPacketPtr packet(av::codec.av_packet_alloc());
    if (!packet) {
        Put(TReadAheadItem::Note(TReadAheadItem::rkEnd, AVERROR(ENOMEM)));
        return;
    }
    while (WaitForRoom()) {
        FOnRead();
        const int ret = av::format.av_read_frame(FFile, packet.get());
        if (ret == AVERROR(EAGAIN)) {
            Put(TReadAheadItem::Note(TReadAheadItem::rkTryAgain, ret));
            // The file has no data yet and nothing signals when it has: the time-out is the
            // pause before the next try; a stop ends it at once.
            std::unique_lock<std::mutex> lock(FLock);
            FReaderWake.wait_for(lock, std::chrono::milliseconds(10), [this] { return FStopping; });
            continue;
        }
        if (ret < 0) {
            // No more packets: the pictures the decoder still holds, then the end.
            av::codec.avcodec_send_packet(FVideoCodec, nullptr);
            if (!ReceivePictures(true)) return;
            Put(TReadAheadItem::Note(TReadAheadItem::rkEnd, ret));
            return;
        }
        if (packet->stream_index == FVideoIndex) {
            FPacketPTS = packet->pts;
            const int sent = av::codec.avcodec_send_packet(FVideoCodec, packet.get());
            const bool refused = sent < 0 && sent != AVERROR_EOF;
            const bool undecodable = FVideoData.Undecodable(packet->size, refused);
            av::codec.av_packet_unref(packet.get());
            if (refused) Put(TReadAheadItem::Note(TReadAheadItem::rkWarning, sent));
            if (undecodable) {
                TReadAheadItem end = TReadAheadItem::Note(TReadAheadItem::rkEnd, AVERROR_INVALIDDATA);
                end.Undecodable = true;
                Put(std::move(end));
                return;
            }
            if (!ReceivePictures(false)) return;
        } else if (packet->stream_index == FAudioIndex) {
            TPacketPtr audio(av::codec.av_packet_alloc());
            if (audio) av::codec.av_packet_move_ref(audio.get(), packet.get());
            av::codec.av_packet_unref(packet.get());
            if (audio) Put({TReadAheadItem::rkAudio, nullptr, std::move(audio), AV_NOPTS_VALUE, false, 0});
        } else {
            av::codec.av_packet_unref(packet.get());
        }
    }
}

} // namespace vexmo
