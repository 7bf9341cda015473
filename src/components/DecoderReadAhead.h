#pragma once
// A thread that reads a file and decodes its pictures ahead of the caller, so that
// decoding runs beside what the caller does with the pictures (filtering, scaling, copying).
// While it runs, it alone uses the file's format context and the video decoder; the
// caller takes what it produced, in file order: decoded pictures, the packets of the audio
// stream (decoded by the caller), decoding warnings and, last, the end of the reading.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "components/DecodableData.h"
#include "runtime/AVPtr.h"

namespace vexmo {

struct TReadAheadItem {
    enum TKind {
        rkPicture,    // Frame: a decoded picture; PacketPTS: the time stamp of the last video packet sent
        rkAudio,      // Packet: a packet of the audio stream
        rkWarning,    // Error: what the video decoder refused
        rkTryAgain,   // the file had no data yet (EAGAIN); reading goes on
        rkEnd,        // Error: why reading ended (AVERROR_EOF at the end); the decoder is drained
    };
    TKind Kind = rkEnd;
    TFramePtr Frame;
    TPacketPtr Packet;
    int64_t PacketPTS = AV_NOPTS_VALUE;
    bool Drained = false;  // a picture that came out after the last packet
    int Error = 0;
    bool Undecodable = false;  // rkEnd: reading stopped as the video stream's data does not decode

    // An item without a picture or packet: a warning, a try-again or the end.
    static TReadAheadItem Note(TKind AKind, int AError) {
        TReadAheadItem item;
        item.Kind = AKind;
        item.Error = AError;
        return item;
    }
};

class TDecodeReadAhead {
public:
    // AOnRead is called before each read of the file (the read watch's clock).  The video
    // packets are judged by AVideoData (see TDecodableData).
    TDecodeReadAhead(AVFormatContext* AFile, AVCodecContext* AVideoCodec, int AVideoIndex, int AAudioIndex,
                     std::function<void()> AOnRead, TDecodableData AVideoData);
    ~TDecodeReadAhead();  // stops the thread and drops what it produced
    TDecodeReadAhead(const TDecodeReadAhead&) = delete;
    TDecodeReadAhead& operator=(const TDecodeReadAhead&) = delete;

    // The next item, waiting for it; after rkEnd the thread has ended.
    TReadAheadItem Take();

private:
    // What the caller waits for in Take: the first item on an empty queue, then the rest
    // of a batch.
    enum class TTakerWait { None, Item, Batch };

    void Run();
    void WaitForItems(std::unique_lock<std::mutex>& ALock);
    bool BatchReady() const;
    bool WaitForRoom();
    void Put(TReadAheadItem AItem);
    bool ReceivePictures(bool ADrained);  // false when stopped
    void Stop();

    // Decoded pictures are large: a few ahead keep both threads busy.  Each side is woken
    // for several items at a time, not for each: the caller, once it has its first item,
    // when WakeBatch items wait (or after BatchDelay, or at an item that ends a wait by
    // itself); the reading thread, stopped by a full queue, once it is down to ResumeAt.
    static constexpr size_t Capacity = 6;
    static constexpr size_t WakeBatch = 3;
    static constexpr size_t ResumeAt = Capacity / 2;
    static constexpr std::chrono::milliseconds BatchDelay{20};

    AVFormatContext* FFile;
    AVCodecContext* FVideoCodec;
    const int FVideoIndex;
    const int FAudioIndex;
    std::function<void()> FOnRead;
    int64_t FPacketPTS = AV_NOPTS_VALUE;  // the reading thread's own
    TDecodableData FVideoData;            // the reading thread's own

    std::mutex FLock;
    std::condition_variable FTakerWake;   // the caller: items to take
    std::condition_variable FReaderWake;  // the reading thread: room, or the stop
    std::deque<TReadAheadItem> FItems;
    size_t FUrgentItems = 0;  // queued items that end the caller's wait by themselves
    TTakerWait FTakerWait = TTakerWait::None;
    bool FReaderWaits = false;  // stopped by a full queue
    bool FStopping = false;
    std::thread FThread;
};

} // namespace vexmo
