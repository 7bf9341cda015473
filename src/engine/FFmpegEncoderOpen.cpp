// Opening the encoder of an output stream once its first frame (or, for audio, its
// configured filter graph) tells the parameters: frame rate, time base, size, formats,
// field order, then the library's open with the stream's encoder options, and the
// stream parameters and side data the muxer needs.
#include <algorithm>
#include <cstring>

#include "engine/CustomFFmpeg.h"
#include "engine/FFmpegHWDevice.h"
#include "engine/FFmpegOutputInit.h"
#include "options/CmdUtils.h"
#include "options/ErrorText.h"
#include "options/LibraryLog.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"
#include "threads/SyncQueue.h"

namespace vexmo {

namespace {

// Picture lines an encoder that threads by slices is given per thread at least.
constexpr int LinesPerSliceThread = 64;

// The threads of an encoder whose number the task leaves open, at most ACores.  An
// encoder that threads only by slices cuts every picture into one slice per thread:
// slices of fewer than four rows of macroblocks cost more in hand-overs and in bits than
// their threads gain, so a small picture gets fewer (a 240-line picture three).  Its
// slices are encoded while the conversion thread waits for them and the reading thread
// decodes beside them, so they leave that thread a core of its own.
int EncoderAutoThreads(const AVCodecContext* AEnc, int ACores) {
    const int caps = AEnc->codec->capabilities;
    const bool slicesOnly = (caps & AV_CODEC_CAP_SLICE_THREADS) &&
                            !(caps & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_OTHER_THREADS));
    if (AEnc->codec_type != AVMEDIA_TYPE_VIDEO || !slicesOnly || AEnc->height <= 0) return ACores;
    return std::clamp(AEnc->height / LinesPerSliceThread, 1, std::max(1, ACores - 1));
}

// The sign of the requested numerator selects the source: a positive value is used as given, a
// negative one asks for the input stream's time base, and zero takes ADefault. A negative request
// on a stream without an input warns and also ends at ADefault.
void ChooseEncoderTimeBase(TOutputStream* AOst, AVRational ADefault) {
    AVCodecContext* enc = AOst->enc_ctx.get();
    if (AOst->enc_timebase.num > 0) {
        enc->time_base = AOst->enc_timebase;
        return;
    }
    if (AOst->enc_timebase.num < 0) {
        if (AOst->ist) {
            enc->time_base = AOst->ist->st->time_base;
            return;
        }
        LogText(&AOst->class_, AV_LOG_WARNING,
                "Input stream data not available, using default time base\n");
    }
    enc->time_base = ADefault;
}

// Settles AOst->frame_rate in stages, each working on the result of the one before: the rate
// already set, else the sink's, else 25, then the cap, the encoder's own list and the MPEG-4
// limit. PrepareVideo derives the time base from this field, so this has to run first.
void ChooseVideoFrameRate(TOutputStream* AOst) {
    const AVCodecContext* enc = AOst->enc_ctx.get();
    if (!AOst->frame_rate.num)
        AOst->frame_rate = av::filter.av_buffersink_get_frame_rate(AOst->filter->filter);
    // The 25 fps fallback applies only without a maximum rate.
    if (!AOst->frame_rate.num && !AOst->max_frame_rate.num) {
        AOst->frame_rate = {25, 1};
        LogText(&AOst->class_, AV_LOG_WARNING,
                "No information about the input framerate is available. Falling back to a default "
                "value of 25fps. "
                "Use the -r option if you want a different framerate.\n");
    }
    // A rate of 60/1 under a maximum of 30/1 becomes 30/1. The separate test of the denominator is
    // needed for 0/0, whose quotient is NaN and would never compare as greater.
    if (AOst->max_frame_rate.num &&
        (av_q2d(AOst->frame_rate) > av_q2d(AOst->max_frame_rate) || !AOst->frame_rate.den))
        AOst->frame_rate = AOst->max_frame_rate;
    if (enc->codec->supported_framerates && !AOst->force_fps) {
        // An encoder that lists its rates accepts no others, so the nearest entry is taken: 24/1
        // against a list of 25/1 and 30/1 becomes 25/1. With force_fps the rate stays as it is.
        const int idx =
            av::util.av_find_nearest_q_idx(AOst->frame_rate, enc->codec->supported_framerates);
        AOst->frame_rate = enc->codec->supported_framerates[idx];
    }
    // MPEG-4 stores its time resolution in 16 bits, so both terms must fit in 65535. 90000/3003
    // becomes 30000/1001, which is exact; a ratio that cannot be reduced far enough is
    // approximated.
    if (enc->codec_id == AV_CODEC_ID_MPEG4)
        av::util.av_reduce(&AOst->frame_rate.num, &AOst->frame_rate.den, AOst->frame_rate.num,
                           AOst->frame_rate.den, 65535);
}

// Reads size, format and aspect from the sink, so the filter graph must be configured by now.
// AFrame may be null; the colour properties and the field order it would supply are then left
// alone.
void PrepareVideo(TCustomFFmpeg& E, TOutputStream* AOst, AVFrame* AFrame) {
    AVCodecContext* enc = AOst->enc_ctx.get();
    AVFilterContext* sink = AOst->filter->filter;
    const TOutputFile* of = E.Foutput_files[AOst->file_index];
    // One tick per frame is the default: 25/1 gives a time base of 1/25.
    ChooseEncoderTimeBase(AOst, av_inv_q(AOst->frame_rate));
    // Inverting a rate such as 1/0 gives 0/1, which no encoder can count in; the sink's time base
    // replaces it.
    if (!(enc->time_base.num && enc->time_base.den))
        enc->time_base = av::filter.av_buffersink_get_time_base(sink);
    const int method = AOst->vsync_method;
    // Below 0.001 means more than 1000 ticks per second. In the automatic mode the warning depends
    // on the muxer: one that accepts variable frame rates is not warned about. Nothing is changed
    // here.
    if (av_q2d(enc->time_base) < 0.001 && method != VSYNC_PASSTHROUGH &&
        (method == VSYNC_CFR || method == VSYNC_VSCFR ||
         (method == VSYNC_AUTO && !(of->format->flags & AVFMT_VARIABLE_FPS))))
        LogText(&AOst->class_, AV_LOG_WARNING,
                "Frame rate very high for a muxer not efficiently supporting it.\n"
                "Please consider specifying a lower framerate, a different muxer or setting "
                "vsync/fps_mode to vfr\n");
    enc->width = av::filter.av_buffersink_get_w(sink);
    enc->height = av::filter.av_buffersink_get_h(sink);
    // A requested display aspect is turned into a pixel aspect by multiplying with height/width,
    // so the size must be set before this. For 16:9 at 720x576 the result is 16/9 * 576/720 =
    // 64/45.
    enc->sample_aspect_ratio = AOst->st->sample_aspect_ratio =
        AOst->frame_aspect_ratio.num
            ? av::util.av_mul_q(AOst->frame_aspect_ratio, AVRational{enc->height, enc->width})
            : av::filter.av_buffersink_get_sample_aspect_ratio(sink);
    enc->pix_fmt = static_cast<AVPixelFormat>(av::filter.av_buffersink_get_format(sink));
    const AVCodecContext* dec = AOst->ist ? AOst->ist->dec_ctx.get() : nullptr;
    // An explicit depth wins. Otherwise the decoder's depth is carried over only if the graph
    // leaves the samples untouched, and is capped by the pixel format: a 10-bit source encoded in
    // an 8-bit format reports 8.
    if (AOst->bits_per_raw_sample) {
        enc->bits_per_raw_sample = AOst->bits_per_raw_sample;
    } else if (dec && AOst->filter->graph->is_meta) {
        const AVPixFmtDescriptor* desc = av::util.av_pix_fmt_desc_get(enc->pix_fmt);
        if (desc)
            enc->bits_per_raw_sample = std::min(dec->bits_per_raw_sample, desc->comp[0].depth);
    }
    if (AFrame) {
        enc->color_range = AFrame->color_range;
        enc->color_primaries = AFrame->color_primaries;
        enc->color_trc = AFrame->color_trc;
        enc->colorspace = AFrame->colorspace;
        enc->chroma_sample_location = AFrame->chroma_location;
    }
    enc->framerate = AOst->frame_rate;
    AOst->st->avg_frame_rate = AOst->frame_rate;
    if (AFrame) {
        // The override is written into the caller's frame before the field order is derived below,
        // so both agree. A negative top_field_first means no override.
        if ((enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) &&
            AOst->top_field_first >= 0)
            AFrame->top_field_first = !!AOst->top_field_first;
        if (AFrame->interlaced_frame) {
            if (enc->codec->id == AV_CODEC_ID_MJPEG)
                enc->field_order = AFrame->top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
            else
                enc->field_order = AFrame->top_field_first ? AV_FIELD_TB : AV_FIELD_BT;
        } else {
            enc->field_order = AV_FIELD_PROGRESSIVE;
        }
    }
    // An explicit 0 or 1 has the last word: it replaces the order derived from the frame, even a
    // progressive one, and also applies when there was no frame.
    if (AOst->top_field_first == 0)
        enc->field_order = AV_FIELD_BB;
    else if (AOst->top_field_first == 1)
        enc->field_order = AV_FIELD_TT;
}

// Takes the sample format, rate and channel layout from the configured sink and needs no frame.
// Only the layout query can fail, and its code is returned.
int PrepareAudio(TOutputStream* AOst) {
    AVCodecContext* enc = AOst->enc_ctx.get();
    AVFilterContext* sink = AOst->filter->filter;
    enc->sample_fmt = static_cast<AVSampleFormat>(av::filter.av_buffersink_get_format(sink));
    enc->sample_rate = av::filter.av_buffersink_get_sample_rate(sink);
    // A custom layout owns an allocated channel map, which would leak if the structure were simply
    // overwritten.
    av::util.av_channel_layout_uninit(&enc->ch_layout);
    const int ret = av::filter.av_buffersink_get_ch_layout(sink, &enc->ch_layout);
    if (ret < 0)
        return ret;
    const AVCodecContext* dec = AOst->ist ? AOst->ist->dec_ctx.get() : nullptr;
    // Same rule as for video, with the cap taken from the sample size: 24-bit audio held in 32-bit
    // samples stays 24, while in 16-bit samples it becomes 2 << 3 = 16.
    if (AOst->bits_per_raw_sample)
        enc->bits_per_raw_sample = AOst->bits_per_raw_sample;
    else if (dec && AOst->filter->graph->is_meta)
        enc->bits_per_raw_sample = std::min(dec->bits_per_raw_sample,
                                            av::util.av_get_bytes_per_sample(enc->sample_fmt) << 3);
    // One tick per sample by default, for example 1/48000, so the sample rate has to be known
    // before this call.
    ChooseEncoderTimeBase(AOst, AVRational{1, enc->sample_rate});
    return 0;
}

// Tells text from bitmap subtitle codecs. 0 means that the kind is unknown, and PrepareSubtitle
// lets such a codec pass.
int SubtitleProperties(AVCodecID AId) {
    const AVCodecDescriptor* desc = av::codec.avcodec_descriptor_get(AId);
    return desc ? desc->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB) : 0;
}

// Subtitles are timed in microseconds whatever encoder time base was requested. The decoder's
// header is copied, so the encoder's copy does not depend on the decoder's lifetime.
int PrepareSubtitle(TOutputStream* AOst) {
    AVCodecContext* enc = AOst->enc_ctx.get();
    enc->time_base = AV_TIME_BASE_Q;
    const TInputStream* ist = AOst->ist;
    // A width set earlier keeps both dimensions; otherwise both come from the input, so they never
    // mix two sources.
    if (!enc->width && ist) {
        enc->width = ist->par->width;
        enc->height = ist->par->height;
    }
    const AVCodecContext* dec = ist ? ist->dec_ctx.get() : nullptr;
    if (dec && dec->subtitle_header) {
        // Readers of the header expect a terminating zero.
        av::util.av_freep(&enc->subtitle_header);
        enc->subtitle_header =
            static_cast<uint8_t*>(av::util.av_mallocz(dec->subtitle_header_size + 1));
        if (!enc->subtitle_header)
            return AVERROR(ENOMEM);
        std::memcpy(enc->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
        // The recorded size leaves out the extra zero: a header of 500 bytes occupies 501 but is
        // reported as 500.
        enc->subtitle_header_size = dec->subtitle_header_size;
    }
    if (ist && ist->avdec && ist->avdec->type == AVMEDIA_TYPE_SUBTITLE) {
        const int in = SubtitleProperties(ist->avdec->id), out = SubtitleProperties(enc->codec_id);
        // Only two known and different kinds are refused, since turning text into pictures or back
        // is not a matter of encoding.
        if (in && out && in != out) {
            LogText(&AOst->class_, AV_LOG_ERROR,
                    "Subtitle encoding currently only possible from text to text or bitmap to "
                    "bitmap\n");
            return AVERROR_INVALIDDATA;
        }
    }
    return 0;
}

// The copy belongs to ADst. AData, if given, receives a pointer to it so that the caller can edit
// the copy without touching the source.
int CopySideData(AVStream* ADst, const AVPacketSideData& ASrc, uint8_t** AData = nullptr) {
    uint8_t* dst = av::format.av_stream_new_side_data(ADst, ASrc.type, ASrc.size);
    if (!dst)
        return AVERROR(ENOMEM);
    std::memcpy(dst, ASrc.data, ASrc.size);
    if (AData)
        *AData = dst;
    return 0;
}

// The stream parameters and side data of an opened encoder for the muxer.
int PublishEncoderParameters(TCustomFFmpeg& E, TOutputStream* AOst) {
    AVCodecContext* enc = AOst->enc_ctx.get();
    // Needs an opened encoder, because opening is what fills in the extradata and the coded side
    // data copied below. A failure here raises, whereas a failed side data copy is returned as a
    // code.
    if (av::codec.avcodec_parameters_from_context(AOst->st->codecpar, enc) < 0)
        E.RaiseAtLibraryLevel("Error initializing the output stream codec context.", &AOst->class_,
                              AV_LOG_FATAL);
    for (int i = 0; i < enc->nb_coded_side_data; ++i) {
        const int ret = CopySideData(AOst->st, enc->coded_side_data[i]);
        if (ret < 0)
            return ret;
    }
    const TInputStream* ist = AOst->ist;
    if (ist) {
        for (int i = 0; i < ist->st->nb_side_data; ++i) {
            const AVPacketSideData& sd = ist->st->side_data[i];
            // These properties describe the rate control buffer of the input's bitstream and would
            // be wrong for the newly encoded one.
            if (sd.type == AV_PKT_DATA_CPB_PROPERTIES)
                continue;
            uint8_t* dst = nullptr;
            const int ret = CopySideData(AOst->st, sd, &dst);
            if (ret < 0)
                return ret;
            // With autorotate the copied matrix is reset to an angle of 0, so that a player does
            // not turn the picture by the input's angle again. The input's own matrix is
            // unchanged.
            if (ist->autorotate && sd.type == AV_PKT_DATA_DISPLAYMATRIX)
                av::util.av_display_rotation_set(reinterpret_cast<int32_t*>(dst), 0);
        }
    }
    // A valid time base already on the stream is kept. Adding 0/1 leaves the value the same but
    // reduces the fraction: 2/50 becomes 1/25.
    if (AOst->st->time_base.num <= 0 || AOst->st->time_base.den <= 0)
        AOst->st->time_base = av::util.av_add_q(enc->time_base, AVRational{0, 1});
    // The input's duration serves as an estimate and is converted into the time base settled just
    // above: 90000 ticks of 1/90000 become 25 ticks of 1/25.
    if (AOst->st->duration <= 0 && ist && ist->st->duration > 0)
        AOst->st->duration =
            av::util.av_rescale_q(ist->st->duration, ist->st->time_base, AOst->st->time_base);
    return 0;
}

} // namespace

// Fills the encoder context from the stream's settings and its filter graph; this belongs before
// OpenEncoder, as the library reads these fields while opening. AFrame is used for video only. On
// an error the queue and muxer time bases are not set.
int PrepareEncoderParameters(TCustomFFmpeg& E, TOutputStream* AOst, AVFrame* AFrame) {
    SetEncoderTag(E, AOst);
    AVCodecContext* enc = AOst->enc_ctx.get();
    int ret = 0;
    switch (enc->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        ChooseVideoFrameRate(AOst);
        PrepareVideo(E, AOst, AFrame);
        break;
    case AVMEDIA_TYPE_AUDIO:
        ret = PrepareAudio(AOst);
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        ret = PrepareSubtitle(AOst);
        break;
    case AVMEDIA_TYPE_DATA:
        ChooseEncoderTimeBase(AOst, av_inv_q(AOst->frame_rate));
        break;
    default:
        LogText(&AOst->class_, AV_LOG_ERROR, "invalid codec_type of output stream\n");
        return AVERROR(EINVAL);
    }
    if (ret < 0)
        return ret;
    if (AOst->bitexact)
        enc->flags |= AV_CODEC_FLAG_BITEXACT;
    // A negative index means that the stream takes no part in the encoder sync queue. The others
    // must tell it their time base, as timestamps of different streams can only be compared with
    // it.
    if (AOst->sq_idx_encode >= 0)
        SyncQueueSetTb(E.Foutput_files[AOst->file_index]->sq_encode.get(), AOst->sq_idx_encode,
                       enc->time_base);
    AOst->mux_timebase = enc->time_base;
    return 0;
}

int OpenEncoder(TCustomFFmpeg& E, TOutputStream* AOst) {
    AVCodecContext* enc = AOst->enc_ctx.get();
    const AVCodec* codec = enc->codec;
    if (std::strcmp(codec->name, "mjpeg") == 0)
        av::util.av_dict_set(InOut(AOst->encoder_opts), "threads", "1", 0);
    else if (!av::util.av_dict_get(AOst->encoder_opts.get(), "threads", nullptr, 0))
        av::util.av_dict_set_int(InOut(AOst->encoder_opts), "threads", EncoderAutoThreads(enc, E.AutoThreads()), 0);
    int ret = SetupEncoderHWDevice(E, AOst);
    if (ret < 0) {
        E.FLastErrMsg = FormatText("Device setup failed for encoder on output stream #%d:%d ",
                                   AOst->file_index, AOst->index) +
                        ErrorText(ret);
        return ret;
    }
    ret = av::codec.avcodec_open2(enc, codec, InOut(AOst->encoder_opts));
    if (ret == AVERROR_EXPERIMENTAL)
        E.RaiseException("abort codec experimental", llFatal);
    if (ret < 0) {
        E.FLastErrMsg = FormatText("Error while opening encoder for output stream #%d:%d (%s): %s - "
                                   "maybe incorrect parameters such as bit_rate, rate, width or height",
                                   AOst->file_index, AOst->index,
                                   av::util.av_get_media_type_string(enc->codec_type), ErrorText(ret).c_str());
        return ret;
    }
    if (codec->type == AVMEDIA_TYPE_AUDIO &&
        !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && AOst->filter &&
        AOst->filter->filter)
        av::filter.av_buffersink_set_frame_size(AOst->filter->filter, enc->frame_size);
    if (const AVDictionaryEntry* e =
            av::util.av_dict_get(AOst->encoder_opts.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX))
        E.RaiseExceptionFmt(llFatal, "Option %s not found.", e->key);
    if (enc->bit_rate && enc->bit_rate < 1000 && enc->codec_id != AV_CODEC_ID_CODEC2)
        LogText(&AOst->class_, AV_LOG_WARNING,
                "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s\n");
    return PublishEncoderParameters(E, AOst);
}

} // namespace vexmo
