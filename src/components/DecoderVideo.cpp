// TDERevedor: video decoding, the optional filter chain, the packed picture and its
// bitmap copies.
#include <cinttypes>

#include "components/FFDecode.h"
#include "threads/ThreadLayer.h"
#include "options/CmdUtils.h"

namespace vexmo {

int TDERevedor::SendVideoPacket(const AVPacket* APacket) {
    if (APacket) FLastVideoPktPTS = APacket->pts;
    const int ret = av::codec.avcodec_send_packet(FVideoCodec.get(), APacket);
    if (ret < 0 && ret != AVERROR_EOF)
        Log(llWarning, "Error while decoding video stream #%d: %s", FVideoStreamIndex, ErrorText(ret).c_str());
    return ret;
}

int TDERevedor::TakeFilteredPicture() {
    av::util.av_frame_unref(FFilteredFrame.get());
    const int ret = av::filter.av_buffersink_get_frame(Fbuffersink_ctx, FFilteredFrame.get());
    if (ret < 0) return ret;
    const bool stored = StorePicture(FFilteredFrame.get());
    return stored ? 1 : AVERROR(ENOMEM);
}

int TDERevedor::ReceivePicture() {
    for (;;) {
        if (Ffilter_graph && TakeFilteredPicture() == 1) return 1;
        const int ret = av::codec.avcodec_receive_frame(FVideoCodec.get(), FDecodedFrame.get());
        if (ret == AVERROR(EAGAIN)) return 0;
        if (ret == AVERROR_EOF) {
            // Pictures the filters still hold come out after the end of their input.
            if (Ffilter_graph && !FFilterFlushed) {
                FFilterFlushed = true;
                if (av::filter.av_buffersrc_add_frame_flags(Fbuffersrc_ctx, nullptr, 0) >= 0) continue;
                return AVERROR_EOF;
            }
            return AVERROR_EOF;
        }
        if (ret < 0) {
            Log(llWarning, "Error while decoding video stream #%d: %s", FVideoStreamIndex, ErrorText(ret).c_str());
            return 0;
        }
        LogDecodedPicture(FDecodedFrame.get());
        const int filtered = FilterFrame(FDecodedFrame.get());
        if (filtered != 0) return filtered;
    }
}

void TDERevedor::LogDecodedPicture(const AVFrame* AFrame) {
    Log(llDebug, "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, pict_type=%d(%c)", FVideoStreamIndex,
        AFrame->pkt_dts, AFrame->pts, AFrame->key_frame, static_cast<int>(AFrame->pict_type),
        av::util.av_get_picture_type_char(AFrame->pict_type));
}

// 1: the frame is the new picture, 0: it went into the filter graph (or was dropped).
int TDERevedor::FilterFrame(AVFrame* AFrame) {
    const bool inputChanged = Ffilter_graph && (AFrame->width != FFilterInWidth || AFrame->height != FFilterInHeight ||
                                                AFrame->format != FFilterInFormat);
    if (Fvfilters != Flast_vfilters || inputChanged) {
        FreeFilterGraph();
        Flast_vfilters = Fvfilters;
        if (!Fvfilters.empty() && !ConfigureFilterGraph(AFrame)) {
            Log(llError, "Error while configuring the filtergraph: %s", FLastErrMsg.c_str());
            FreeFilterGraph();
            Fvfilters.clear();
            Flast_vfilters.clear();
        }
    }
    if (!Ffilter_graph) return StorePicture(AFrame) ? 1 : AVERROR(ENOMEM);
    const int ret = av::filter.av_buffersrc_add_frame_flags(Fbuffersrc_ctx, AFrame, 0);
    if (ret < 0) {
        Log(llError, "Error while feeding the filtergraph");
        av::util.av_frame_unref(AFrame);
    }
    return 0;
}

bool TDERevedor::ConfigureFilterGraph(const AVFrame* AFrame) {
    Ffilter_graph.reset(av::filter.avfilter_graph_alloc());
    if (!Ffilter_graph) {
        FLastErrMsg = ErrorText(AVERROR(ENOMEM));
        return false;
    }
    Ffilter_graph->nb_threads = FVideoFilterThreads > 0 ? FVideoFilterThreads : CoreCount();
    const AVStream* st = FFileHandle->streams[FVideoStreamIndex];
    AVRational sar = AFrame->sample_aspect_ratio;
    if (sar.num < 1 || sar.den < 1) sar = {1, 1};
    std::string args = FormatText("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", AFrame->width,
                                  AFrame->height, AFrame->format, st->time_base.num, st->time_base.den, sar.num,
                                  sar.den);
    if (FFrameRate.num > 0 && FFrameRate.den > 0) args += FormatText(":frame_rate=%d/%d", FFrameRate.num, FFrameRate.den);

    if (av::filter.avfilter_graph_create_filter(&Fbuffersrc_ctx, av::filter.avfilter_get_by_name("buffer"), "in",
                                                args.c_str(), nullptr, Ffilter_graph.get()) < 0) {
        FLastErrMsg = "Cannot create buffer source";
        return false;
    }
    // The sink takes whatever the chain gives out: a chain without a format filter keeps
    // the stream's pixel format, and one with a format filter delivers the format asked
    // for (the picture records its format).
    if (av::filter.avfilter_graph_create_filter(&Fbuffersink_ctx, av::filter.avfilter_get_by_name("buffersink"),
                                                "out", nullptr, nullptr, Ffilter_graph.get()) < 0) {
        FLastErrMsg = "Cannot create buffer sink";
        return false;
    }
    TFilterInOutPtr outputs(av::filter.avfilter_inout_alloc());
    TFilterInOutPtr inputs(av::filter.avfilter_inout_alloc());
    if (!outputs || !inputs) {
        FLastErrMsg = ErrorText(AVERROR(ENOMEM));
        return false;
    }
    outputs->name = av::util.av_strdup("in");
    outputs->filter_ctx = Fbuffersrc_ctx;
    inputs->name = av::util.av_strdup("out");
    inputs->filter_ctx = Fbuffersink_ctx;
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    int ret = av::filter.avfilter_graph_parse_ptr(Ffilter_graph.get(), Fvfilters.c_str(), &in, &out, nullptr);
    inputs.reset(in);
    outputs.reset(out);
    if (ret >= 0) ret = av::filter.avfilter_graph_config(Ffilter_graph.get(), nullptr);
    if (ret < 0) {
        FLastErrMsg = ErrorText(ret);
        return false;
    }
    FFilterInWidth = AFrame->width;
    FFilterInHeight = AFrame->height;
    FFilterInFormat = AFrame->format;
    FFilterFlushed = false;
    return true;
}

void TDERevedor::FreeFilterGraph() {
    Ffilter_graph.reset();
    Fbuffersrc_ctx = nullptr;
    Fbuffersink_ctx = nullptr;
    FFilterFlushed = false;
}

int64_t TDERevedor::PictureTimestamp(const AVFrame* AFrame) const {
    int64_t ts = AFrame->pkt_dts;
    if (ts == AV_NOPTS_VALUE) ts = AFrame->pts;
    if (ts == AV_NOPTS_VALUE && !FEOFpkt) ts = FLastVideoPktPTS;
    if (ts != AV_NOPTS_VALUE) return StreamTimeToMicroseconds(ts, FVideoStreamIndex);
    // Pictures drained from the decoder after the last packet may carry no time stamp.
    if (FEOFpkt && FPicture.PTS != AV_NOPTS_VALUE && FLastPTS != AV_NOPTS_VALUE) return 2 * FPicture.PTS - FLastPTS;
    return AV_NOPTS_VALUE;
}

bool TDERevedor::StorePicture(AVFrame* AFrame) {
    const auto format = static_cast<AVPixelFormat>(AFrame->format);
    const int size = av::util.av_image_get_buffer_size(format, AFrame->width, AFrame->height, 1);
    if (size < 0) {
        SetLastError(llError, ErrorText(size));
        return false;
    }
    FPicture.Picture = TAVPicture{};
    if (FPackedPicture) {
        if (size > FPicture.Size || !FPictureBuffer) {
            FPictureBuffer.reset(static_cast<uint8_t*>(av::util.av_malloc(static_cast<size_t>(size))));
            FPicture.Buffer = FPictureBuffer.get();
            FPicture.Size = FPictureBuffer ? size : 0;
            if (!FPictureBuffer) {
                SetLastError(llError, ErrorText(AVERROR(ENOMEM)));
                return false;
            }
        }
        av::util.av_image_copy_to_buffer(FPicture.Buffer, size, AFrame->data, AFrame->linesize, format,
                                         AFrame->width, AFrame->height, 1);
        av::util.av_image_fill_arrays(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.Buffer, format,
                                      AFrame->width, AFrame->height, 1);
    } else {
        FPictureBuffer.reset();
        FPicture.Buffer = nullptr;
        FPicture.Size = 0;
        for (int i = 0; i < 4; ++i) {
            FPicture.Picture.data[i] = AFrame->data[i];
            FPicture.Picture.linesize[i] = AFrame->linesize[i];
        }
    }

    const int64_t pts = PictureTimestamp(AFrame);
    FLastPTS2 = FLastPTS;
    FLastPTS = FPicture.PTS;
    FPicture.PTS = pts;
    FPicture.PixFmt = format;
    FPicture.Width = AFrame->width;
    FPicture.Height = AFrame->height;
    FPicture.IsKeyFrame = AFrame->key_frame != 0;
    FPicture.IsInterlaced = AFrame->interlaced_frame != 0;
    FPicture.IsTopFieldFirst = AFrame->top_field_first != 0;
    FPicture.PictureType = AFrame->pict_type;
    FPicture.OriginalDTS = AFrame->pkt_dts;
    FPicture.OriginalPTS = AFrame->pts;
    FPicture.StreamIndex = FVideoStreamIndex;
    FPicture.Position = AFrame->pkt_pos;
    FPicture.Frame = AFrame;
    FPicture.Ready = true;
    if (pts != AV_NOPTS_VALUE) Log(llDebug, "decode PTS: %0.3f", pts / 1000000.0);
    return true;
}

// ---- bitmaps --------------------------------------------------------------------------

bool TDERevedor::CopyToBitmap(TBitmap& ABitmap) {
    if (!FPicture.Ready) {
        FLastErrMsg = "picture not ready, please decode first";
        return false;
    }
    if (FFormatConv.PictureToRGB(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.PixFmt, FPicture.Width,
                                 FPicture.Height, true)) {
        ABitmap = FFormatConv.Bitmap();
        return true;
    }
    ABitmap.SetBitsPerPixel(FFormatConv.Bitmap().BitsPerPixel());
    ABitmap.SetSize(FPicture.Width, FPicture.Height);
    ABitmap.Fill(0);
    FLastErrMsg = FFormatConv.LastErrMsg();
    return false;
}

const TDIBInfo* TDERevedor::GetBitmapPtr() {
    if (!FPicture.Ready) {
        FLastErrMsg = "picture not ready, please decode first";
        return nullptr;
    }
    if (!FFormatConv.PictureToRGB(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.PixFmt, FPicture.Width,
                                  FPicture.Height, true)) {
        FLastErrMsg = FFormatConv.LastErrMsg();
        return nullptr;
    }
    return FFormatConv.DIB();
}

} // namespace vexmo
