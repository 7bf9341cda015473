#include "engine/FFmpegDecode.h"

#include "engine/CustomFFmpeg.h"
#include "engine/FFmpegTranscode.h"
#include "options/CmdUtils.h"
#include "options/ErrorText.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

bool IsTimestamp(int64_t AValue) { return AValue != AV_NOPTS_VALUE; }

int64_t ToMicroseconds(int64_t ATs, AVRational ATimeBase) {
    return av::util.av_rescale_q(ATs, ATimeBase, AV_TIME_BASE_Q);
}

// The first call of a stream fixes where its timestamps start: the decoder's delay
// before zero, or the first packet's pts for a copied stream.
void InitTimestampPrediction(TInputStream* AIst, const AVPacket* APacket) {
    const AVRational rate = AIst->st->avg_frame_rate;
    const int delay = AIst->dec_ctx ? AIst->dec_ctx->has_b_frames : 0;
    // With two reordered frames at 25 fps the clock starts at -2 * 1000000 / 25 = -80000, so the
    // first frame shown lands near zero. A rate of 0 would divide by zero and gives 0 instead.
    AIst->dts = rate.num ? static_cast<int64_t>(-delay * AV_TIME_BASE / av_q2d(rate)) : 0;
    AIst->first_dts = AIst->dts;
    AIst->pts = 0;
    if (APacket && IsTimestamp(APacket->pts) && !AIst->decoding_needed) {
        AIst->dts += ToMicroseconds(APacket->pts, AIst->st->time_base);
        AIst->first_dts = AIst->dts;
        AIst->pts = AIst->dts;
    }
    AIst->saw_first_ts = 1;
}

// The next dts of a copied stream, predicted from the packet just handed over.
void AdvanceCopiedStream(TInputStream* AIst, const AVPacket* APacket) {
    // The prediction becomes the current time, and the branches below work out only the time of
    // the packet after this one.
    AIst->dts = AIst->next_dts;
    switch (AIst->par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        // 1024 samples at 48000 Hz add 1000000 * 1024 / 48000 = 21333 microseconds. Without a
        // sample rate the packet's own duration has to do.
        if (AIst->par->sample_rate > 0)
            AIst->next_dts += static_cast<int64_t>(AV_TIME_BASE) * AIst->par->frame_size / AIst->par->sample_rate;
        else
            AIst->next_dts += ToMicroseconds(APacket->duration, AIst->st->time_base);
        break;
    case AVMEDIA_TYPE_VIDEO:
        // A forced rate snaps the clock to whole frames so that rounding does not add up: at 25
        // fps, 41000 is nearest to frame 1, and the next dts becomes frame 2, 80000.
        if (AIst->framerate.num) {
            const AVRational frameTb = av_inv_q(AIst->framerate);
            const int64_t frame = av::util.av_rescale_q(AIst->next_dts, AV_TIME_BASE_Q, frameTb);
            AIst->next_dts = av::util.av_rescale_q(frame + 1, frameTb, AV_TIME_BASE_Q);
        } else if (APacket->duration) {
            AIst->next_dts += ToMicroseconds(APacket->duration, AIst->st->time_base);
        } else if (AIst->dec_ctx && AIst->dec_ctx->framerate.num != 0) {
            const AVCodecContext* dec = AIst->dec_ctx.get();
            const int ticksPerFrame = dec->ticks_per_frame > 0 ? dec->ticks_per_frame : 1;
            // A repeat count of 2 means three ticks; at 25 fps with two ticks per frame that is
            // 1000000 * 3 / 25 / 2 = 60000 microseconds, one and a half frames.
            const int ticks = AIst->last_pkt_repeat_pict >= 0 ? AIst->last_pkt_repeat_pict + 1 : ticksPerFrame;
            AIst->next_dts += static_cast<int64_t>(AV_TIME_BASE) * dec->framerate.den * ticks /
                              dec->framerate.num / ticksPerFrame;
        }
        break;
    default: break;
    }
    AIst->pts = AIst->dts;
    AIst->next_pts = AIst->next_dts;
}

// The decode time a video packet (or, without one, one frame of the decoder's rate)
// covers, in microseconds; 0 when unknown.
int64_t VideoDtsDuration(const TInputStream* AIst, const AVPacket* APacket) {
    if (APacket && APacket->duration) return ToMicroseconds(APacket->duration, AIst->st->time_base);
    const AVCodecContext* dec = AIst->dec_ctx.get();
    if (dec->framerate.num == 0 || dec->framerate.den == 0) return 0;
    const int ticksPerFrame = dec->ticks_per_frame > 0 ? dec->ticks_per_frame : 1;
    const int ticks = AIst->last_pkt_repeat_pict >= 0 ? AIst->last_pkt_repeat_pict + 1 : ticksPerFrame;
    return static_cast<int64_t>(AV_TIME_BASE) * dec->framerate.den * ticks / dec->framerate.num / ticksPerFrame;
}

// The decoder of a decoded stream, fed with APacket (nullptr: flushed) and drained
// while it gives frames.  Whether the decoder has reached its end.
bool RunDecoder(TCustomFFmpeg& E, TInputStream* AIst, const AVPacket* APacket) {
    bool repeating = false;
    int ret = 0;
    while (AIst->decoding_needed) {
        AIst->pts = AIst->next_pts;
        AIst->dts = AIst->next_dts;
        bool gotOutput = false, decodeFailed = false;
        int64_t durationPts = 0;
        // The first pass sends the stream's work packet (empty at the end: the flush),
        // later passes only take what the decoder still holds.
        AVPacket* packet = repeating ? nullptr : AIst->pkt.get();
        switch (AIst->par->codec_type) {
        case AVMEDIA_TYPE_AUDIO: ret = DecodeAudio(E, AIst, packet, gotOutput, decodeFailed); break;
        case AVMEDIA_TYPE_VIDEO: {
            ret = DecodeVideo(E, AIst, packet, !APacket, gotOutput, durationPts, decodeFailed);
            const int64_t durationDts = VideoDtsDuration(AIst, APacket);
            if (!repeating || !APacket || gotOutput) {
                if (IsTimestamp(AIst->dts) && durationDts)
                    AIst->next_dts += durationDts;
                else
                    AIst->next_dts = AV_NOPTS_VALUE;
            }
            if (gotOutput)
                AIst->next_pts += durationPts > 0 ? ToMicroseconds(durationPts, AIst->st->time_base) : durationDts;
            break;
        }
        case AVMEDIA_TYPE_SUBTITLE:
            if (repeating) return false;
            ret = DecodeSubtitlePacket(E, AIst, packet, gotOutput, decodeFailed);
            if (!APacket && ret >= 0) ret = AVERROR_EOF;
            av::codec.av_packet_unref(AIst->pkt.get());
            break;
        default: ret = -1; break;
        }
        if (ret == AVERROR_EOF) return true;
        if (ret < 0) {
            // A frame the filters or the encoder refused is no decoding error.
            const std::string text = FormatText("Error while %s stream #%d:%d: %s",
                                                decodeFailed ? "decoding" : "processing the decoded data for",
                                                AIst->file_index, AIst->st->index, ErrorText(ret).c_str());
            if (decodeFailed) {
                FFLogger().Log(&E, llError, text);
                if (!E.Fexit_on_error) return false;
            }
            E.RaiseException(text, llFatal);
        }
        if (gotOutput) AIst->got_output = 1;
        if (!gotOutput || !APacket) return false;
        repeating = true;
    }
    return false;
}

} // namespace

int PrepareInputStream(TCustomFFmpeg& E, TInputStream* AIst, std::string& AError) {
    AIst->next_pts = AV_NOPTS_VALUE;
    AIst->next_dts = AV_NOPTS_VALUE;
    if (!AIst->decoding_needed) return 0;
    if (!AIst->avdec) {
        AError = FormatText("Decoder (codec %s) not found for input stream #%d:%d",
                            av::codec.avcodec_get_name(AIst->par->codec_id), AIst->file_index, AIst->st->index);
        return AVERROR(EINVAL);
    }
    return OpenDecoder(E, AIst, AError);
}

int HandleInputPacket(TCustomFFmpeg& E, TInputStream* AIst, const AVPacket* APacket, bool ANoEof) {
    if (!AIst->saw_first_ts) InitTimestampPrediction(AIst, APacket);
    if (!IsTimestamp(AIst->next_dts)) AIst->next_dts = AIst->dts;
    if (!IsTimestamp(AIst->next_pts)) AIst->next_pts = AIst->pts;

    // The work packet holds its own reference to the data. Left empty for a null APacket, it is
    // what tells the decoding stages to start the flush.
    av::codec.av_packet_unref(AIst->pkt.get());
    if (APacket) {
        const int ret = av::codec.av_packet_ref(AIst->pkt.get(), APacket);
        if (ret < 0) return ret;
        if (IsTimestamp(APacket->dts)) {
            AIst->next_dts = AIst->dts = ToMicroseconds(APacket->dts, AIst->st->time_base);
            // Decoded video keeps its predicted pts, because with reordered frames a packet's dts
            // is not the time its frame is shown; DecodeVideo sets that from the frame.
            if (AIst->par->codec_type != AVMEDIA_TYPE_VIDEO || !AIst->decoding_needed)
                AIst->next_pts = AIst->pts = AIst->dts;
        }
    }

    bool eofReached = false;
    if (AIst->decoding_needed) {
        eofReached = RunDecoder(E, AIst, APacket);
        // Filters learn of the end only once the decoder is drained, and not after a loop pass,
        // since more frames will follow through the same graph.
        if (!APacket && eofReached && !ANoEof) {
            const int64_t pts = av::util.av_rescale_q_rnd(AIst->pts, AV_TIME_BASE_Q, AIst->st->time_base,
                                                          AV_ROUND_NEAR_INF);
            for (int i = 0; i < AIst->nb_filters; ++i)
                if (CloseFilterInput(E, AIst->filters[i], pts) < 0)
                    E.RaiseException("Error marking filters as finished", llFatal);
        }
    } else if (APacket) {
        AdvanceCopiedStream(AIst, APacket);
    } else {
        eofReached = true;
    }

    // At the end of a loop pass the copying outputs must not see the null packet, which would end
    // their streams.
    if (!APacket && ANoEof) return !eofReached;
    for (int i = 0; i < E.Fnb_output_files; ++i) {
        TOutputFile* of = E.Foutput_files[i];
        for (int j = 0; j < of->nb_streams; ++j) {
            TOutputStream* ost = of->streams[j];
            if (ost->enc_ctx || !OutputAcceptsPacket(E, AIst, ost)) continue;
            DoStreamcopy(E, AIst, ost, APacket);
        }
    }
    return !eofReached;
}

} // namespace vexmo
