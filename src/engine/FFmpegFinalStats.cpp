// The statistics logged once a run has written its trailers.  Every thread of the run
// has ended by then, so the byte counts of the muxing threads are read plainly.
#include <cinttypes>
#include <string>

#include "engine/CustomFFmpeg.h"
#include "engine/FFmpegProgress.h"
#include "options/LibraryLog.h"
#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

// Sizes are in bytes. Encoder headers are kept in extra, outside Data(), because the overhead is
// measured against packet data alone.
struct TMuxedSizes {
    int64_t video = 0, audio = 0, subtitle = 0, other = 0, extra = 0;
    // Every encoder runs a first pass only (no output is expected then).
    bool pass1_only = false;

    int64_t Data() const { return video + audio + subtitle + other; }
};

// The library returns null for a type it has no name for; the fallback keeps a null pointer away
// from the %s in the log lines.
const char* MediaTypeText(AVMediaType AType) {
    const char* text = av::util.av_get_media_type_string(AType);
    return text ? text : "unknown";
}

// Adds up the muxed bytes of each output stream by media type and, in the same walk, counts the
// encoders and those doing a first pass only.
TMuxedSizes SumMuxedSizes(TCustomFFmpeg& E) {
    TMuxedSizes sizes;
    int encoders = 0, pass1 = 0;
    for (int i = 0; i < E.Fnb_output_files; ++i) {
        TOutputFile* of = E.Foutput_files[i];
        for (int j = 0; j < of->nb_streams; ++j) {
            const TOutputStream* ost = of->streams[j];
            // The type comes from the muxer's stream parameters, which copied streams have too, so
            // streams without an encoder are counted as well. Data streams and attachments fall
            // under other.
            switch (ost->st->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO: sizes.video += ost->data_size_mux; break;
            case AVMEDIA_TYPE_AUDIO: sizes.audio += ost->data_size_mux; break;
            case AVMEDIA_TYPE_SUBTITLE: sizes.subtitle += ost->data_size_mux; break;
            default: sizes.other += ost->data_size_mux; break;
            }
            // Global headers are those the encoders made; a copied header is not output
            // of this run (an output of copied streams without packets is empty).
            if (ost->enc_ctx) {
                sizes.extra += ost->enc_ctx->extradata_size;
                ++encoders;
                // Both flags are masked before the comparison, so an encoder with PASS1 and PASS2
                // set together does not count as first pass only.
                if ((ost->enc_ctx->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) == AV_CODEC_FLAG_PASS1)
                    ++pass1;
            }
        }
    }
    // Without any encoder (stream copy) a missing output is as surprising as with one.
    sizes.pass1_only = encoders > 0 && pass1 == encoders;
    return sizes;
}

// Overhead is relative to the packet data, not to the file size: 1000 bytes of data in a file of
// 1050 give 100 * 50 / 1000, "5.000000%". No data would divide by zero, and a total that is
// negative, zero or below the data gives no meaningful share, so these yield "unknown".
std::string OverheadText(const TMuxedSizes& ASizes, int64_t ATotalSize) {
    const int64_t data = ASizes.Data();
    if (data && ATotalSize > 0 && ATotalSize >= data)
        return FormatText("%.6f%%", 100.0 * static_cast<double>(ATotalSize - data) / static_cast<double>(data));
    return "unknown";
}

// Divides as floating point, so the %1.0f of the summary rounds instead of cutting off: 1800 bytes
// are about 1.76 and print as 2.
double KiB(int64_t ABytes) { return static_cast<double>(ABytes) / 1024.0; }

void LogInputFiles(TCustomFFmpeg& E) {
    for (int i = 0; i < E.Fnb_input_files; ++i) {
        const TInputFile* f = E.Finput_files[i];
        // The text of one file is collected first and logged in a single call.
        std::string text = FormatText("Input file #%d (%s):\n", i, f->ctx->url);
        int64_t packets = 0, bytes = 0;
        for (int j = 0; j < f->nb_streams; ++j) {
            const TInputStream* ist = f->streams[j];
            const AVMediaType type = ist->st->codecpar->codec_type;
            text += FormatText("  Input stream #%d:%d (%s): %" PRId64 " packets read (%" PRId64 " bytes); ", i, j,
                               MediaTypeText(type), ist->nb_packets, ist->data_size);
            // Streams that are only copied have no decoder counts, so their line ends after the
            // packet figures.
            if (ist->decoding_needed) {
                text += FormatText("%" PRId64 " frames decoded", ist->frames_decoded);
                if (type == AVMEDIA_TYPE_AUDIO) text += FormatText(" (%" PRId64 " samples)", ist->samples_decoded);
                text += "; ";
            }
            text += "\n";
            packets += ist->nb_packets;
            bytes += ist->data_size;
        }
        text += FormatText("  Total: %" PRId64 " packets (%" PRId64 " bytes) demuxed\n", packets, bytes);
        LogText(nullptr, AV_LOG_VERBOSE, text);
    }
}

void LogOutputFiles(TCustomFFmpeg& E) {
    for (int i = 0; i < E.Fnb_output_files; ++i) {
        const TOutputFile* of = E.Foutput_files[i];
        std::string text = FormatText("Output file #%d (%s):\n", i, of->url.get());
        int64_t packets = 0, bytes = 0;
        for (int j = 0; j < of->nb_streams; ++j) {
            const TOutputStream* ost = of->streams[j];
            const AVMediaType type = ost->st->codecpar->codec_type;
            // Read once, so the stream's line and the file's total use the same number.
            const int written = ost->packets_written;
            text += FormatText("  Output stream #%d:%d (%s): ", i, j, MediaTypeText(type));
            // enc_ctx is null for a copied stream, which then shows its muxed packets only.
            if (ost->enc_ctx) {
                text += FormatText("%" PRId64 " frames encoded", ost->frames_encoded);
                if (type == AVMEDIA_TYPE_AUDIO) text += FormatText(" (%" PRId64 " samples)", ost->samples_encoded);
                text += "; ";
            }
            text += FormatText("%d packets muxed (%" PRId64 " bytes); \n", written, ost->data_size_mux);
            packets += written;
            bytes += ost->data_size_mux;
        }
        text += FormatText("  Total: %" PRId64 " packets (%" PRId64 " bytes) muxed\n", packets, bytes);
        LogText(nullptr, AV_LOG_VERBOSE, text);
    }
}

} // namespace

// ATotalSize serves only the overhead figure; the other sizes come from the stream counters, so
// they are still right when the total is unknown.
void ReportFinalStatistics(TCustomFFmpeg& E, int64_t ATotalSize) {
    const TMuxedSizes sizes = SumMuxedSizes(E);
    LogFmt(nullptr, AV_LOG_INFO,
           "video:%1.0fkB audio:%1.0fkB subtitle:%1.0fkB other streams:%1.0fkB global headers:%1.0fkB "
           "muxing overhead: %s\n",
           KiB(sizes.video), KiB(sizes.audio), KiB(sizes.subtitle), KiB(sizes.other), KiB(sizes.extra),
           OverheadText(sizes, ATotalSize).c_str());
    LogInputFiles(E);
    LogOutputFiles(E);
    // Headers count here, so an output with encoder headers but no packets does not warn. The hint
    // about the options is dropped when all encoders ran a first pass, where an empty output is
    // normal.
    if (sizes.Data() + sizes.extra == 0)
        LogFmt(nullptr, AV_LOG_WARNING, "Output file is empty, nothing was encoded%s\n",
               sizes.pass1_only ? "" : " (check -ss / -t / -frames parameters if used)");
    LogFmt(nullptr, AV_LOG_INFO, "%" PRId64 " frames successfully decoded, %" PRId64 " decoding errors\n",
           E.Fdecode_error_stat[0], E.Fdecode_error_stat[1]);
}

} // namespace vexmo
