#pragma once
// RAII owners of media-library objects.  Each deleter frees through the loader's entry
// tables, so the owners are usable only while the libraries are loaded (every object
// must be released before its library is unloaded).
#include <memory>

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
struct TFifoDeleter {
    void operator()(AVFifo* p) const { av::util.av_fifo_freep2(&p); }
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
using TFifoPtr = std::unique_ptr<AVFifo, TFifoDeleter>;

// Replacements for header helpers that call exported functions (they would bypass the
// loader) or that do not compile in C++.
std::string AvErrorText(int AErrNum);          // av_err2str
int64_t AvioTell(AVIOContext* AContext);       // avio_tell
std::string FourccText(uint32_t AFourcc);      // av_fourcc2str
int CeilLog2(unsigned AValue);                 // av_ceil_log2

} // namespace vexmo
