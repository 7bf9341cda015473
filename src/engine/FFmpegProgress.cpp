// The periodic progress report of a run.  One pass over the output streams builds the
// human-readable line and the key=value text of -progress; the same figures go to the
// OnProgress event.
#include "engine/FFmpegProgress.h"

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineRun.h"
#include "options/ErrorText.h"
#include "options/LibraryLog.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// Quality values of the encoders are in lambda units.
constexpr float LambdaPerQp = FF_QP2LAMBDA;

// The figures of one report.
struct TReportFigures {
    int64_t total_size = -1;
    int64_t pts = AV_NOPTS_VALUE;
    int frame_number = -1;
    float fps = -1;
    float quality = -1;  // of the video stream that supplied the frame figures
    float t = 0;         // seconds since the run started
};

bool IsTimestamp(int64_t AValue) { return AValue != AV_NOPTS_VALUE; }

bool IsVideo(const TOutputStream* AOst) {
    return AOst->st && AOst->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

// True when the report is held back: too soon after the last one, or (the first one)
// before every output has written its header.
bool HoldBack(TCustomFFmpeg& E, bool AIsLast, int64_t ACurTime) {
    if (AIsLast) return false;
    if (E.Flast_time == -1) E.Flast_time = ACurTime;
    if ((ACurTime - E.Flast_time < E.Fstats_period && !E.Ffirst_report) ||
        (E.Ffirst_report && E.Fnb_output_dumped < E.Fnb_output_files))
        return true;
    E.Flast_time = ACurTime;
    return false;
}

double PsnrOf(double AError, double AMax) { return -10.0 * std::log10(AError / AMax); }

// "PSNR=Y:.. U:.. V:.. *:.." of an encoder that computes it.
void AppendPsnr(TOutputStream* AOst, bool AIsLast, int AFrameNumber, std::string& ALine, std::string& AText) {
    const AVCodecContext* enc = AOst->enc_ctx.get();
    double errorSum = 0, scaleSum = 0;
    ALine += "PSNR=";
    for (int j = 0; j < 3; ++j) {
        double error = static_cast<double>(AOst->error[j]);
        double scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
        if (j) scale /= 4;
        if (AIsLast) {
            error = static_cast<double>(enc->error[j]);
            scale *= AFrameNumber;
        }
        errorSum += error;
        scaleSum += scale;
        const double p = PsnrOf(error, scale);
        ALine += FormatText("%c:%2.2f ", "YUV"[j], p);
        AText += FormatText("stream_%d_%d_psnr_%c=%2.2f\n", AOst->file_index, AOst->index, "yuv"[j], p);
    }
    const double p = PsnrOf(errorSum, scaleSum);
    ALine += FormatText("*:%2.2f ", p);
    AText += FormatText("stream_%d_%d_psnr_all=%2.2f\n", AOst->file_index, AOst->index, p);
}

// The frame figures of the first video stream that has written a packet.  False when
// this stream has written nothing yet (it then contributes nothing to the report).
bool AppendFrameFigures(TCustomFFmpeg& E, TOutputStream* AOst, float AQ, bool AIsLast, TReportFigures& AFig,
                        std::string& ALine, std::string& AText) {
    const int written = std::atomic_ref<int>(AOst->packets_written).load();
    if (written < 1) return false;
    AFig.frame_number = written;
    AFig.fps = AFig.t > 1 ? static_cast<float>(written) / AFig.t : 0;
    AFig.quality = AQ;
    ALine += FormatText("frame=%5d fps=%3.*f q=%3.1f ", written, AFig.fps < 9.95f ? 1 : 0, AFig.fps, AQ);
    AText += FormatText("frame=%d\nfps=%.2f\nstream_%d_%d_q=%.1f\n", written, AFig.fps, AOst->file_index,
                        AOst->index, AQ);
    if (AIsLast) ALine += "L";
    if (E.Fqp_hist) {
        const int qp = static_cast<int>(std::lrint(AQ));
        if (qp >= 0 && qp < 52) ++E.Fqp_histogram[qp];
        for (int j = 0; j < 32; ++j)
            ALine += FormatText("%X", static_cast<int>(std::floor(std::log2(E.Fqp_histogram[j] + 1.0))));
    }
    const AVCodecContext* enc = AOst->enc_ctx.get();
    if (enc && (enc->flags & AV_CODEC_FLAG_PSNR) && (AOst->pict_type != AV_PICTURE_TYPE_NONE || AIsLast))
        AppendPsnr(AOst, AIsLast, written, ALine, AText);
    return true;
}

// The output position: the largest muxed dts over every stream.
void NotePosition(const TOutputStream* AOst, TReportFigures& AFig) {
    if (!IsTimestamp(AOst->last_mux_dts)) return;
    if (!IsTimestamp(AFig.pts) || AOst->last_mux_dts > AFig.pts) AFig.pts = AOst->last_mux_dts;
}

// With -copyts the position counts from the first timestamp the run copied.  Applied
// once to the largest dts: taken per stream, a stream behind an earlier one would have
// the offset subtracted a second time.
void RelativeToFirstCopied(TCustomFFmpeg& E, TReportFigures& AFig) {
    if (!E.Fcopy_ts || !IsTimestamp(AFig.pts)) return;
    if (!IsTimestamp(E.Fcopy_ts_first_pts) && AFig.pts > 1) E.Fcopy_ts_first_pts = AFig.pts;
    if (IsTimestamp(E.Fcopy_ts_first_pts)) AFig.pts -= E.Fcopy_ts_first_pts;
}

void VisitOutputStreams(TCustomFFmpeg& E, bool AIsLast, TReportFigures& AFig, std::string& ALine,
                        std::string& AText) {
    bool frameFiguresDone = false;
    for (int i = 0; i < E.Fnb_output_files; ++i) {
        TOutputFile* of = E.Foutput_files[i];
        for (int j = 0; j < of->nb_streams; ++j) {
            TOutputStream* ost = of->streams[j];
            const float q = ost->enc_ctx ? static_cast<float>(ost->quality) / LambdaPerQp : -1.0f;
            if (frameFiguresDone && IsVideo(ost)) {
                ALine += FormatText("q=%2.1f ", q);
                AText += FormatText("stream_%d_%d_q=%.1f\n", ost->file_index, ost->index, q);
            }
            if (!frameFiguresDone && IsVideo(ost)) {
                if (!AppendFrameFigures(E, ost, q, AIsLast, AFig, ALine, AText)) continue;
                frameFiguresDone = true;
            }
            NotePosition(ost, AFig);
            if (AIsLast) E.Fnb_frames_drop += ost->last_dropped;
        }
    }
}

// "[-]hh:mm:ss" pieces of a microsecond time.
struct TTimeParts {
    const char* sign;
    int64_t hours, mins, secs, us, ms;
};

TTimeParts SplitTime(int64_t APts) {
    TTimeParts p{};
    p.sign = APts < 0 ? "-" : "";
    const int64_t value = std::llabs(APts);
    p.secs = value / AV_TIME_BASE;
    p.us = value % AV_TIME_BASE;
    p.mins = p.secs / 60;
    p.secs %= 60;
    p.hours = p.mins / 60;
    p.mins %= 60;
    p.ms = p.us * 1000 / AV_TIME_BASE;
    return p;
}

void AppendSizeTimeRate(const TReportFigures& AFig, double ABitrate, std::string& ALine, std::string& AText) {
    const bool hasTime = IsTimestamp(AFig.pts);
    const TTimeParts tp = SplitTime(hasTime ? AFig.pts : 0);
    if (AFig.total_size < 0)
        ALine += "size=N/A time=";
    else
        ALine += FormatText("size=%8.0fkB time=", static_cast<double>(AFig.total_size) / 1024.0);
    if (!hasTime)
        ALine += "N/A ";
    else
        ALine += FormatText("%s%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64 " ", tp.sign, tp.hours, tp.mins,
                            tp.secs, tp.ms);
    if (ABitrate < 0) {
        ALine += "bitrate=N/A";
        AText += "bitrate=N/A\n";
    } else {
        ALine += FormatText("bitrate=%6.1fkbits/s", ABitrate);
        AText += FormatText("bitrate=%6.1fkbits/s\n", ABitrate);
    }
    if (AFig.total_size < 0)
        AText += "total_size=N/A\n";
    else
        AText += FormatText("total_size=%" PRId64 "\n", AFig.total_size);
    if (!hasTime) {
        AText += "out_time_us=N/A\nout_time_ms=N/A\nout_time=N/A\n";
    } else {
        AText += FormatText("out_time_us=%" PRId64 "\nout_time_ms=%" PRId64 "\n", AFig.pts, AFig.pts);
        AText += FormatText("out_time=%s%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%06" PRId64 "\n", tp.sign, tp.hours,
                            tp.mins, tp.secs, tp.us);
    }
}

void AppendDupDrop(TCustomFFmpeg& E, std::string& ALine, std::string& AText) {
    if (E.Fnb_frames_dup || E.Fnb_frames_drop)
        ALine += FormatText(" dup=%" PRId64 " drop=%" PRId64, E.Fnb_frames_dup, E.Fnb_frames_drop);
    // A caller that takes the figures through OnProgress does not see the line; a
    // duplicate or drop is worth one line in its log.
    if (E.FShowDupOrDrop && E.OnProgress) {
        E.FShowDupOrDrop = false;
        FFLogger().Log(&E, llInfo, ALine);
    }
    AText += FormatText("dup_frames=%" PRId64 "\ndrop_frames=%" PRId64 "\n", E.Fnb_frames_dup, E.Fnb_frames_drop);
}

void EmitLine(TCustomFFmpeg& E, bool AIsLast, const std::string& ALine) {
    if (!((E.Fprint_stats && !E.OnProgress) || AIsLast)) return;
    if (E.OnProgressLine)
        E.OnProgressLine(ALine, AIsLast);
    else
        LogText(nullptr, AV_LOG_INFO, ALine + "\n");
}

void WriteProgressText(TCustomFFmpeg& E, bool AIsLast, std::string& AText) {
    if (!E.Fprogress_avio) return;
    AText += FormatText("progress=%s\n", AIsLast ? "end" : "continue");
    // A blocking write: the write time-out counts from now, not from the muxer's last write
    // (after a long pause that one is older than the time-out, and the text would be cut).
    E.FLastWrite = av::util.av_gettime_relative();
    av::format.avio_write(E.Fprogress_avio.get(), reinterpret_cast<const unsigned char*>(AText.data()),
                          static_cast<int>(AText.size()));
    av::format.avio_flush(E.Fprogress_avio.get());
    if (!AIsLast) return;
    // Closed here rather than by its owner, to report a failed close.
    AVIOContext* io = E.Fprogress_avio.release();
    const int ret = av::format.avio_closep(&io);
    if (ret < 0)
        FFLogger().Log(&E, llError, "Error closing progress log, loss of information possible: " + ErrorText(ret));
}

bool ReportsOn(const TCustomFFmpeg& E) { return E.Fprint_stats || E.Fprogress_avio || E.OnProgress; }

} // namespace

int64_t NextReportDue(const TCustomFFmpeg& E) {
    if (!ReportsOn(E) || E.Ffirst_report || E.Flast_time == -1) return 0;
    return E.Flast_time + E.Fstats_period;
}

void ReportProgress(TCustomFFmpeg& E, bool AIsLast, int64_t ATimerStart, int64_t ACurTime) {
    if (!AIsLast && !ReportsOn(E)) return;
    if (HoldBack(E, AIsLast, ACurTime)) return;

    TReportFigures fig;
    fig.total_size = E.Fnb_output_files > 0 ? MuxerFileSize(*E.Foutput_files[0]) : -1;
    fig.t = static_cast<float>(ACurTime - ATimerStart) / 1000000.0f;
    std::string line, text;
    VisitOutputStreams(E, AIsLast, fig, line, text);
    RelativeToFirstCopied(E, fig);

    const bool hasTime = IsTimestamp(fig.pts);
    const double bitrate = hasTime && fig.pts && fig.total_size >= 0
                               ? static_cast<double>(fig.total_size) * 8 / (static_cast<double>(fig.pts) / 1000.0)
                               : -1;
    const double speed = hasTime && fig.t != 0 ? (static_cast<double>(fig.pts) / 1000000.0) / fig.t : -1;

    AppendSizeTimeRate(fig, bitrate, line, text);
    AppendDupDrop(E, line, text);
    if (speed < 0) {
        line += " speed=N/A";
        text += "speed=N/A\n";
    } else {
        line += FormatText(" speed=%4.3gx", speed);
        text += FormatText("speed=%4.3gx\n", speed);
    }

    if (E.OnProgress)
        E.OnProgress(&E, -1, fig.frame_number, static_cast<int>(std::lrint(fig.fps)), fig.quality,
                     static_cast<float>(bitrate), fig.total_size < 0 ? 0 : fig.total_size, hasTime ? fig.pts : 0,
                     E.FOutputDuration);
    EmitLine(E, AIsLast, line);
    WriteProgressText(E, AIsLast, text);

    E.Ffirst_report = 0;
    if (AIsLast) ReportFinalStatistics(E, fig.total_size);
}

} // namespace vexmo
