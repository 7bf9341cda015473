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
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
    FItems.clear();
}

TReadAheadItem TDecodeReadAhead::Take() {
    std::unique_lock<std::mutex> lock(FLock);
    // The reading thread wakes this one for a batch of items; fewer are taken after a
    // short while (a slow source): the time-out bounds how long a partial batch waits.
    while (FItems.empty()) FChanged.wait_for(lock, BatchDelay);
    TReadAheadItem item = std::move(FItems.front());
    FItems.pop_front();
    // A reading thread stopped by a full queue goes on once half of it is free.
    const bool wakeReader = FItems.size() == ResumeAt;
    lock.unlock();
    if (wakeReader) FChanged.notify_all();
    if (item.Kind == TReadAheadItem::rkEnd && FThread.joinable()) FThread.join();
    return item;
}

bool TDecodeReadAhead::WaitForRoom() {
    std::unique_lock<std::mutex> lock(FLock);
    if (FItems.size() >= Capacity)
        FChanged.wait(lock, [this] { return FStopping || FItems.size() <= ResumeAt; });
    return !FStopping;
}

void TDecodeReadAhead::Put(TReadAheadItem AItem) {
    // The caller waits only on an empty queue: it is woken once a batch is there, or for
    // an item that ends its wait by itself (no data yet, the end).
    const bool urgent = AItem.Kind == TReadAheadItem::rkTryAgain || AItem.Kind == TReadAheadItem::rkEnd;
    bool wake;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FItems.push_back(std::move(AItem));
        wake = urgent || FItems.size() == WakeBatch;
    }
    if (wake) FChanged.notify_all();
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
            FChanged.wait_for(lock, std::chrono::milliseconds(10), [this] { return FStopping; });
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
