// TDERevedor: video decoding, the optional filter chain, the packed picture and its
// bitmap copies.
#include <cinttypes>

#include "components/DecoderState.h"
#include "components/FFDecode.h"
#include "threads/ThreadLayer.h"
#include "options/CmdUtils.h"
#include "runtime/FFLoader.h"

namespace vexmo {

int TDERevedor::SendVideoPacket(const AVPacket* APacket) {
    if (APacket) FDecoding->FLastVideoPktPTS = APacket->pts;
    const int ret = av::codec.avcodec_send_packet(FDecoding->FVideoCodec.get(), APacket);
    if (ret < 0 && ret != AVERROR_EOF)
        Log(llWarning, "Error while decoding video stream #%d: %s", FDecoding->FVideoStreamIndex, ErrorText(ret).c_str());
    return ret;
}

int TDERevedor::TakeFilteredPicture() {
    av::util.av_frame_unref(FDecoding->FFilteredFrame.get());
    const int ret = av::filter.av_buffersink_get_frame(FDecoding->Fbuffersink_ctx, FDecoding->FFilteredFrame.get());
    if (ret < 0) return ret;
    const bool stored = StorePicture(FDecoding->FFilteredFrame.get());
    return stored ? 1 : AVERROR(ENOMEM);
}

int TDERevedor::ReceivePicture() {
    for (;;) {
        if (FDecoding->Ffilter_graph && TakeFilteredPicture() == 1) return 1;
        const int ret = av::codec.avcodec_receive_frame(FDecoding->FVideoCodec.get(), FDecoding->FDecodedFrame.get());
        if (ret == AVERROR(EAGAIN)) return 0;
        if (ret == AVERROR_EOF) {
            // Pictures the filters still hold come out after the end of their input.
            if (FDecoding->Ffilter_graph && !FDecoding->FFilterFlushed) {
                FDecoding->FFilterFlushed = true;
                if (av::filter.av_buffersrc_add_frame_flags(FDecoding->Fbuffersrc_ctx, nullptr, 0) >= 0) continue;
                return AVERROR_EOF;
            }
            return AVERROR_EOF;
        }
        if (ret < 0) {
            Log(llWarning, "Error while decoding video stream #%d: %s", FDecoding->FVideoStreamIndex, ErrorText(ret).c_str());
            return 0;
        }
        LogDecodedPicture(FDecoding->FDecodedFrame.get());
        const int filtered = FilterFrame(FDecoding->FDecodedFrame.get());
        if (filtered != 0) return filtered;
    }
}

void TDERevedor::LogDecodedPicture(const AVFrame* AFrame) {
    Log(llDebug, "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, pict_type=%d(%c)", FDecoding->FVideoStreamIndex,
        AFrame->pkt_dts, AFrame->pts, AFrame->key_frame, static_cast<int>(AFrame->pict_type),
        av::util.av_get_picture_type_char(AFrame->pict_type));
}

// 1: the frame is the new picture, 0: it went into the filter graph (or was dropped).
int TDERevedor::FilterFrame(AVFrame* AFrame) {
    const bool inputChanged = FDecoding->Ffilter_graph && (AFrame->width != FDecoding->FFilterInWidth || AFrame->height != FDecoding->FFilterInHeight ||
                                                AFrame->format != FDecoding->FFilterInFormat);
    if (FDecoding->Fvfilters != FDecoding->Flast_vfilters || inputChanged) {
        FreeFilterGraph();
        FDecoding->Flast_vfilters = FDecoding->Fvfilters;
        if (!FDecoding->Fvfilters.empty() && !ConfigureFilterGraph(AFrame)) {
            Log(llError, "Error while configuring the filtergraph: %s", FState->FLastErrMsg.c_str());
            FreeFilterGraph();
            FDecoding->Fvfilters.clear();
            FDecoding->Flast_vfilters.clear();
        }
    }
    if (!FDecoding->Ffilter_graph) return StorePicture(AFrame) ? 1 : AVERROR(ENOMEM);
    const int ret = av::filter.av_buffersrc_add_frame_flags(FDecoding->Fbuffersrc_ctx, AFrame, 0);
    if (ret < 0) {
        Log(llError, "Error while feeding the filtergraph");
        av::util.av_frame_unref(AFrame);
    }
    return 0;
}

bool TDERevedor::ConfigureFilterGraph(const AVFrame* AFrame) {
    if (!FFLoader().Need(avFilter)) {
        FState->FLastErrMsg = FFLoader().LastErrMsg();
        return false;
    }
    FDecoding->Ffilter_graph.reset(av::filter.avfilter_graph_alloc());
    if (!FDecoding->Ffilter_graph) {
        FState->FLastErrMsg = ErrorText(AVERROR(ENOMEM));
        return false;
    }
    FDecoding->Ffilter_graph->nb_threads = FDecoding->FVideoFilterThreads > 0 ? FDecoding->FVideoFilterThreads : CoreCount();
    const AVStream* st = FState->FFileHandle->streams[FDecoding->FVideoStreamIndex];
    AVRational sar = AFrame->sample_aspect_ratio;
    if (sar.num < 1 || sar.den < 1) sar = {1, 1};
    std::string args = FormatText("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", AFrame->width,
                                  AFrame->height, AFrame->format, st->time_base.num, st->time_base.den, sar.num,
                                  sar.den);
    if (FDecoding->FFrameRate.num > 0 && FDecoding->FFrameRate.den > 0) args += FormatText(":frame_rate=%d/%d", FDecoding->FFrameRate.num, FDecoding->FFrameRate.den);

    if (av::filter.avfilter_graph_create_filter(&FDecoding->Fbuffersrc_ctx, av::filter.avfilter_get_by_name("buffer"), "in",
                                                args.c_str(), nullptr, FDecoding->Ffilter_graph.get()) < 0) {
        FState->FLastErrMsg = "Cannot create buffer source";
        return false;
    }
    // The sink takes whatever the chain gives out: a chain without a format filter keeps
    // the stream's pixel format, and one with a format filter delivers the format asked
    // for (the picture records its format).
    if (av::filter.avfilter_graph_create_filter(&FDecoding->Fbuffersink_ctx, av::filter.avfilter_get_by_name("buffersink"),
                                                "out", nullptr, nullptr, FDecoding->Ffilter_graph.get()) < 0) {
        FState->FLastErrMsg = "Cannot create buffer sink";
        return false;
    }
    TFilterInOutPtr outputs(av::filter.avfilter_inout_alloc());
    TFilterInOutPtr inputs(av::filter.avfilter_inout_alloc());
    if (!outputs || !inputs) {
        FState->FLastErrMsg = ErrorText(AVERROR(ENOMEM));
        return false;
    }
    outputs->name = av::util.av_strdup("in");
    outputs->filter_ctx = FDecoding->Fbuffersrc_ctx;
    inputs->name = av::util.av_strdup("out");
    inputs->filter_ctx = FDecoding->Fbuffersink_ctx;
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    int ret = av::filter.avfilter_graph_parse_ptr(FDecoding->Ffilter_graph.get(), FDecoding->Fvfilters.c_str(), &in, &out, nullptr);
    inputs.reset(in);
    outputs.reset(out);
    if (ret >= 0) ret = av::filter.avfilter_graph_config(FDecoding->Ffilter_graph.get(), nullptr);
    if (ret < 0) {
        FState->FLastErrMsg = ErrorText(ret);
        return false;
    }
    FDecoding->FFilterInWidth = AFrame->width;
    FDecoding->FFilterInHeight = AFrame->height;
    FDecoding->FFilterInFormat = AFrame->format;
    FDecoding->FFilterFlushed = false;
    return true;
}

void TDERevedor::FreeFilterGraph() {
    FDecoding->Ffilter_graph.reset();
    FDecoding->Fbuffersrc_ctx = nullptr;
    FDecoding->Fbuffersink_ctx = nullptr;
    FDecoding->FFilterFlushed = false;
}

int64_t TDERevedor::PictureTimestamp(const AVFrame* AFrame) const {
    int64_t ts = AFrame->pkt_dts;
    if (ts == AV_NOPTS_VALUE) ts = AFrame->pts;
    if (ts == AV_NOPTS_VALUE && !FDecoding->FEOFpkt) ts = FDecoding->FLastVideoPktPTS;
    if (ts != AV_NOPTS_VALUE) return StreamTimeToMicroseconds(ts, FDecoding->FVideoStreamIndex);
    // Pictures drained from the decoder after the last packet may carry no time stamp.
    if (FDecoding->FEOFpkt && FDecoding->FPicture.PTS != AV_NOPTS_VALUE && FDecoding->FLastPTS != AV_NOPTS_VALUE) return 2 * FDecoding->FPicture.PTS - FDecoding->FLastPTS;
    return AV_NOPTS_VALUE;
}

bool TDERevedor::StorePicture(AVFrame* AFrame) {
    const auto format = static_cast<AVPixelFormat>(AFrame->format);
    const int size = av::util.av_image_get_buffer_size(format, AFrame->width, AFrame->height, 1);
    if (size < 0) {
        SetLastError(llError, ErrorText(size));
        return false;
    }
    FDecoding->FPicture.Picture = TAVPicture{};
    if (FDecoding->FPackedPicture) {
        if (size > FDecoding->FPicture.Size || !FDecoding->FPictureBuffer) {
            FDecoding->FPictureBuffer.reset(static_cast<uint8_t*>(av::util.av_malloc(static_cast<size_t>(size))));
            FDecoding->FPicture.Buffer = FDecoding->FPictureBuffer.get();
            FDecoding->FPicture.Size = FDecoding->FPictureBuffer ? size : 0;
            if (!FDecoding->FPictureBuffer) {
                SetLastError(llError, ErrorText(AVERROR(ENOMEM)));
                return false;
            }
        }
        av::util.av_image_copy_to_buffer(FDecoding->FPicture.Buffer, size, AFrame->data, AFrame->linesize, format,
                                         AFrame->width, AFrame->height, 1);
        av::util.av_image_fill_arrays(FDecoding->FPicture.Picture.data, FDecoding->FPicture.Picture.linesize, FDecoding->FPicture.Buffer, format,
                                      AFrame->width, AFrame->height, 1);
    } else {
        FDecoding->FPictureBuffer.reset();
        FDecoding->FPicture.Buffer = nullptr;
        FDecoding->FPicture.Size = 0;
        for (int i = 0; i < 4; ++i) {
            FDecoding->FPicture.Picture.data[i] = AFrame->data[i];
            FDecoding->FPicture.Picture.linesize[i] = AFrame->linesize[i];
        }
    }

    const int64_t pts = PictureTimestamp(AFrame);
    FDecoding->FLastPTS2 = FDecoding->FLastPTS;
    FDecoding->FLastPTS = FDecoding->FPicture.PTS;
    FDecoding->FPicture.PTS = pts;
    FDecoding->FPicture.PixFmt = format;
    FDecoding->FPicture.Width = AFrame->width;
    FDecoding->FPicture.Height = AFrame->height;
    FDecoding->FPicture.IsKeyFrame = AFrame->key_frame != 0;
    FDecoding->FPicture.IsInterlaced = AFrame->interlaced_frame != 0;
    FDecoding->FPicture.IsTopFieldFirst = AFrame->top_field_first != 0;
    FDecoding->FPicture.PictureType = AFrame->pict_type;
    FDecoding->FPicture.OriginalDTS = AFrame->pkt_dts;
    FDecoding->FPicture.OriginalPTS = AFrame->pts;
    FDecoding->FPicture.StreamIndex = FDecoding->FVideoStreamIndex;
    FDecoding->FPicture.Position = AFrame->pkt_pos;
    FDecoding->FPicture.Frame = AFrame;
    FDecoding->FPicture.Ready = true;
    if (pts != AV_NOPTS_VALUE) Log(llDebug, "decode PTS: %0.3f", pts / 1000000.0);
    return true;
}

// ---- bitmaps --------------------------------------------------------------------------

bool TDERevedor::CopyToBitmap(TBitmap& ABitmap) {
    if (!FDecoding->FPicture.Ready) {
        FState->FLastErrMsg = "picture not ready, please decode first";
        return false;
    }
    if (FDecoding->FFormatConv.PictureToRGB(FDecoding->FPicture.Picture.data, FDecoding->FPicture.Picture.linesize, FDecoding->FPicture.PixFmt, FDecoding->FPicture.Width,
                                 FDecoding->FPicture.Height, true)) {
        ABitmap = FDecoding->FFormatConv.Bitmap();
        return true;
    }
    ABitmap.SetBitsPerPixel(FDecoding->FFormatConv.Bitmap().BitsPerPixel());
    ABitmap.SetSize(FDecoding->FPicture.Width, FDecoding->FPicture.Height);
    ABitmap.Fill(0);
    FState->FLastErrMsg = FDecoding->FFormatConv.LastErrMsg();
    return false;
}

const TDIBInfo* TDERevedor::GetBitmapPtr() {
    if (!FDecoding->FPicture.Ready) {
        FState->FLastErrMsg = "picture not ready, please decode first";
        return nullptr;
    }
    if (!FDecoding->FFormatConv.PictureToRGB(FDecoding->FPicture.Picture.data, FDecoding->FPicture.Picture.linesize, FDecoding->FPicture.PixFmt, FDecoding->FPicture.Width,
                                  FDecoding->FPicture.Height, true)) {
        FState->FLastErrMsg = FDecoding->FFormatConv.LastErrMsg();
        return nullptr;
    }
    return FDecoding->FFormatConv.DIB();
}

} // namespace vexmo
