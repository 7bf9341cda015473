#pragma once
// RAII owners of media-library objects.  Each deleter frees through the loader's entry
// tables, so the owners are usable only while the libraries are loaded (every object
// must be released before its library is unloaded).
#include <cstdio>
#include <memory>
#include <utility>

#include "runtime/LibEntries.h"

namespace vexmo {

struct TFrameDeleter {
    void operator()(AVFrame* p) const { av::util.av_frame_free(&p); }
};
struct TPacketDeleter {
    void operator()(AVPacket* p) const { av::codec.av_packet_free(&p); }
};
struct TCodecContextDeleter {
    void operator()(AVCodecContext* p) const { av::codec.avcodec_free_context(&p); }
};
// An input format context (opened with avformat_open_input).
struct TInputFormatDeleter {
    void operator()(AVFormatContext* p) const { av::format.avformat_close_input(&p); }
};
// An output format context: closes its I/O context when the format does not do it.
struct TOutputFormatDeleter {
    void operator()(AVFormatContext* p) const {
        if (p->oformat && !(p->oformat->flags & AVFMT_NOFILE) && p->pb)
            av::format.avio_closep(&p->pb);
        av::format.avformat_free_context(p);
    }
};
struct TDictionaryDeleter {
    void operator()(AVDictionary* p) const { av::util.av_dict_free(&p); }
};
struct TSwsDeleter {
    void operator()(SwsContext* p) const { av::sws.sws_freeContext(p); }
};
struct TSwrDeleter {
    void operator()(SwrContext* p) const { av::swr.swr_free(&p); }
};
struct TFilterGraphDeleter {
    void operator()(AVFilterGraph* p) const { av::filter.avfilter_graph_free(&p); }
};
struct TFilterInOutDeleter {
    void operator()(AVFilterInOut* p) const { av::filter.avfilter_inout_free(&p); }
};
struct TBufferRefDeleter {
    void operator()(AVBufferRef* p) const { av::util.av_buffer_unref(&p); }
};
struct TAvFreeDeleter {
    void operator()(void* p) const { av::util.av_free(p); }
};
struct TAudioFifoDeleter {
    void operator()(AVAudioFifo* p) const { av::util.av_audio_fifo_free(p); }
};
struct TBSFDeleter {
    void operator()(AVBSFContext* p) const { av::codec.av_bsf_free(&p); }
};
// An encoder context: its two-pass statistics text (stats_in) belongs to the caller, so
// it goes with the context.
struct TEncoderContextDeleter {
    void operator()(AVCodecContext* p) const {
        av::util.av_freep(&p->stats_in);
        av::codec.avcodec_free_context(&p);
    }
};
// A format context that was allocated but never opened as an input.
struct TFormatContextDeleter {
    void operator()(AVFormatContext* p) const { av::format.avformat_free_context(p); }
};
// An I/O context opened with avio_open/avio_open2.
struct TIOContextDeleter {
    void operator()(AVIOContext* p) const { av::format.avio_closep(&p); }
};
// An I/O context made with avio_alloc_context over reads of the caller's: its buffer is
// the context's (the library may have replaced the one it was given).
struct TCustomIOContextDeleter {
    void operator()(AVIOContext* p) const {
        av::util.av_freep(&p->buffer);
        av::format.avio_context_free(&p);
    }
};
// A C file; closed by the run-time library that FOpenUtf8 opened it with.
struct TFileDeleter {
    void operator()(FILE* p) const { av::libc.fclose ? av::libc.fclose(p) : std::fclose(p); }
};
struct TCodecParametersDeleter {
    void operator()(AVCodecParameters* p) const { av::codec.avcodec_parameters_free(&p); }
};
struct TExprDeleter {
    void operator()(AVExpr* p) const { av::util.av_expr_free(p); }
};
// A thread message queue; messages still queued are released by the queue's free
// routine (av_thread_message_queue_set_free_func).
struct TThreadMessageQueueDeleter {
    void operator()(AVThreadMessageQueue* p) const { av::util.av_thread_message_queue_free(&p); }
};
// A FIFO of plain values.
struct TFifoDeleter {
    void operator()(AVFifo* p) const { av::util.av_fifo_freep2(&p); }
};
// FIFOs whose elements own library objects: the elements left in them are released
// with the FIFO.
struct TFrameFifoDeleter {
    void operator()(AVFifo* p) const;  // of AVFrame*
};
struct TPacketFifoDeleter {
    void operator()(AVFifo* p) const;  // of AVPacket*
};
struct TSubtitleFifoDeleter {
    void operator()(AVFifo* p) const;  // of AVSubtitle
};

using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextDeleter>;
using TInputFormatPtr = std::unique_ptr<AVFormatContext, TInputFormatDeleter>;
using TOutputFormatPtr = std::unique_ptr<AVFormatContext, TOutputFormatDeleter>;
using TDictionaryPtr = std::unique_ptr<AVDictionary, TDictionaryDeleter>;
using TSwsPtr = std::unique_ptr<SwsContext, TSwsDeleter>;
using TSwrPtr = std::unique_ptr<SwrContext, TSwrDeleter>;
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, TFilterGraphDeleter>;
using TFilterInOutPtr = std::unique_ptr<AVFilterInOut, TFilterInOutDeleter>;
using TBufferRefPtr = std::unique_ptr<AVBufferRef, TBufferRefDeleter>;
template <typename T>
using TAvMemPtr = std::unique_ptr<T, TAvFreeDeleter>;
using TAudioFifoPtr = std::unique_ptr<AVAudioFifo, TAudioFifoDeleter>;
using TBSFPtr = std::unique_ptr<AVBSFContext, TBSFDeleter>;
using TEncoderContextPtr = std::unique_ptr<AVCodecContext, TEncoderContextDeleter>;
using TFormatContextPtr = std::unique_ptr<AVFormatContext, TFormatContextDeleter>;
using TIOContextPtr = std::unique_ptr<AVIOContext, TIOContextDeleter>;
using TCustomIOContextPtr = std::unique_ptr<AVIOContext, TCustomIOContextDeleter>;
using TFilePtr = std::unique_ptr<FILE, TFileDeleter>;
using TCodecParametersPtr = std::unique_ptr<AVCodecParameters, TCodecParametersDeleter>;
using TExprPtr = std::unique_ptr<AVExpr, TExprDeleter>;
using TThreadMessageQueuePtr = std::unique_ptr<AVThreadMessageQueue, TThreadMessageQueueDeleter>;
using TFifoPtr = std::unique_ptr<AVFifo, TFifoDeleter>;
using TFrameFifoPtr = std::unique_ptr<AVFifo, TFrameFifoDeleter>;
using TPacketFifoPtr = std::unique_ptr<AVFifo, TPacketFifoDeleter>;
using TSubtitleFifoPtr = std::unique_ptr<AVFifo, TSubtitleFifoDeleter>;
// A string (or other array) from the library's allocator (av_strdup, av_malloc_array).
template <typename T>
using TAvArrayPtr = std::unique_ptr<T[], TAvFreeDeleter>;
using TAvStringPtr = TAvArrayPtr<char>;

// Hands an owner to a library call that takes the address of a pointer and may replace,
// grow or free the object (av_dict_set, av_dict_copy, avio_open2 ...):
//     av::util.av_dict_set(InOut(rec.encoder_opts), "key", "value", 0);
// The owner holds whatever the call left behind at the end of the full expression, so
// the owner must not be read elsewhere in the same expression.
template <typename TOwner>
class TInOutPtr {
public:
    using pointer = typename TOwner::pointer;
    explicit TInOutPtr(TOwner& AOwner) : FOwner(AOwner), FRaw(AOwner.release()) {}
    ~TInOutPtr() { FOwner.reset(FRaw); }
    TInOutPtr(const TInOutPtr&) = delete;
    TInOutPtr& operator=(const TInOutPtr&) = delete;
    operator pointer*() { return &FRaw; }

private:
    TOwner& FOwner;
    pointer FRaw;
};
template <typename TOwner>
TInOutPtr<TOwner> InOut(TOwner& AOwner) {
    return TInOutPtr<TOwner>(AOwner);
}

// A channel layout held by value whose custom channel map (if any) is released with it.
// Converts to the library's AVChannelLayout; copying goes through av_channel_layout_copy.
struct TChannelLayout : AVChannelLayout {
    TChannelLayout() : AVChannelLayout{} {}
    ~TChannelLayout() { Reset(); }
    TChannelLayout(const TChannelLayout&) = delete;
    TChannelLayout& operator=(const TChannelLayout&) = delete;
    // Releases the custom map and leaves an unspecified, zero-channel layout.
    void Reset();
};

// A decoded subtitle held by value; its rectangles are released with it.
struct TSubtitle : AVSubtitle {
    TSubtitle() : AVSubtitle{} {}
    ~TSubtitle() { Reset(); }
    TSubtitle(const TSubtitle&) = delete;
    TSubtitle& operator=(const TSubtitle&) = delete;
    void Reset();
};

// Replacements for header helpers that call exported functions (they would bypass the
// loader) or that do not compile in C++.
std::string AvErrorText(int AErrNum);          // av_err2str
int64_t AvioTell(AVIOContext* AContext);       // avio_tell
std::string FourccText(uint32_t AFourcc);      // av_fourcc2str
int CeilLog2(unsigned AValue);                 // av_ceil_log2

} // namespace vexmo
