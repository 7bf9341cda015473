// The decoding stages of the frames path: opening the decoders, decoding audio, video and
// subtitle packets with their timestamps, and handing the frames to the filter graphs
// (configuring a graph from its first frames and again when they change).
#include <cstring>

#include "engine/CustomFFmpeg.h"
#include "engine/FFmpegDecode.h"
#include "engine/FFmpegEncode.h"
#include "engine/FFmpegFilter.h"
#include "engine/FFmpegFrameData.h"
#include "engine/FFmpegHWDevice.h"
#include "options/CmdUtils.h"
#include "options/ErrorText.h"
#include "options/LibraryLog.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"
#include "runtime/TextUtils.h"

namespace vexmo {

namespace {

// Bits of TInputStream::decoding_needed.
constexpr int DECODING_FOR_OST = 1;
// The bits combine: a stream that is both encoded and filtered holds 1 | 2 = 3, so they are tested
// with & and not compared.
constexpr int DECODING_FOR_FILTER = 2;

TInputFile* FileOf(TCustomFFmpeg& E, const TInputStream* AIst) {
    return E.Finput_files[AIst->file_index];
}

// The decoder's offer of pixel formats: the first software format, or a hardware format
// whose device the stream asked for (-hwaccel) and can be set up.
AVPixelFormat PickHardwareFormat(AVCodecContext* ADecoder, const AVPixelFormat* AFormats) {
    // The decoder calls this by itself and passes no stream; OpenDecoder stored the stream in
    // opaque before opening it.
    auto* ist = static_cast<TInputStream*>(ADecoder->opaque);
    for (const AVPixelFormat* p = AFormats; *p != AV_PIX_FMT_NONE; ++p) {
        const AVPixFmtDescriptor* desc = av::util.av_pix_fmt_desc_get(*p);
        // The list is in the decoder's order of preference, so a software format ends the search
        // and hardware formats listed after it are not considered.
        if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL))
            return *p;
        if (ist->hwaccel_id != HWACCEL_GENERIC && ist->hwaccel_id != HWACCEL_AUTO)
            continue;
        const AVCodecHWConfig* config = nullptr;
        // The lookup returns null past the last configuration, so config stays null when none both
        // works through a device context and yields this format.
        for (int i = 0; (config = av::codec.avcodec_get_hw_config(ADecoder->codec, i)); ++i)
            if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) &&
                config->pix_fmt == *p)
                break;
        if (!config || config->device_type != ist->hwaccel_device_type)
            continue;
        if (InstallHWFrameRetrieval(ist) < 0) {
            // A hardware decoder asked for by the user must not quietly fall back, so the
            // negotiation fails here; in automatic mode the next offered format is tried.
            if (ist->hwaccel_id == HWACCEL_GENERIC) {
                LogFmt(nullptr, AV_LOG_FATAL,
                       "%s hwaccel requested for input stream #%d:%d, but cannot be initialized.\n",
                       av::util.av_hwdevice_get_type_name(config->device_type), ist->file_index,
                       ist->st->index);
                return AV_PIX_FMT_NONE;
            }
            continue;
        }
        // DecodeVideo compares each frame with this format to know whether the picture still has
        // to be fetched from the device.
        ist->hwaccel_pix_fmt = *p;
        return *p;
    }
    return AV_PIX_FMT_NONE;
}

// Counts the outcome and reports corrupt frames.
void CheckDecodeOutcome(TCustomFFmpeg& E, TInputStream* AIst, bool AGotOutput, int ARet,
                        const char* AWord, bool ACheckCorrupt = true) {
    // The comparison is the index: slot 0 counts frames that came out, slot 1 counts errors. A
    // call that merely needs more input has neither and is not counted.
    if (AGotOutput || ARet < 0)
        E.Fdecode_error_stat[ARet < 0]++;
    if (ARet < 0 && E.Fexit_on_error)
        E.RaiseExceptionFmt(llFatal, "decode %s error", AWord);
    if (!AGotOutput || !ACheckCorrupt)
        return;
    // decoded_frame holds something meaningful only after audio or video decoding, which is why
    // the subtitle stage turns this check off.
    const AVFrame* frame = AIst->decoded_frame.get();
    if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
        const std::string text = FormatText("%s: corrupt decoded frame in stream %d",
                                            FileOf(E, AIst)->ctx->url, AIst->st->index);
        if (E.Fexit_on_error)
            E.RaiseException(text, llFatal);
        FFLogger().Log(&E, llWarning, text);
    }
}

// Sends APacket (nullptr: nothing to send) and takes one frame.  0 with AGotOutput, or
// the decoder's error (AVERROR_EOF once it is drained).
int Decode(TInputStream* AIst, const AVPacket* APacket, AVFrame* AFrame, bool& AGotOutput) {
    AGotOutput = false;
    AVCodecContext* dec = AIst->dec_ctx.get();
    if (APacket) {
        // A packet without data and size is sent as nullptr, which switches the decoder to
        // draining. Further flush calls then get AVERROR_EOF from the send; that is tolerated,
        // because the frames still held must be received below.
        const int ret =
            av::codec.avcodec_send_packet(dec, APacket->data || APacket->size ? APacket : nullptr);
        if (ret < 0 && ret != AVERROR_EOF)
            return ret;
    }
    const int ret = av::codec.avcodec_receive_frame(dec, AFrame);
    // The decoder wants more input before it can give a frame: success, with AGotOutput left
    // false.
    if (ret == AVERROR(EAGAIN))
        return 0;
    if (ret < 0)
        return ret;
    if (AIst->want_frame_data) {
        // The slot must be free, as the record attached below would otherwise replace somebody
        // else's reference. In each failing branch the frame is released, so the caller never sees
        // a half-prepared one.
        if (AFrame->opaque_ref) {
            av::util.av_frame_unref(AFrame);
            return AVERROR_BUG;
        }
        AFrame->opaque_ref = av::util.av_buffer_allocz(sizeof(TFrameData));
        if (!AFrame->opaque_ref) {
            av::util.av_frame_unref(AFrame);
            return AVERROR(ENOMEM);
        }
        auto* fd = reinterpret_cast<TFrameData*>(AFrame->opaque_ref->data);
        // frame_number already counts the frame just received, so the first frame gets index 0.
        // The record keeps the decoder's own pts, before DecodeAudio or DecodeVideo changes it.
        fd->idx = dec->frame_number - 1;
        fd->pts = AFrame->pts;
        fd->tb = dec->pkt_timebase;
    }
    AGotOutput = true;
    return 0;
}

// Compares the rotation matrix the graph was set up with to that of the frame. Two absent matrices
// are equal and one absent matrix is a change; the size is checked before 9 * 4 = 36 bytes are
// compared.
bool SameDisplayMatrix(const TInputFilter* AFilter, const AVFrame* AFrame) {
    const AVFrameSideData* sd =
        av::util.av_frame_get_side_data(AFrame, AV_FRAME_DATA_DISPLAYMATRIX);
    if (!sd)
        return !AFilter->displaymatrix.get();
    return AFilter->displaymatrix.get() && sd->size >= 9 * sizeof(int32_t) &&
           std::memcmp(sd->data, AFilter->displaymatrix.get(), 9 * sizeof(int32_t)) == 0;
}

// A negative format marks an input that has had neither a frame nor stream parameters yet. The
// graph cannot be configured until every audio and video input has one; inputs of other types do
// not hold it back.
bool GraphInputsKnowFormat(const TFilterGraph* AGraph) {
    for (int i = 0; i < AGraph->nb_inputs; ++i) {
        const TInputFilter* f = AGraph->inputs[i];
        if (f->format < 0 && (f->type_ == AVMEDIA_TYPE_AUDIO || f->type_ == AVMEDIA_TYPE_VIDEO))
            return false;
    }
    return true;
}

// One frame into one filter input; the graph is configured (again) when the input's
// parameters change, and the frame waits in the input's queue while other inputs of
// the graph still lack theirs.
int SendFrameToFilter(TCustomFFmpeg& E, TInputFilter* AFilter, AVFrame* AFrame,
                      bool AKeepReference) {
    TFilterGraph* fg = AFilter->graph;
    // Changes in the basic parameters are collected first. The later tests may cancel that result
    // or force a rebuild, so their order matters.
    bool needReinit = AFilter->format != AFrame->format;
    switch (AFilter->ist->par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        needReinit |=
            AFilter->sample_rate != AFrame->sample_rate ||
            av::util.av_channel_layout_compare(&AFilter->ch_layout, &AFrame->ch_layout) != 0;
        break;
    case AVMEDIA_TYPE_VIDEO:
        needReinit |= AFilter->width != AFrame->width || AFilter->height != AFrame->height;
        break;
    default:
        break;
    }
    // With reinit_filters off, an existing graph survives changes of format, size or sample rate.
    // A graph not yet built is still configured.
    if (!AFilter->ist->reinit_filters && fg->graph)
        needReinit = false;
    // These changes force a rebuild even with reinit_filters off. References to one hardware
    // context share their data pointer, so comparing the pointers tells whether it is the same
    // context.
    if (!!AFilter->hw_frames_ctx.get() != !!AFrame->hw_frames_ctx ||
        (AFilter->hw_frames_ctx.get() &&
         AFilter->hw_frames_ctx->data != AFrame->hw_frames_ctx->data))
        needReinit = true;
    if (!SameDisplayMatrix(AFilter, AFrame))
        needReinit = true;

    int ret;
    // The parameters are stored before GraphInputsKnowFormat looks at them; the first frame of the
    // last waiting input is thus what lets the graph be configured.
    if (needReinit && (ret = TakeInputFilterParameters(AFilter, AFrame)) < 0)
        return ret;
    if (needReinit || !fg->graph) {
        if (!GraphInputsKnowFormat(fg)) {
            // The caller releases AFrame after this call, so the queue needs a reference of its
            // own. The queue owns the clone once it is written; if the write fails it is freed
            // here.
            AVFrame* copy = av::util.av_frame_clone(AFrame);
            if (!copy)
                return AVERROR(ENOMEM);
            ret = av::util.av_fifo_write(AFilter->frame_queue.get(), &copy, 1);
            if (ret < 0)
                av::util.av_frame_free(&copy);
            return ret;
        }
        // What the filters have finished is taken out before the graph is configured again.
        // AVERROR_EOF only says that nothing more comes and does not stop the change.
        ret = DrainFilterOutputs(E, true);
        if (ret < 0 && ret != AVERROR_EOF) {
            FFLogger().Log(&E, llError, "Error while filtering: " + ErrorText(ret));
            return ret;
        }
        ret = ConfigureFilterGraph(E, fg);
        if (ret < 0) {
            FFLogger().Log(&E, llError, "Error reinitializing filters!");
            return ret;
        }
    }
    // Without the keep flag the buffer source takes over the frame's reference and leaves the
    // frame empty for whoever uses it next.
    const int flags = AV_BUFFERSRC_FLAG_PUSH | (AKeepReference ? AV_BUFFERSRC_FLAG_KEEP_REF : 0);
    ret = av::filter.av_buffersrc_add_frame_flags(AFilter->filter, AFrame, flags);
    if (ret < 0 && ret != AVERROR_EOF)
        FFLogger().Log(&E, llError, "Error while filtering: " + ErrorText(ret));
    return ret;
}

// AFrame to every filter input of AIst; -1 for a stream that feeds none.
int FeedFrameToFilters(TCustomFFmpeg& E, TInputStream* AIst, AVFrame* AFrame) {
    int ret = -1;
    for (int i = 0; i < AIst->nb_filters; ++i) {
        // With three filter inputs the first two keep the reference and the third may take it,
        // which saves one more reference to the frame.
        ret = SendFrameToFilter(E, AIst->filters[i], AFrame, i < AIst->nb_filters - 1);
        // An input that accepts no more frames is not an error, and the remaining filters still
        // get theirs.
        if (ret == AVERROR_EOF)
            ret = 0;
        if (ret < 0) {
            LogText(nullptr, AV_LOG_ERROR,
                    "Failed to inject frame into filter network: " + ErrorText(ret) + "\n");
            break;
        }
    }
    return ret;
}

// Falls back on the parameters found in the input for a stream that ended before any frame came
// out. The channel layout may own memory, so it is copied by a call that can fail rather than
// assigned.
int TakeStreamParameters(TInputFilter* AFilter) {
    const AVCodecParameters* par = AFilter->ist->par.get();
    AFilter->format = par->format;
    AFilter->width = par->width;
    AFilter->height = par->height;
    AFilter->sample_aspect_ratio = par->sample_aspect_ratio;
    AFilter->sample_rate = par->sample_rate;
    return av::util.av_channel_layout_copy(&AFilter->ch_layout, &par->ch_layout);
}

// ---- subtitles drawn on a video canvas ----

int BlankCanvas(TInputStream* AIst) {
    AVFrame* frame = AIst->sub2video.frame.get();
    // Filters may still hold the previous picture. Dropping the reference and allocating a new
    // buffer leaves their copy untouched, where clearing the old buffer in place would erase it.
    av::util.av_frame_unref(frame);
    // The decoder's size wins; the size stored with the canvas serves while the decoder reports 0.
    frame->width = AIst->dec_ctx->width ? AIst->dec_ctx->width : AIst->sub2video.w;
    frame->height = AIst->dec_ctx->height ? AIst->dec_ctx->height : AIst->sub2video.h;
    frame->format = AV_PIX_FMT_RGB32;
    const int ret = av::util.av_frame_get_buffer(frame, 0);
    if (ret < 0)
        return ret;
    // Zero in all four bytes of a pixel also means zero alpha, so the canvas starts fully
    // transparent.
    std::memset(frame->data[0], 0, static_cast<size_t>(frame->height) * frame->linesize[0]);
    return 0;
}

void DrawSubtitleRect(TBaseFFmpeg& E, AVFrame* ACanvas, const AVSubtitleRect* ARect) {
    if (ARect->type != SUBTITLE_BITMAP) {
        FFLogger().Log(&E, llWarning, "sub2video: non-bitmap subtitle");
        return;
    }
    // The loops below do not clip, so a rectangle must lie wholly on the canvas. At x 700 and
    // width 30 it reaches 730 and is skipped on a canvas 720 wide.
    if (ARect->x < 0 || ARect->x + ARect->w > ACanvas->width || ARect->y < 0 ||
        ARect->y + ARect->h > ACanvas->height) {
        FFLogger().Log(&E, llWarning, "sub2video: rectangle (%d %d %d %d) overflowing %d %d",
                       ARect->x, ARect->y, ARect->w, ARect->h, ACanvas->width, ACanvas->height);
        return;
    }
    const auto* pal = reinterpret_cast<const uint32_t*>(ARect->data[1]);
    // Four bytes per canvas pixel: with a line size of 2880, x 10 and y 2 start at 2 * 2880 + 10 *
    // 4 = 5800. The source has one byte per pixel, an index into the palette.
    uint8_t* dst = ACanvas->data[0] + ARect->y * ACanvas->linesize[0] + ARect->x * 4;
    const uint8_t* src = ARect->data[0];
    for (int y = 0; y < ARect->h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(dst);
        for (int x = 0; x < ARect->w; ++x)
            row[x] = pal[src[x]];
        dst += ACanvas->linesize[0];
        src += ARect->linesize[0];
    }
}

void PushCanvas(TInputStream* AIst, int64_t APts) {
    AVFrame* frame = AIst->sub2video.frame.get();
    // last_pts lets Sub2VideoHeartbeat tell whether the canvas is behind another stream. The
    // reference is kept on each push, because the same canvas goes to several filters and may be
    // sent again later.
    AIst->sub2video.last_pts = frame->pts = APts;
    for (int i = 0; i < AIst->nb_filters; ++i) {
        const int ret = av::filter.av_buffersrc_add_frame_flags(
            AIst->filters[i]->filter, frame, AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH);
        if (ret < 0 && ret != AVERROR_EOF)
            LogText(nullptr, AV_LOG_WARNING,
                    "Error while add the frame to buffer source(" + ErrorText(ret) + ").\n");
    }
}

} // namespace

void Sub2VideoUpdate(TBaseFFmpeg& E, TInputStream* AIst, int64_t AHeartbeatPts,
                     const AVSubtitle* ASub) {
    // Streams without a canvas are left alone, so the call does nothing for them.
    AVFrame* frame = AIst->sub2video.frame.get();
    if (!frame)
        return;
    int64_t pts, endPts;
    unsigned rects = 0;
    if (ASub) {
        // Display times are milliseconds after the subtitle's pts in microseconds. A pts of
        // 5000000 shown from 0 to 2000 covers 5000 to 7000 in a 1/1000 time base. The LL factor
        // keeps the product from wrapping at 32 bits.
        pts = av::util.av_rescale_q(ASub->pts + ASub->start_display_time * 1000LL, AV_TIME_BASE_Q,
                                    AIst->st->time_base);
        endPts = av::util.av_rescale_q(ASub->pts + ASub->end_display_time * 1000LL, AV_TIME_BASE_Q,
                                       AIst->st->time_base);
        rects = ASub->num_rects;
    } else {
        // Starting up, the canvas shows from the heartbeat on; later an empty canvas
        // follows the end of the previous picture.
        pts = AIst->sub2video.initialize ? AHeartbeatPts : AIst->sub2video.end_pts;
        // An empty canvas has no end of its own; the heartbeat and the flush read this value as
        // nothing left to clear.
        endPts = INT64_MAX;
    }
    if (BlankCanvas(AIst) < 0) {
        LogText(nullptr, AV_LOG_ERROR, "Impossible to get a blank canvas.\n");
        return;
    }
    for (unsigned i = 0; i < rects; ++i)
        DrawSubtitleRect(E, frame, ASub->rects[i]);
    PushCanvas(AIst, pts);
    // The end is stored only after the picture is pushed, as the next call without a subtitle
    // starts its empty canvas there. A failed blank canvas returns earlier and leaves the old
    // state.
    AIst->sub2video.end_pts = endPts;
    AIst->sub2video.initialize = 0;
}

namespace {

void Sub2VideoFlush(TCustomFFmpeg& E, TInputStream* AIst) {
    // A picture with a known end is followed by an empty canvas at that end, or it would stay
    // visible until the output stops.
    if (AIst->sub2video.end_pts < INT64_MAX)
        Sub2VideoUpdate(E, AIst, INT64_MAX, nullptr);
    for (int i = 0; i < AIst->nb_filters; ++i) {
        if (!AIst->filters[i]->filter)
            continue;
        // A null frame marks the end of the stream for the filter; inputs whose graph was not
        // configured have nothing to be told.
        const int ret = av::filter.av_buffersrc_add_frame(AIst->filters[i]->filter, nullptr);
        if (ret < 0 && ret != AVERROR_EOF)
            LogText(nullptr, AV_LOG_WARNING, "Flush the frame error.\n");
    }
}

// A decoded subtitle: to the canvas (or queued for a graph still to be configured), and
// encoded for every output subtitle stream of the stream.
int ProcessSubtitle(TCustomFFmpeg& E, TInputStream* AIst, AVSubtitle& ASub) {
    // Takes over ASub: it is either moved into the waiting queue or freed before returning, so
    // callers must not use or free it afterwards.
    int ret = 0;
    bool keep = false;
    if (AIst->sub2video.frame.get()) {
        // The heartbeat time is ignored when a subtitle is given.
        Sub2VideoUpdate(E, AIst, INT64_MIN, &ASub);
    } else if (AIst->nb_filters) {
        if (!AIst->sub2video.sub_queue.get())
            AIst->sub2video.sub_queue.reset(
                av::util.av_fifo_alloc2(8, sizeof(AVSubtitle), AV_FIFO_FLAG_AUTO_GROW));
        if (!AIst->sub2video.sub_queue.get()) {
            ret = AVERROR(ENOMEM);
        } else {
            ret = av::util.av_fifo_write(AIst->sub2video.sub_queue.get(), &ASub, 1);
            // The queue stores the structure bytewise, so the rectangles belong to the queued copy
            // now and freeing them below would leave it with dangling pointers.
            keep = ret >= 0;
        }
    }
    // A subtitle without rectangles only clears the picture, so it reaches the canvas but is not
    // encoded.
    if (ASub.num_rects) {
        for (int i = 0; i < E.Fnb_output_files; ++i) {
            TOutputFile* of = E.Foutput_files[i];
            for (int j = 0; j < of->nb_streams; ++j) {
                TOutputStream* ost = of->streams[j];
                if (ost->ist != AIst || !ost->enc_ctx.get() ||
                    ost->enc_ctx->codec_type != AVMEDIA_TYPE_SUBTITLE)
                    continue;
                OutputSubtitle(E, of, ost, &ASub);
            }
        }
    }
    if (!keep)
        av::codec.avsubtitle_free(&ASub);
    return ret;
}

} // namespace

int DecoderAutoThreads(int ACores) {
    // A frame-threaded decoder gives a picture back only when the conversion thread hands
    // it the next packet, and that thread also filters each picture and passes it to the
    // encoders.  With two decoding threads on two cores the decoder then runs dry while
    // the conversion thread is busy; a third keeps a packet in hand for it.  With more
    // cores the other stages have cores of their own.
    return ACores == 2 ? 3 : ACores;
}

int OpenDecoder(TCustomFFmpeg& E, TInputStream* AIst, std::string& AError) {
    AVCodecContext* dec = AIst->dec_ctx.get();
    dec->opaque = AIst;
    dec->get_format = PickHardwareFormat;
    if (dec->codec_id == AV_CODEC_ID_DVB_SUBTITLE && (AIst->decoding_needed & DECODING_FOR_OST)) {
        av::util.av_dict_set(InOut(AIst->decoder_opts), "compute_edt", "1", AV_DICT_DONT_OVERWRITE);
        if (AIst->decoding_needed & DECODING_FOR_FILTER)
            FFLogger().Log(&E, llWarning,
                           "Warning using DVB subtitles for filtering and output at the same time "
                           "is not fully "
                           "supported, also see -compute_edt [0|1]");
    }
    dec->pkt_timebase = AIst->st->time_base;
    int ret = SetupDecoderHWDevice(E, AIst);
    if (ret < 0) {
        AError = FormatText("Device setup failed for decoder on input stream #%d:%d ",
                            AIst->file_index, AIst->st->index) +
                 ErrorText(ret);
        return ret;
    }
    if (!av::util.av_dict_get(AIst->decoder_opts.get(), "threads", nullptr, 0))
        av::util.av_dict_set_int(InOut(AIst->decoder_opts), "threads", DecoderAutoThreads(E.AutoThreads()), 0);
    if (AIst->st->disposition & AV_DISPOSITION_ATTACHED_PIC)
        av::util.av_dict_set(InOut(AIst->decoder_opts), "threads", "1", 0);
    ret = av::codec.avcodec_open2(dec, AIst->avdec, InOut(AIst->decoder_opts));
    if (ret == AVERROR_EXPERIMENTAL)
        E.RaiseException("abort codec experimental", llFatal);
    if (ret < 0) {
        AError = FormatText("Error while opening decoder for input stream #%d:%d ",
                            AIst->file_index, AIst->st->index) +
                 ErrorText(ret);
        return ret;
    }
    if (const AVDictionaryEntry* e =
            av::util.av_dict_get(AIst->decoder_opts.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX))
        E.RaiseExceptionFmt(llFatal, "Option %s not found.", e->key);
    return 0;
}

int DecodeAudio(TCustomFFmpeg& E, TInputStream* AIst, AVPacket* APacket, bool& AGotOutput,
                bool& ADecodeFailed) {
    AVFrame* frame = AIst->decoded_frame.get();
    int ret = Decode(AIst, APacket, frame, AGotOutput);
    if (ret < 0)
        ADecodeFailed = true;
    // The end of a flush is an expected result and is not counted as a decoding error.
    if (ret != AVERROR_EOF)
        CheckDecodeOutcome(E, AIst, AGotOutput, ret, "audio");
    if (!AGotOutput || ret < 0)
        return ret;

    const AVCodecContext* dec = AIst->dec_ctx.get();
    if (frame->nb_samples <= 0)
        E.RaiseExceptionFmt(llFatal, "the decoder \"%s\" return bad result.", dec->codec->name);
    AIst->samples_decoded += frame->nb_samples;
    AIst->frames_decoded++;
    // Audio advances its own predictions, since RunDecoder does so only for video: 1024 samples at
    // 48000 Hz add 21333 microseconds to both.
    AIst->next_pts += static_cast<int64_t>(frame->nb_samples) * AV_TIME_BASE / frame->sample_rate;
    AIst->next_dts += static_cast<int64_t>(frame->nb_samples) * AV_TIME_BASE / frame->sample_rate;

    if (E.OnInputAudioHook)
        E.OnInputAudioHook(&E, AIst->pts, frame->data[0], FirstPlaneBytes(frame), dec->sample_rate,
                           dec->ch_layout.nb_channels, dec->sample_fmt);

    AVRational tb = AIst->st->time_base;
    // A frame without a time takes the packet's pts, or failing that the predicted dts. That one
    // is in microseconds, so the time base changes with it.
    if (frame->pts == AV_NOPTS_VALUE) {
        if (APacket && APacket->pts != AV_NOPTS_VALUE) {
            frame->pts = APacket->pts;
        } else {
            frame->pts = AIst->dts;
            tb = AV_TIME_BASE_Q;
        }
    }
    // A distance between packets longer than the packet lasts is a real gap. With pts 0 and then
    // 4096 at a duration of 1024 the rescaling state is reset, so the gap is not smoothed away.
    if (APacket && APacket->duration && AIst->prev_pkt_pts != AV_NOPTS_VALUE &&
        APacket->pts - AIst->prev_pkt_pts > APacket->duration)
        AIst->filter_in_rescale_delta_last = AV_NOPTS_VALUE;
    if (APacket)
        AIst->prev_pkt_pts = APacket->pts;
    if (frame->pts != AV_NOPTS_VALUE) {
        // Converts to sample units while following the sample count, so coarse times do not
        // jitter. Frames of 1024 samples at 48000 Hz stamped 0, 21 and 43 ms become 0, 1024 and
        // 2048, where plain rescaling would give 0, 1008 and 2064.
        const AVRational sampleTb{1, frame->sample_rate};
        frame->pts = av::util.av_rescale_delta(tb, frame->pts, sampleTb, frame->nb_samples,
                                               &AIst->filter_in_rescale_delta_last, sampleTb);
    }
    AIst->nb_samples = frame->nb_samples;
    const int err = FeedFrameToFilters(E, AIst, frame);
    av::util.av_frame_unref(frame);
    // A filter error is returned with ADecodeFailed still false, so RunDecoder ends the run
    // instead of skipping the packet.
    return err < 0 ? err : ret;
}

int DecodeVideo(TCustomFFmpeg& E, TInputStream* AIst, AVPacket* APacket, bool AEof,
                bool& AGotOutput, int64_t& ADurationPts, bool& ADecodeFailed) {
    AGotOutput = false;
    // Sent to the decoder, an empty packet would start draining in the middle of the stream, so it
    // is accepted only at the end.
    if (!AEof && APacket && APacket->size == 0)
        return 0;
    // The clock's dts replaces the packet's own, so the decoder gets a predicted time even where
    // the input had none.
    const int64_t dts = AIst->dts != AV_NOPTS_VALUE
                            ? av::util.av_rescale_q(AIst->dts, AV_TIME_BASE_Q, AIst->st->time_base)
                            : AV_NOPTS_VALUE;
    if (APacket)
        APacket->dts = dts;
    // No packet carries a time during the flush, so every flush call appends its predicted dts
    // here, before decoding. Frames that come out without a time draw on this list below.
    if (AEof) {
        void* grown = av::util.av_realloc_array(AIst->dts_buffer.get(), AIst->nb_dts_buffer + 1,
                                                sizeof(int64_t));
        if (!grown)
            return AVERROR(ENOMEM);
        (void)AIst->dts_buffer.release(); // moved into the grown block
        AIst->dts_buffer.reset(static_cast<int64_t*>(grown));
        AIst->dts_buffer[AIst->nb_dts_buffer++] = dts;
    }

    AVFrame* frame = AIst->decoded_frame.get();
    AVCodecContext* dec = AIst->dec_ctx.get();
    int ret = Decode(AIst, APacket, frame, AGotOutput);
    if (ret < 0)
        ADecodeFailed = true;
    // The decoder may find a longer reordering delay than the input announced. H.264 streams take
    // over the larger value; other codecs only get a warning.
    if (AIst->par->video_delay < dec->has_b_frames) {
        if (dec->codec_id == AV_CODEC_ID_H264)
            AIst->par->video_delay = dec->has_b_frames;
        else
            LogFmt(
                dec, AV_LOG_WARNING,
                "video_delay is larger in decoder than demuxer %d > %d.\n"
                "If you want to help, upload a sample of this file to the media library's sample "
                "upload site and contact its developers' mailing list.\n",
                dec->has_b_frames, AIst->par->video_delay);
    }
    if (ret != AVERROR_EOF)
        CheckDecodeOutcome(E, AIst, AGotOutput, ret, "video");
    // A mismatch is only logged here; SendFrameToFilter adapts the graph by looking at the frame
    // itself.
    if (AGotOutput && ret >= 0 &&
        (dec->width != frame->width || dec->height != frame->height ||
         dec->pix_fmt != frame->format))
        FFLogger().Log(&E, llDebug, "Frame parameters mismatch context %d,%d,%d != %d,%d,%d",
                       frame->width, frame->height, frame->format, dec->width, dec->height,
                       dec->pix_fmt);
    if (!AGotOutput || ret < 0)
        return ret;

    // A negative setting leaves the field order the decoder found.
    if (AIst->top_field_first >= 0)
        frame->top_field_first = AIst->top_field_first;
    AIst->frames_decoded++;
    // The format test matters because a decoder with a hardware device may still deliver a
    // software frame, which needs no transfer.
    if (AIst->hwaccel_retrieve_data && frame->format == AIst->hwaccel_pix_fmt) {
        const int err = AIst->hwaccel_retrieve_data(dec, frame);
        if (err < 0) {
            av::util.av_frame_unref(frame);
            return err;
        }
    }

    int64_t bestEffort = frame->best_effort_timestamp;
    ADurationPts = frame->pkt_duration;
    // A forced rate ignores the decoder's time and numbers the frames one by one.
    if (AIst->framerate.num)
        bestEffort = AIst->cfr_next_pts++;
    // The oldest stored dts goes to the first frame without a time: from 100, 140, 180 it takes
    // 100 and leaves 140, 180.
    if (AEof && bestEffort == AV_NOPTS_VALUE && AIst->nb_dts_buffer > 0) {
        bestEffort = AIst->dts_buffer[0];
        std::memmove(AIst->dts_buffer.get(), AIst->dts_buffer.get() + 1,
                     sizeof(int64_t) * (AIst->nb_dts_buffer - 1));
        AIst->nb_dts_buffer--;
    }
    if (bestEffort != AV_NOPTS_VALUE) {
        frame->pts = bestEffort;
        // The frame's real time corrects the clock; RunDecoder then adds the frame's duration to
        // next_pts.
        const int64_t ts = av::util.av_rescale_q(bestEffort, AIst->st->time_base, AV_TIME_BASE_Q);
        if (ts != AV_NOPTS_VALUE)
            AIst->next_pts = AIst->pts = ts;
    }
    if (E.Fdebug_ts) {
        const AVRational tb = AIst->st->time_base;
        FFLogger().Log(
            &E, llInfo,
            "decoder -> ist_index:%d type:video frame_pts:%s frame_pts_time:%s best_effort_ts:%lld "
            "best_effort_ts_time:%s keyframe:%d frame_type:%d time_base:%d/%d",
            AIst->st->index, TimestampText(frame->pts).c_str(),
            TimestampTimeText(frame->pts, tb).c_str(), static_cast<long long>(bestEffort),
            TimestampTimeText(bestEffort, tb).c_str(), frame->key_frame, frame->pict_type, tb.num,
            tb.den);
    }
    // An aspect ratio given by the input wins over the one the decoder found.
    if (AIst->st->sample_aspect_ratio.num)
        frame->sample_aspect_ratio = AIst->st->sample_aspect_ratio;
    // The hooks run after the transfer from the device and after the time is set, and before the
    // filters take the frame over.
    E.RunInputHooks(AIst, frame);
    const int err = FeedFrameToFilters(E, AIst, frame);
    av::util.av_frame_unref(frame);
    return err < 0 ? err : ret;
}

int DecodeSubtitlePacket(TCustomFFmpeg& E, TInputStream* AIst, AVPacket* APacket, bool& AGotOutput,
                         bool& ADecodeFailed) {
    AVSubtitle sub{};
    int got = 0;
    int ret = av::codec.avcodec_decode_subtitle2(AIst->dec_ctx.get(), &sub, &got, APacket);
    AGotOutput = got;
    CheckDecodeOutcome(E, AIst, AGotOutput, ret, "subtitle", false);
    if (ret >= 0 && !got && !APacket->size && AIst->fix_sub_duration && AIst->prev_sub.got_output) {
        // At the end no next subtitle comes to fix the held one: it keeps its own duration
        // rather than being lost.
        std::swap(sub, static_cast<AVSubtitle&>(AIst->prev_sub.subtitle));
        // The swap moves the held subtitle into sub, and clearing the flag keeps a repeated flush
        // from sending it twice.
        AIst->prev_sub.got_output = 0;
        const int err = ProcessSubtitle(E, AIst, sub);
        if (err < 0)
            return err;
    }
    if (ret < 0 || !got) {
        // RunDecoder reads this flag only with a negative result, so a packet that merely gives no
        // subtitle is not reported as a failure.
        ADecodeFailed = true;
        if (!APacket->size)
            Sub2VideoFlush(E, AIst);
        return ret;
    }
    AIst->frames_decoded++;
    if (AIst->fix_sub_duration) {
        // Each subtitle waits for the next one, which may cut its display short.
        int end = 1;
        TPrevSub& prev = AIst->prev_sub;
        if (prev.got_output) {
            // The gap between the two subtitles in milliseconds: from 1000000 to 3500000 it is
            // 2500, so a held subtitle meant to last 4000 is cut to 2500. A shorter one keeps its
            // end.
            end = static_cast<int>(
                av::util.av_rescale(sub.pts - prev.subtitle.pts, 1000, AV_TIME_BASE));
            if (end < static_cast<int>(prev.subtitle.end_display_time)) {
                LogFmt(nullptr, AV_LOG_DEBUG, "Subtitle duration reduced from %d to %d%s\n",
                       static_cast<int>(prev.subtitle.end_display_time), end,
                       end <= 0 ? ", dropping it" : "");
                prev.subtitle.end_display_time = end;
            }
        }
        // The new subtitle becomes the held one, and the one held before is processed now with its
        // own result. For the very first subtitle nothing comes out, so got turns 0 and the
        // function returns below.
        std::swap(got, prev.got_output);
        std::swap(ret, prev.ret);
        std::swap(sub, static_cast<AVSubtitle&>(prev.subtitle));
        AGotOutput = got;
        // The new subtitle starts no later than the old one, which leaves the old one no time on
        // screen. After the swap sub is that old one, and it has to be freed here.
        if (end <= 0) {
            av::codec.avsubtitle_free(&sub);
            return ret;
        }
        if (!got)
            return ret;
    }
    const int err = ProcessSubtitle(E, AIst, sub);
    return err < 0 ? err : ret;
}

int CloseFilterInput(TCustomFFmpeg&, TInputFilter* AFilter, int64_t APts) {
    // Set before anything else, so a graph configured later can still learn that this input has
    // ended.
    AFilter->eof = 1;
    if (AFilter->filter)
        return av::filter.av_buffersrc_close(AFilter->filter, APts, AV_BUFFERSRC_FLAG_PUSH);
    // Without a graph, the stream's own parameters stand in for the frame that never came, and the
    // other inputs of the graph need not wait for this one.
    if (AFilter->format < 0) {
        const int ret = TakeStreamParameters(AFilter);
        if (ret < 0)
            return ret;
    }
    // Only audio and video need a format, matching the test in GraphInputsKnowFormat.
    if (AFilter->format < 0 &&
        (AFilter->type_ == AVMEDIA_TYPE_AUDIO || AFilter->type_ == AVMEDIA_TYPE_VIDEO)) {
        LogFmt(nullptr, AV_LOG_ERROR, "Cannot determine format of input stream %d:%d after EOF\n",
               AFilter->ist->file_index, AFilter->ist->st->index);
        return AVERROR_INVALIDDATA;
    }
    return 0;
}

void Sub2VideoHeartbeat(TCustomFFmpeg& E, TInputFile* AFile, int64_t APts, AVRational ATimeBase) {
    if (APts == AV_NOPTS_VALUE)
        return;
    for (int i = 0; i < AFile->nb_streams; ++i) {
        TInputStream* ist = AFile->streams[i];
        if (!ist->sub2video.frame.get())
            continue;
        // Subtitles usually come ahead of the other streams; resend the canvas only when
        // it is behind this packet.
        const int64_t pts = av::util.av_rescale_q(APts, ATimeBase, ist->st->time_base) - 1;
        if (pts <= ist->sub2video.last_pts)
            continue;
        // The picture has run out or none was sent yet. With an end of 7000, a packet at 7001
        // gives pts 7000 and brings the empty canvas, which starts at 7000.
        if (pts >= ist->sub2video.end_pts || ist->sub2video.initialize)
            Sub2VideoUpdate(E, ist, pts + 1, nullptr);
        // A failed request means a filter asked for a picture and found none. Only then is the
        // same canvas sent again, which avoids piling up identical frames.
        unsigned requests = 0;
        for (int j = 0; j < ist->nb_filters; ++j)
            if (ist->filters[j]->filter)
                requests += av::filter.av_buffersrc_get_nb_failed_requests(ist->filters[j]->filter);
        if (requests)
            PushCanvas(ist, pts);
    }
}

namespace {

// A deep copy of a held subtitle with its rectangles.
int CopySubtitle(AVSubtitle& ADst, const AVSubtitle& ASrc) {
    ADst = ASrc;
    // The assignment copied the source's pointer. It is cleared at once, so that freeing a
    // half-built copy cannot release the rectangles of the held subtitle.
    ADst.rects = nullptr;
    ADst.num_rects = 0;
    if (!ASrc.num_rects)
        return 0;
    ADst.rects =
        static_cast<AVSubtitleRect**>(av::util.av_calloc(ASrc.num_rects, sizeof(AVSubtitleRect*)));
    if (!ADst.rects)
        return AVERROR(ENOMEM);
    for (unsigned i = 0; i < ASrc.num_rects; ++i) {
        const AVSubtitleRect* s = ASrc.rects[i];
        auto* d = static_cast<AVSubtitleRect*>(av::util.av_mallocz(sizeof(AVSubtitleRect)));
        if (!d)
            return AVERROR(ENOMEM);
        // The count grows as soon as the rectangle is stored, so after a later failure the
        // caller's avsubtitle_free also finds the unfinished one.
        ADst.rects[ADst.num_rects++] = d;
        d->type = s->type;
        d->flags = s->flags;
        d->x = s->x;
        d->y = s->y;
        d->w = s->w;
        d->h = s->h;
        d->nb_colors = s->nb_colors;
        if (s->text && !(d->text = av::util.av_strdup(s->text)))
            return AVERROR(ENOMEM);
        if (s->ass && !(d->ass = av::util.av_strdup(s->ass)))
            return AVERROR(ENOMEM);
        if (s->type == SUBTITLE_BITMAP && s->data[0]) {
            d->linesize[0] = s->linesize[0];
            d->data[0] = static_cast<uint8_t*>(
                av::util.av_memdup(s->data[0], static_cast<size_t>(s->h) * s->linesize[0]));
            // The palette gets its full size of 256 entries of 4 bytes whatever the source uses;
            // 16 colours copy 64 bytes and the rest stays zero.
            d->data[1] = static_cast<uint8_t*>(av::util.av_mallocz(1024));
            if (!d->data[0] || !d->data[1])
                return AVERROR(ENOMEM);
            if (s->data[1])
                std::memcpy(d->data[1], s->data[1], 4 * std::min(s->nb_colors, 256));
        }
    }
    return 0;
}

} // namespace

int FixSubDurationHeartbeat(TCustomFFmpeg& E, TOutputStream* AOst, const AVPacket* APacket) {
    // A key video packet of a stream asked for heartbeats cuts the held subtitles of the
    // other streams of its output at its time.
    if (!AOst->fix_sub_duration_heartbeat || !(APacket->flags & AV_PKT_FLAG_KEY))
        return 0;
    TOutputFile* of = E.Foutput_files[AOst->file_index];
    // Subtitle times are in microseconds, so the packet's time is brought to the same unit before
    // they are compared.
    const int64_t signal = av::util.av_rescale_q(APacket->pts, APacket->time_base, AV_TIME_BASE_Q);
    for (int i = 0; i < of->nb_streams; ++i) {
        TOutputStream* other = of->streams[i];
        TInputStream* ist = other->ist;
        if (other == AOst || !ist || !ist->decoding_needed || !ist->fix_sub_duration)
            continue;
        if (ist->par->codec_type != AVMEDIA_TYPE_SUBTITLE || !ist->prev_sub.got_output)
            continue;
        const AVSubtitle& held = ist->prev_sub.subtitle;
        // The cut must come after the held subtitle starts, or the first part would have no
        // length.
        if (!held.num_rects || signal <= held.pts)
            continue;
        AVSubtitle copy{};
        // ProcessSubtitle frees what it is given, while the held subtitle has to stay for its
        // remaining time, so a deep copy is sent.
        int ret = CopySubtitle(copy, held);
        if (ret < 0) {
            av::codec.avsubtitle_free(&copy);
            return ret;
        }
        // A held pts of 10000000 and a key packet at 12000000 give 2000 ms, so a copy due to last
        // 5000 ends at 2000. This has to come before the pts is moved below, because held refers
        // to that same record.
        const int64_t end = av::util.av_rescale(signal - held.pts, 1000, AV_TIME_BASE);
        if (end < static_cast<int64_t>(copy.end_display_time))
            copy.end_display_time = static_cast<uint32_t>(end);
        // The held subtitle goes on from the heartbeat.
        ist->prev_sub.subtitle.pts = signal;
        ist->prev_sub.subtitle.start_display_time = 0;
        ret = ProcessSubtitle(E, ist, copy);
        if (ret < 0)
            return ret;
    }
    return 0;
}

} // namespace vexmo
