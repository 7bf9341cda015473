// The encoding stages of the frames path: output frame timing of video (frame rate
// conversion by dropping and duplicating, forced key frames), encoder timestamps of
// audio, subtitles, the encode sync queue, the encoders themselves with their two-pass
// logs and statistics lines, and the hand-over of the packets to the muxers.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineRun.h"
#include "engine/FFmpegDecode.h"
#include "engine/FFmpegEncode.h"
#include "engine/FFmpegFrameData.h"
#include "engine/ParseFlow.h"
#include "engine/FFmpegOutputInit.h"
#include "engine/FFmpegTranscode.h"
#include "options/CmdUtils.h"
#include "options/ErrorText.h"
#include "options/LibraryLog.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"
#include "runtime/TextUtils.h"
#include "threads/SyncQueue.h"
#include "threads/ThreadLayer.h"

namespace vexmo {

namespace {

// av_get_media_type_string gives null for a type it does not know, and the result goes into %s
// formats.
const char* MediaWord(AVMediaType AType) {
    const char* word = av::util.av_get_media_type_string(AType);
    return word ? word : "unknown";
}

int64_t OutputStartTime(const TOutputFile* AFile) {
    return AFile->start_time == AV_NOPTS_VALUE ? 0 : AFile->start_time;
}

// Rounds to the nearest integer, halves to even.
int64_t RoundEven(double AValue) {
    return std::llrint(AValue);
}

// Gives 13 for 12800, as 8192 is the highest power of two within it. Values of 1 or less give 0.
int FloorLog2(int AValue) {
    int n = 0;
    while (AValue > 1) {
        AValue >>= 1;
        ++n;
    }
    return n;
}

// The frame's pts moved to the encoder time base (and the output's start); the exact
// position as a double, the no-timestamp value for a frame without pts.
double AdjustFramePtsToEncoderTb(TCustomFFmpeg& E, const TOutputFile* AFile, TOutputStream* AOst,
                                 AVFrame* AFrame) {
    double exact = static_cast<double>(AV_NOPTS_VALUE);
    const AVCodecContext* enc = AOst->enc_ctx.get();
    const int64_t start = OutputStartTime(AFile);
    if (AFrame->pts != AV_NOPTS_VALUE) {
        const AVRational filterTb = AFrame->time_base;
        // The extra bits make the time base finer while its denominator stays below 2^30. For
        // 90000 the logarithm is 16, so 13 bits are added and the denominator becomes 737280000,
        // which still fits an int.
        const int extraBits = std::clamp(29 - FloorLog2(enc->time_base.den), 0, 16);
        AVRational fine = enc->time_base;
        fine.den <<= extraBits;
        exact = static_cast<double>(av::util.av_rescale_q(AFrame->pts, filterTb, fine) -
                                    av::util.av_rescale_q(start, AV_TIME_BASE_Q, fine));
        exact /= 1 << extraBits;
        // Stay off exact halves, so that rounding cannot go either way.
        exact += (exact > 0 ? 1.0 : -1.0) / (1 << 17);
        // The integer pts is computed anew in the plain encoder time base, not rounded from the
        // exact value. Both have the output's start time subtracted.
        AFrame->pts = av::util.av_rescale_q(AFrame->pts, filterTb, enc->time_base) -
                      av::util.av_rescale_q(start, AV_TIME_BASE_Q, enc->time_base);
        AFrame->time_base = enc->time_base;
    }
    if (E.Fdebug_ts) {
        const AVRational tb = enc->time_base;
        FFLogger().Log(&E, llInfo, "filter -> pts:%s pts_time:%s exact:%f time_base:%s",
                       TimestampText(AFrame->pts).c_str(),
                       TimestampTimeText(AFrame->pts, tb).c_str(), exact,
                       tb.num > 0 ? FormatText("%d/%d", tb.num, tb.den).c_str() : "-1/-1");
    }
    return exact;
}

// How many output frames AFrame becomes (ANbFrames) and how many of them repeat the
// previous frame (ANb0Frames).
void ComputeVideoSync(TCustomFFmpeg& E, const TOutputFile* AFile, TOutputStream* AOst,
                      AVFrame* AFrame, double ADuration, int64_t& ANbFrames, int64_t& ANb0Frames) {
    double syncIpts = AdjustFramePtsToEncoderTb(E, AFile, AOst, AFrame);
    double duration = ADuration;
    // The unit is one tick of the encoder time base. delta0 is the distance from the next free
    // output position to the frame's start, and delta the distance to its end.
    double delta0 = syncIpts - AOst->next_pts;
    double delta = delta0 + duration;
    ANbFrames = 1;
    ANb0Frames = 0;
    const int method = AOst->vsync_method;
    // The frame starts before the next output position but ends after it, so the part already
    // covered is cut off. With next_pts 10, a start of 9.7 and a duration of 1, the start becomes
    // 10, the duration 0.7 and delta0 0, while delta stays 0.7.
    if (delta0 < 0 && delta > 0 && method != VSYNC_PASSTHROUGH && method != VSYNC_DROP) {
        if (delta0 < -0.6)
            LogText(&AOst->class_, AV_LOG_VERBOSE,
                    FormatText("Past duration %.6f too large\n", -delta0));
        else
            LogText(&AOst->class_, AV_LOG_DEBUG,
                    FormatText("Clipping frame in rate conversion by %.6f\n", -delta0));
        syncIpts = static_cast<double>(AOst->next_pts);
        duration += delta0;
        delta0 = 0;
    }
    switch (method) {
    case VSYNC_VSCFR:
        // When the first frame comes late, output starts at that frame's own time instead of
        // filling the gap before it. Afterwards the stream is handled as constant rate.
        if (AOst->vsync_frame_number == 0 && delta0 >= 0.5) {
            LogText(&AOst->class_, AV_LOG_DEBUG,
                    FormatText("Not duplicating %d initial frames\n",
                               static_cast<int>(RoundEven(delta0))));
            delta = duration;
            delta0 = 0;
            AOst->next_pts = RoundEven(syncIpts);
        }
        [[fallthrough]];
    case VSYNC_CFR:
        // A delta from -1.1 to 1.1 keeps the single frame set above, unless the drop threshold
        // applies. That threshold spares the very first output frame, so a stream cannot begin
        // with a drop caused by it.
        if ((E.Fframe_drop_threshold != 0 && delta < E.Fframe_drop_threshold &&
             AOst->vsync_frame_number > 0) ||
            delta < -1.1) {
            ANbFrames = 0;
        } else if (delta > 1.1) {
            // With next_pts 10, a start of 13 and a duration of 1, delta0 is 3 and delta is 4.
            // Four frames go out, and RoundEven(2.4) makes two of them repeats of the previous
            // picture: positions 10 and 11 show the old frame, 12 and 13 the new one.
            ANbFrames = RoundEven(delta);
            if (delta0 > 1.1)
                ANb0Frames = RoundEven(delta0 - 0.6);
        }
        AFrame->pkt_duration = 1;
        break;
    case VSYNC_VFR:
        // Nothing is repeated at variable rate. A delta above 0.6 moves next_pts to the frame's
        // own time; from there down to -0.6 the frame takes the next free position, and at or
        // below -0.6 it is dropped.
        if (delta <= -0.6)
            ANbFrames = 0;
        else if (delta > 0.6)
            AOst->next_pts = RoundEven(syncIpts);
        AFrame->pkt_duration = RoundEven(duration);
        break;
    case VSYNC_DROP:
    case VSYNC_PASSTHROUGH:
        // Neither method drops or repeats here; next_pts simply follows the frame, even backwards.
        AOst->next_pts = RoundEven(syncIpts);
        AFrame->pkt_duration = RoundEven(duration);
        break;
    default:
        E.RaiseException("Never occur", llFatal);
    }
}

// The duration of one frame of AFrame in encoder time units (0 when unknown).
double VideoFrameDuration(TCustomFFmpeg& E, TOutputStream* AOst, const AVFrame* AFrame) {
    const AVCodecContext* enc = AOst->enc_ctx.get();
    const double encTb = av_q2d(enc->time_base);
    double duration = 0;
    const AVRational rate = av::filter.av_buffersink_get_frame_rate(AOst->filter->filter);
    // At 25 frames per second and an encoder time base of 1/50 this gives 1 / (25 * 0.02) = 2
    // ticks.
    if (rate.num > 0 && rate.den > 0)
        duration = 1 / (av_q2d(rate) * encTb);
    const TInputStream* ist = AOst->ist;
    if (ist && ist->st->start_time != AV_NOPTS_VALUE && ist->first_dts != AV_NOPTS_VALUE &&
        AOst->frame_rate.num) {
        const double perFrame = 1 / (av_q2d(AOst->frame_rate) * encTb);
        // The shorter of the two durations wins. Zero means unknown, so it is replaced and not
        // compared, otherwise it would win each time.
        duration = duration == 0 ? perFrame : std::min(duration, perFrame);
    }
    const bool graphDescribed = AOst->filters_script || AOst->filters ||
                                (E.Fnb_filtergraphs > 0 && E.Ffiltergraphs[0]->graph_desc);
    if (!graphDescribed && AFrame && ist) {
        // With no filters described by options, the frame's own duration takes precedence over the
        // rates above. It is converted from the input stream's time base, and a result that rounds
        // to zero is ignored.
        const long own = std::lrint(AFrame->pkt_duration * av_q2d(ist->st->time_base) / encTb);
        if (own > 0)
            duration = static_cast<double>(own);
    }
    return duration;
}

int64_t Median3(const int64_t* AValues) {
    const int64_t a = AValues[0], b = AValues[1], c = AValues[2];
    // For 0, 3 and 1 the inner terms are min(0, 3) = 0 and min(3, 1) = 1, and the larger of them,
    // 1, is the median.
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The keyframe picture type when the picture must be a key frame, else none.
AVPictureType ApplyForcedKeyframe(TOutputStream* AOst, TKeyframeForceCtx& AKf, AVRational ATimeBase,
                                  const AVFrame* APicture, int64_t ADupIndex) {
    // The first picture seen becomes time zero for the expression's t and for the log line. The
    // list of fixed times below is compared with the plain pts instead.
    if (AKf.ref_pts == AV_NOPTS_VALUE)
        AKf.ref_pts = APicture->pts;
    const double ptsTime = (APicture->pts - AKf.ref_pts) * av_q2d(ATimeBase);
    bool force = false;
    // A picture uses up one list entry at most. If two listed times have passed by the time it
    // arrives, the following picture is forced as well.
    if (AKf.index < AKf.nb_pts &&
        av::util.av_compare_ts(APicture->pts, ATimeBase, AKf.pts[AKf.index], AV_TIME_BASE_Q) >= 0) {
        AKf.index++;
        force = true;
    } else if (AKf.pexpr.get()) {
        // The array keeps its state between calls, and its order has to match the variable names
        // given when the expression was parsed. A picture already forced by the time list skips
        // this branch, so n does not count it.
        double* v = AKf.expr_const_values; // n, n_forced, prev_forced_n, prev_forced_t, t
        v[4] = ptsTime;
        const double res = av::util.av_expr_eval(AKf.pexpr.get(), v, nullptr);
        LogFmt(
            nullptr, AV_LOG_DEBUG,
            "force_key_frame: n:%f n_forced:%f prev_forced_n:%f t:%f prev_forced_t:%f -> res:%f\n",
            v[0], v[1], v[2], v[4], v[3], res);
        v[0] += 1;
        if (res) {
            // n has already moved on to the next picture, so one is taken off to record the number
            // of the picture being forced.
            v[2] = v[0] - 1;
            v[3] = v[4];
            v[1] += 1;
            force = true;
        }
    } else if (AKf.type_ == 1 && APicture->key_frame == 1 && ADupIndex == 0) {
        force = true;
    } else if (AKf.type_ == 2 && ADupIndex == 0) {
        const int dropped = AKf.dropped_keyframe;
        AKf.dropped_keyframe = 0;
        force = APicture->key_frame == 1 || dropped;
    }
    if (!force)
        return AV_PICTURE_TYPE_NONE;
    LogText(&AOst->class_, AV_LOG_DEBUG, FormatText("Forced keyframe at time %f\n", ptsTime));
    return AV_PICTURE_TYPE_I;
}

// One line of -stats_enc_pre (a frame) or -stats_enc_post (a packet).
void WriteEncStats(TCustomFFmpeg& E, TOutputStream* AOst, const TEncStats& AStats,
                   const AVFrame* AFrame, const AVPacket* APacket, int64_t ANumber) {
    AVIOContext* io = AStats.io;
    const AVRational tb = AFrame ? AFrame->time_base : APacket->time_base;
    const int64_t pts = AFrame ? AFrame->pts : APacket->pts;
    const TFrameData* fd = FrameDataOf(AFrame);
    // Without frame data the input columns get fixed placeholders: 0/1 as time base, INT64_MAX as
    // pts, inf as its time and -1 as frame number.
    const AVRational tbi = fd ? fd->tb : AVRational{0, 1};
    const int64_t ptsi = fd ? fd->pts : INT64_MAX;
    for (int i = 0; i < AStats.nb_components; ++i) {
        const TEncStatsComponent& c = AStats.components[i];
        switch (c.type_) {
        case ENC_STATS_LITERAL:
            av::format.avio_write(io, c.str.get(), static_cast<int>(c.str_len));
            continue;
        case ENC_STATS_FILE_IDX:
            av::format.avio_printf(io, "%d", AOst->file_index);
            continue;
        case ENC_STATS_STREAM_IDX:
            av::format.avio_printf(io, "%d", AOst->index);
            continue;
        case ENC_STATS_TIMEBASE:
            av::format.avio_printf(io, "%d/%d", tb.num, tb.den);
            continue;
        case ENC_STATS_TIMEBASE_IN:
            av::format.avio_printf(io, "%d/%d", tbi.num, tbi.den);
            continue;
        case ENC_STATS_PTS:
            av::format.avio_printf(io, "%" PRId64, pts);
            continue;
        case ENC_STATS_PTS_IN:
            av::format.avio_printf(io, "%" PRId64, ptsi);
            continue;
        case ENC_STATS_PTS_TIME:
            av::format.avio_printf(io, "%.6g", pts * av_q2d(tb));
            continue;
        case ENC_STATS_PTS_TIME_IN:
            if (ptsi == INT64_MAX)
                av::format.avio_printf(io, "%g", INFINITY);
            else
                av::format.avio_printf(io, "%.6g", ptsi * av_q2d(tbi));
            continue;
        case ENC_STATS_FRAME_NUM:
            av::format.avio_printf(io, "%" PRId64, ANumber);
            continue;
        case ENC_STATS_FRAME_NUM_IN:
            av::format.avio_printf(io, "%" PRId64, fd ? fd->idx : int64_t(-1));
            continue;
        default:
            break;
        }
        // The types common to frames and packets were handled above. What remains fits one side
        // alone, and AddDirective has already refused a mismatch, so the default branches mean an
        // internal error.
        if (AFrame) {
            switch (c.type_) {
            case ENC_STATS_SAMPLE_NUM:
                av::format.avio_printf(io, "%" PRId64, AOst->samples_encoded);
                continue;
            case ENC_STATS_NB_SAMPLES:
                av::format.avio_printf(io, "%d", AFrame->nb_samples);
                continue;
            default:
                E.RaiseException("should never occur.", llFatal);
            }
        }
        switch (c.type_) {
        case ENC_STATS_DTS:
            av::format.avio_printf(io, "%" PRId64, APacket->dts);
            continue;
        case ENC_STATS_DTS_TIME:
            av::format.avio_printf(io, "%g", APacket->dts * av_q2d(tb));
            continue;
        case ENC_STATS_PKT_SIZE:
            av::format.avio_printf(io, "%d", APacket->size);
            continue;
        case ENC_STATS_BITRATE: {
            // An unset duration counts as one tick, which keeps the division from hitting zero. A
            // packet of 5000 bytes lasting one tick of 1/25 gives 40000 / 0.04 = 1000000 bits per
            // second.
            const double seconds = std::max<int64_t>(APacket->duration, 1) * av_q2d(tb);
            av::format.avio_printf(io, "%g", 8.0 * APacket->size / seconds);
            continue;
        }
        case ENC_STATS_AVG_BITRATE: {
            // EncodeFrame adds the packet's size to data_size_enc after this line is written, so
            // the average covers the packets before this one. A dts at or below zero gives -1
            // instead of a division by zero.
            const double seconds = APacket->dts * av_q2d(tb);
            av::format.avio_printf(io, "%g",
                                   seconds > 0 ? 8.0 * AOst->data_size_enc / seconds : -1.0);
            continue;
        }
        default:
            E.RaiseException("should never occur.", llFatal);
        }
    }
    av::format.avio_write(io, reinterpret_cast<const unsigned char*>("\n"), 1);
    // Flushing after each line lets the file be read while the run goes on, and keeps lines whole
    // when several streams share one context.
    av::format.avio_flush(io);
}

uint32_t ReadLE32(const uint8_t* AData) {
    // The top byte is made unsigned before its shift, since moving a value of 128 or more by 24
    // bits would run into the sign bit of an int.
    return AData[0] | (AData[1] << 8) | (AData[2] << 16) | (static_cast<uint32_t>(AData[3]) << 24);
}

int64_t ReadLE64(const uint8_t* AData) {
    // The low half is unsigned, so a set bit 31 does not spread into the high half when the two
    // are joined.
    return static_cast<int64_t>(ReadLE32(AData) |
                                (static_cast<uint64_t>(ReadLE32(AData + 4)) << 32));
}

// The quality statistics of a video packet, and its -vstats line.
void UpdateVideoStats(TCustomFFmpeg& E, TOutputStream* AOst, const AVPacket* APacket) {
    const uint8_t* sd =
        av::codec.av_packet_get_side_data(APacket, AV_PKT_DATA_QUALITY_STATS, nullptr);
    AOst->quality = sd ? static_cast<int>(ReadLE32(sd)) : -1;
    AOst->pict_type = sd ? sd[4] : static_cast<int>(AV_PICTURE_TYPE_NONE);
    for (int i = 0; i < 4; ++i)
        AOst->error[i] = sd && i < sd[5] ? ReadLE64(sd + 8 + 8 * i) : -1;
    if (!E.Fvstats_filename)
        return;
    if (!E.Fvstats_file) {
        if (const int input = InputIndexOfFile(E, E.Fvstats_filename); input >= 0)
            E.RaiseException(FormatText("vstats file %s same as Input #%d", E.Fvstats_filename, input), llFatal);
        E.Fvstats_file.reset(av::libc.fopen(E.Fvstats_filename, "w"));
        if (!E.Fvstats_file)
            E.RaiseException(std::string("fopen() failed: ") + E.Fvstats_filename, llFatal);
    }
    FILE* f = E.Fvstats_file.get();
    const AVCodecContext* enc = AOst->enc_ctx.get();
    const float q = AOst->quality / static_cast<float>(FF_QP2LAMBDA);
    if (E.Fvstats_version <= 1)
        av::libc.fprintf(f, "frame= %5" PRId64 " q= %2.1f ", AOst->packets_encoded, q);
    else
        av::libc.fprintf(f, "out= %2d st= %2d frame= %5" PRId64 " q= %2.1f ", AOst->file_index,
                         AOst->index, AOst->packets_encoded, q);
    if (AOst->error[0] >= 0 && (enc->flags & AV_CODEC_FLAG_PSNR))
        av::libc.fprintf(
            f, "PSNR= %6.2f ",
            -10.0 * std::log10(AOst->error[0] / (enc->width * enc->height * 255.0 * 255.0)));
    av::libc.fprintf(f, "f_size= %6d ", APacket->size);
    double seconds = APacket->dts * av_q2d(APacket->time_base);
    if (seconds < 0.01)
        seconds = 0.01;
    const double bitrate = (APacket->size * 8) / av_q2d(enc->time_base) / 1000.0;
    const double avgBitrate = static_cast<double>(AOst->data_size_enc * 8) / seconds / 1000.0;
    av::libc.fprintf(f, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                     static_cast<double>(AOst->data_size_enc) / 1024, seconds, bitrate, avgBitrate);
    av::libc.fprintf(
        f, "type= %c\n",
        av::util.av_get_picture_type_char(static_cast<AVPictureType>(AOst->pict_type)));
}

TEncoderWorker& WorkerOf(TOutputStream* AOst) {
    if (!AOst->encoder_worker)
        AOst->encoder_worker =
            std::make_unique<TEncoderWorker>(AOst->enc_ctx.get(), AOst->logfile2pass != nullptr, CoreCount() > 1);
    return *AOst->encoder_worker;
}

// The -debug_ts line of an encoded packet in its time base; ASeparator goes before its
// duration.
void LogEncodedPacket(const char* AType, const AVPacket* APacket, const char* ASeparator) {
    const AVRational tb = APacket->time_base;
    LogFmt(nullptr, AV_LOG_INFO,
           "encoder -> type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s%sduration:%s duration_time:%s\n",
           AType, TimestampText(APacket->pts).c_str(), TimestampTimeText(APacket->pts, tb).c_str(),
           TimestampText(APacket->dts).c_str(), TimestampTimeText(APacket->dts, tb).c_str(), ASeparator,
           TimestampText(APacket->duration).c_str(), TimestampTimeText(APacket->duration, tb).c_str());
}

// A packet of AOst's encoder: its statistics, its duration and timestamps for the muxer,
// then the muxer.
void DeliverPacket(TCustomFFmpeg& E, TOutputFile* AFile, TOutputStream* AOst, AVPacket* APacket) {
    const AVCodecContext* enc = AOst->enc_ctx.get();
    const char* type = MediaWord(enc->codec_type);
    AVPacket* pkt = APacket;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
        // The encoders of this library version leave video packet durations unset; a
        // muxer that ends the stream at the last packet would then lose its last frame.
        // A constant-rate stream gets its duration from its frame rate when it is
        // written, so it is left to that (setting it here would be reported there).
        const bool durationFromRate = AOst->frame_rate.num && AOst->is_cfr;
        if (pkt->duration <= 0 && !durationFromRate && enc->framerate.num > 0 && enc->framerate.den > 0)
            pkt->duration =
                std::max<int64_t>(1, av::util.av_rescale_q(1, av_inv_q(enc->framerate), enc->time_base));
        UpdateVideoStats(E, AOst, pkt);
    }
    if (AOst->enc_stats_post.io)
        WriteEncStats(E, AOst, AOst->enc_stats_post, nullptr, pkt, AOst->packets_encoded);
    if (E.Fdebug_ts) LogEncodedPacket(type, pkt, " ");
    av::codec.av_packet_rescale_ts(pkt, pkt->time_base, AOst->mux_timebase);
    pkt->time_base = AOst->mux_timebase;
    if (E.Fdebug_ts) LogEncodedPacket(type, pkt, "");
    const int ret = FixSubDurationHeartbeat(E, AOst, pkt);
    if (ret < 0)
        E.RaiseExceptionFmt(llFatal, "Subtitle heartbeat logic failed in %s! (%s)", "encode_frame()",
                            ErrorText(ret).c_str());
    AOst->data_size_enc += pkt->size;
    AOst->packets_encoded++;
    MuxerOutputPacket(E, *AFile, pkt, *AOst, false);
    av::codec.av_packet_unref(pkt);
}

// One outcome of AOst's encoder.  0 while it wants more, AVERROR_EOF once it is drained,
// or its error.
int HandleOutcome(TCustomFFmpeg& E, TOutputFile* AFile, TOutputStream* AOst, TEncodeOutcome& AOutcome) {
    const AVCodecContext* enc = AOst->enc_ctx.get();
    const char* type = MediaWord(enc->codec_type);
    if (AOutcome.has_stats) av::libc.fputs(AOutcome.stats.c_str(), AOst->logfile2pass.get());
    switch (AOutcome.kind) {
    case TEncodeOutcome::Packet:
        AOutcome.packet->time_base = enc->time_base;
        DeliverPacket(E, AFile, AOst, AOutcome.packet.get());
        return 0;
    case TEncodeOutcome::Drained:
        if (!(AOst->finished & MUXER_FINISHED)) MuxerOutputPacket(E, *AFile, nullptr, *AOst, true);
        return AVERROR_EOF;
    case TEncodeOutcome::SendFailed:
        LogText(&AOst->class_, AV_LOG_ERROR,
                FormatText("Error submitting %s frame to the encoder %s\n", type, ErrorText(AOutcome.code).c_str()));
        return AOutcome.code;
    case TEncodeOutcome::ReceiveFailed:
        LogText(&AOst->class_, AV_LOG_ERROR, FormatText("%s encoding failed\n", type));
        return AOutcome.code;
    case TEncodeOutcome::Starved:
        break;
    }
    E.RaiseException("The encoder asked for more input while it was flushed", llFatal);
}

// What AOst's encoder gave so far, to the muxer; with AWait everything up to the last
// frame handed over.  0 while the encoder wants more, AVERROR_EOF once it is drained, or
// an error.
int TakeEncoded(TCustomFFmpeg& E, TOutputFile* AFile, TOutputStream* AOst, bool AWait) {
    TEncoderWorker* worker = AOst->encoder_worker.get();
    if (!worker) return 0;
    TEncodeOutcome outcome;
    while (worker->Take(outcome, AWait)) {
        const int ret = HandleOutcome(E, AFile, AOst, outcome);
        if (ret != 0) return ret;
    }
    return 0;
}

// Hands AFrame (nullptr: the end of the stream) to the encoder and what it gave so far
// to the muxer; at the end of the stream, everything.  0 when the encoder wants more,
// AVERROR_EOF once it is drained.
int EncodeFrame(TCustomFFmpeg& E, TOutputFile* AFile, TOutputStream* AOst, AVFrame* AFrame) {
    const AVCodecContext* enc = AOst->enc_ctx.get();
    if (AFrame) {
        if (AOst->enc_stats_pre.io)
            WriteEncStats(E, AOst, AOst->enc_stats_pre, AFrame, nullptr, AOst->frames_encoded);
        AOst->frames_encoded++;
        AOst->samples_encoded += AFrame->nb_samples;
        if (E.Fdebug_ts)
            LogFmt(nullptr, AV_LOG_INFO,
                   "encoder <- type:%s frame_pts:%s frame_pts_time:%s time_base:%d/%d\n", MediaWord(enc->codec_type),
                   TimestampText(AFrame->pts).c_str(),
                   TimestampTimeText(AFrame->pts, enc->time_base).c_str(), enc->time_base.num,
                   enc->time_base.den);
    }
    if (WorkerOf(AOst).Submit(AFrame) < 0) return AVERROR(ENOMEM);
    return TakeEncoded(E, AFile, AOst, !AFrame);
}

// Raises the run's error for a failed encoder of AOst.
[[noreturn]] void RaiseEncodingFailed(TCustomFFmpeg& E, const TOutputStream* AOst) {
    E.RaiseException(AOst->enc_ctx->codec_type == AVMEDIA_TYPE_AUDIO ? "Audio encoding failed" : "Video encoding failed",
                     llFatal);
}

// Every encoder's packets so far to the muxer (with AWait, up to the last frame handed
// over), of output AFileIndex or, with -1, of all.
void TakeEncodedOfOutputs(TCustomFFmpeg& E, int AFileIndex, bool AWait) {
    for (int i = 0; i < E.Fnb_output_files; ++i) {
        if (AFileIndex >= 0 && i != AFileIndex) continue;
        TOutputFile* of = E.Foutput_files[i];
        for (int j = 0; j < of->nb_streams; ++j) {
            TOutputStream* ost = of->streams[j];
            const int ret = TakeEncoded(E, of, ost, AWait);
            if (ret == AVERROR_EOF)
                FinishOutputStream(E, ost);
            else if (ret < 0)
                RaiseEncodingFailed(E, ost);
        }
    }
}

} // namespace

void CollectEncodedPackets(TCustomFFmpeg& E) { TakeEncodedOfOutputs(E, -1, false); }

void SettleEncoders(TCustomFFmpeg& E, int AFileIndex) { TakeEncodedOfOutputs(E, AFileIndex, true); }

void EndEncodeSyncQueueStream(TCustomFFmpeg&, TOutputFile* AFile, TOutputStream* AOst) {
    // A null item stands for the end of this stream, after which the queue need not wait for its
    // frames.
    SyncQueueSend(AFile->sq_encode.get(), AOst->sq_idx_encode, nullptr);
}

void DoVideoOut(TCustomFFmpeg& E, TOutputFile* AFile, TOutputStream* AOst, AVFrame* AFrame) {
    EnsureOutputStreamReady(E, AOst, AFrame, true);
    AVCodecContext* enc = AOst->enc_ctx.get();
    const double duration = VideoFrameDuration(E, AOst, AFrame);

    int64_t nbFrames, nb0Frames;
    if (!AFrame)
        nbFrames = nb0Frames = Median3(AOst->last_nb0_frames);
    else
        ComputeVideoSync(E, AFile, AOst, AFrame, duration, nbFrames, nb0Frames);
    AOst->last_nb0_frames[2] = AOst->last_nb0_frames[1];
    AOst->last_nb0_frames[1] = AOst->last_nb0_frames[0];
    AOst->last_nb0_frames[0] = nb0Frames;

    if (nb0Frames == 0 && AOst->last_dropped) {
        E.Fnb_frames_drop++;
        E.FShowDupOrDrop = true;
        LogText(&AOst->class_, AV_LOG_VERBOSE,
                FormatText("*** dropping frame %" PRId64 " at ts %" PRId64 "\n",
                           AOst->vsync_frame_number, AOst->last_frame->pts));
    }
    const int64_t dropFill = (nb0Frames > 0 && AOst->last_dropped) ? 1 : 0;
    const int64_t newFrame = nbFrames > nb0Frames ? 1 : 0;
    if (nbFrames > dropFill + newFrame) {
        if (nbFrames > 30 * static_cast<int64_t>(E.Fdts_delta_threshold)) {
            LogText(
                &AOst->class_, AV_LOG_ERROR,
                FormatText("%" PRId64 " frame duplication too large, skipping\n", nbFrames - 1));
            E.Fnb_frames_drop++;
            E.FShowDupOrDrop = true;
            return;
        }
        E.Fnb_frames_dup += nbFrames - dropFill - newFrame;
        E.FShowDupOrDrop = true;
        LogText(&AOst->class_, AV_LOG_VERBOSE, FormatText("*** %" PRId64 " dup!\n", nbFrames - 1));
        if (static_cast<uint64_t>(E.Fnb_frames_dup) > E.Fdup_warning) {
            LogText(&AOst->class_, AV_LOG_WARNING,
                    FormatText("More than %" PRIu64 " frames duplicated\n", E.Fdup_warning));
            E.Fdup_warning *= 10;
        }
    }
    AOst->last_dropped = nbFrames == nb0Frames && AFrame;
    AOst->kf.dropped_keyframe = AOst->last_dropped && AFrame && AFrame->key_frame;

    for (int64_t i = 0; i < nbFrames; ++i) {
        if (E.FBroken && i > 10) {
            LogText(nullptr, AV_LOG_INFO, "break in do_video_out()\n");
            break;
        }
        AVFrame* picture =
            (i < nb0Frames && AOst->last_frame->buf[0]) ? AOst->last_frame.get() : AFrame;
        if (!picture)
            return;
        picture->pts = AOst->next_pts;
        if (!RecordingTimeReached(E, AOst, picture->pts, enc->time_base))
            return;
        picture->quality = enc->global_quality;
        picture->pict_type = ApplyForcedKeyframe(AOst, AOst->kf, enc->time_base, picture, i);
        if (AOst->top_field_first >= 0)
            picture->top_field_first = AOst->top_field_first;
        // Hooks and the preview count the output's pictures from 1, as the input's.
        E.RunOutputHooks(AOst, picture, static_cast<int>(AOst->vsync_frame_number + 1),
                         av::util.av_rescale_q(picture->pts, enc->time_base, AV_TIME_BASE_Q));
        const int ret = QueueFrameForEncode(E, AFile, AOst, picture);
        if (ret == AVERROR_EOF)
            break;
        if (ret < 0)
            E.RaiseException("Video encoding failed", llFatal);
        AOst->next_pts++;
        AOst->vsync_frame_number++;
    }
    av::util.av_frame_unref(AOst->last_frame.get());
    if (AFrame)
        av::util.av_frame_move_ref(AOst->last_frame.get(), AFrame);
    PauseAfterStep(E);
}

void OutputAudioFrame(TCustomFFmpeg& E, TOutputFile* AFile, TOutputStream* AOst, AVFrame* AFrame) {
    AVCodecContext* enc = AOst->enc_ctx.get();
    // A frame without a timestamp follows directly after the previous one. Other frames are moved
    // to the encoder time base, with the output's start time subtracted.
    if (AFrame->pts == AV_NOPTS_VALUE)
        AFrame->pts = AOst->next_pts;
    else
        AFrame->pts = av::util.av_rescale_q(AFrame->pts, AFrame->time_base, enc->time_base) -
                      av::util.av_rescale_q(OutputStartTime(AFile), AV_TIME_BASE_Q, enc->time_base);
    AFrame->time_base = enc->time_base;
    if (!RecordingTimeReached(E, AOst, AFrame->pts, AFrame->time_base))
        return;
    // One sample counts as one tick, so next_pts is exact when the encoder time base is 1 / sample
    // rate. A frame of 1024 samples at pts 2048 puts the next one at 3072.
    AOst->next_pts = AFrame->pts + AFrame->nb_samples;
    if (E.OnOutputAudioHook)
        E.OnOutputAudioHook(&E, av::util.av_rescale_q(AFrame->pts, enc->time_base, AV_TIME_BASE_Q),
                            AFrame->data[0], FirstPlaneBytes(AFrame), enc->sample_rate,
                            enc->ch_layout.nb_channels, enc->sample_fmt);
    E.FeedAudioPreview(AFrame, enc->sample_rate, enc->ch_layout.nb_channels);
    const int ret = QueueFrameForEncode(E, AFile, AOst, AFrame);
    // AVERROR_EOF means that the stream has ended, for example through the sync queue, and is no
    // failure.
    if (ret < 0 && ret != AVERROR_EOF)
        E.RaiseException("Audio encoding failed", llFatal);
}

void OutputSubtitle(TCustomFFmpeg& E, TOutputFile* AFile, TOutputStream* AOst, AVSubtitle* ASub) {
    if (ASub->pts == AV_NOPTS_VALUE) {
        LogText(&AOst->class_, AV_LOG_ERROR, "Subtitle packets must have a pts\n");
        if (E.Fexit_on_error)
            E.RaiseException("Subtitle packets must have a pts", llFatal);
        return;
    }
    AVCodecContext* enc = AOst->enc_ctx.get();
    AVPacket* pkt = AOst->pkt.get();
    const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    // DVB subtitles take one packet to show and one to clear.
    const int passes = dvb ? 2 : 1;
    // This copy is kept because ASub->pts is overwritten in each pass. It counts in AV_TIME_BASE
    // units and starts at the output's start time.
    int64_t pts = ASub->pts;
    if (AFile->start_time != AV_NOPTS_VALUE)
        pts -= AFile->start_time;
    for (int i = 0; i < passes; ++i) {
        if (!RecordingTimeReached(E, AOst, pts, AV_TIME_BASE_Q))
            return;
        // The encoder writes into a buffer of fixed size, 1 MiB, and av_shrink_packet later cuts
        // the packet to the bytes really used.
        if (av::codec.av_new_packet(pkt, 1024 * 1024) < 0)
            E.RaiseException(ErrorText(AVERROR(ENOMEM)), llFatal);
        // The encoder expects display to start at 0, so the start offset moves into the pts. A
        // start of 500 ms and an end of 2500 ms add 500000 to the pts and leave an end of 2000 ms.
        ASub->pts = pts + av::util.av_rescale_q(ASub->start_display_time, AVRational{1, 1000},
                                                AV_TIME_BASE_Q);
        ASub->end_display_time -= ASub->start_display_time;
        ASub->start_display_time = 0;
        const unsigned rects = ASub->num_rects;
        // A subtitle without rectangles makes the clearing packet. The count is restored right
        // after encoding, as freeing the subtitle later relies on it to release each rectangle.
        if (i == 1)
            ASub->num_rects = 0;
        AOst->frames_encoded++;
        const int size = av::codec.avcodec_encode_subtitle(enc, pkt->data, pkt->size, ASub);
        ASub->num_rects = rects;
        if (size < 0) {
            av::codec.av_packet_unref(pkt);
            E.RaiseAtLibraryLevel("Subtitle encoding failed", &AOst->class_, AV_LOG_FATAL);
        }
        av::codec.av_shrink_packet(pkt, size);
        pkt->time_base = AOst->mux_timebase;
        pkt->pts = av::util.av_rescale_q(ASub->pts, AV_TIME_BASE_Q, pkt->time_base);
        pkt->duration =
            av::util.av_rescale_q(ASub->end_display_time, AVRational{1, 1000}, pkt->time_base);
        if (dvb)
            pkt->pts +=
                av::util.av_rescale_q(i == 0 ? ASub->start_display_time : ASub->end_display_time,
                                      AVRational{1, 1000}, pkt->time_base);
        pkt->dts = pkt->pts;
        MuxerOutputPacket(E, *AFile, pkt, *AOst, false);
        av::codec.av_packet_unref(pkt);
    }
}

int QueueFrameForEncode(TCustomFFmpeg& E, TOutputFile* AFile, TOutputStream* AOst,
                        AVFrame* AFrame) {
    // A negative index means that the stream is not part of the sync queue, so the frame goes
    // straight to the encoder.
    if (AOst->sq_idx_encode < 0) {
        const int ret = EncodeFrame(E, AFile, AOst, AFrame);
        if (ret == AVERROR_EOF)
            FinishOutputStream(E, AOst);
        return ret;
    }
    AVFrame* queued = nullptr;
    if (AFrame) {
        // The queue gets its own reference, since the caller goes on using its frame: DoVideoOut
        // may send the same picture several times and then keep it.
        const int ret = av::util.av_frame_ref(AOst->sq_frame.get(), AFrame);
        if (ret < 0)
            return ret;
        queued = AOst->sq_frame.get();
    }
    int ret = SyncQueueSend(AFile->sq_encode.get(), AOst->sq_idx_encode,
                            queued ? TSyncQueueItem(queued) : nullptr);
    // After a refused send the reference is still held here and has to be released, because the
    // loop below receives into the same sq_frame. AVERROR_EOF carries on, so that frames still
    // queued reach the encoder.
    if (ret < 0) {
        if (queued)
            av::util.av_frame_unref(queued);
        if (ret != AVERROR_EOF)
            return ret;
    }
    // One send can release several frames or none, so the queue is read until it has nothing
    // ready. EAGAIN then becomes 0, as the frame is merely waiting for the other streams.
    for (;;) {
        AVFrame* frame = AOst->sq_frame.get();
        ret = SyncQueueReceive(AFile->sq_encode.get(), AOst->sq_idx_encode, TSyncQueueItem(frame));
        // The end of the queue becomes a null frame, which flushes the encoder. EncodeFrame then
        // returns AVERROR_EOF, and that ends the loop.
        if (ret == AVERROR_EOF)
            frame = nullptr;
        else if (ret < 0)
            return ret == AVERROR(EAGAIN) ? 0 : ret;
        ret = EncodeFrame(E, AFile, AOst, frame);
        if (frame)
            av::util.av_frame_unref(frame);
        if (ret < 0) {
            // A drained encoder marks its stream as finished, so DrainStream discards whatever
            // frames the filter graph still delivers for it.
            if (ret == AVERROR_EOF)
                FinishOutputStream(E, AOst);
            return ret;
        }
    }
}

} // namespace vexmo
