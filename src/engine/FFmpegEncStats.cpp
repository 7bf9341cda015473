// Statistics specifications of output streams (-stats_enc_pre, -stats_enc_post,
// -stats_mux_pre with their formats) and the statistics files they write to.
#include <cstring>
#include <string>

#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegMuxInit.h"
#include "options/ErrorText.h"
#include "options/RaiseError.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// AddDirective weighs these against APre: spPreOnly directives need a frame, spPostOnly directives
// need a packet.
enum TStatsPlace { spAll, spPreOnly, spPostOnly };

struct TDirective {
    const char* name;
    TEncStatsType type;
    TStatsPlace place;
    bool needs_input;
};

// The place column has to agree with the switches in WriteEncStats, which raise an exception for a
// frame type on a packet line and the other way round. A new directive therefore needs a row here
// and a case there.
const TDirective Directives[] = {
    {"fidx", ENC_STATS_FILE_IDX, spAll, false},       {"sidx", ENC_STATS_STREAM_IDX, spAll, false},
    {"n", ENC_STATS_FRAME_NUM, spAll, false},         {"ni", ENC_STATS_FRAME_NUM_IN, spAll, true},
    {"tb", ENC_STATS_TIMEBASE, spAll, false},         {"tbi", ENC_STATS_TIMEBASE_IN, spAll, true},
    {"pts", ENC_STATS_PTS, spAll, false},             {"t", ENC_STATS_PTS_TIME, spAll, false},
    {"ptsi", ENC_STATS_PTS_IN, spAll, true},          {"ti", ENC_STATS_PTS_TIME_IN, spAll, true},
    {"dts", ENC_STATS_DTS, spPostOnly, false},        {"dt", ENC_STATS_DTS_TIME, spPostOnly, false},
    {"sn", ENC_STATS_SAMPLE_NUM, spPreOnly, false},   {"samp", ENC_STATS_NB_SAMPLES, spPreOnly, false},
    {"size", ENC_STATS_PKT_SIZE, spPostOnly, false},  {"br", ENC_STATS_BITRATE, spPostOnly, false},
    {"abr", ENC_STATS_AVG_BITRATE, spPostOnly, false},
};

TEncStatsComponent& AppendComponent(TEncStats& AStats) { return AStats.components.Append(); }

// Empty text adds no component, so "{n}{pts}" gives two components with nothing between them. The
// copy has no terminating zero; str_len carries its length.
void AppendLiteral(TEncStats& AStats, const std::string& AText) {
    if (AText.empty()) return;
    TEncStatsComponent& c = AppendComponent(AStats);
    c.type_ = ENC_STATS_LITERAL;
    c.str.reset(static_cast<uint8_t*>(av::util.av_memdup(AText.data(), AText.size())));
    if (!c.str) RaiseErrorCode(nullptr, AVERROR(ENOMEM));
    c.str_len = AText.size();
}

int AddDirective(TBaseFFmpeg& AEngine, TOutputStream* AOst, TEncStats& AStats, bool APre,
                 const std::string& AName) {
    for (const TDirective& d : Directives) {
        if (AName != d.name) continue;
        if ((d.place == spPreOnly && !APre) || (d.place == spPostOnly && APre)) {
            FFLogger().Log(&AEngine, llError, "Format directive \"%s\" may only be used %s-encoding",
                           AName.c_str(), d.place == spPreOnly ? "pre" : "post");
            return AVERROR(EINVAL);
        }
        // A missing input stream brings a warning and no error. The component is still appended,
        // so the line keeps its column and WriteEncStats fills it with a placeholder.
        if (d.needs_input) {
            if (AOst->ist)
                AOst->ist->want_frame_data = 1;
            else
                FFLogger().Log(&AEngine, llWarning,
                               "Format directive \"%s\" is unavailable, because this output stream "
                               "has no associated input stream",
                               AName.c_str());
        }
        AppendComponent(AStats).type_ = d.type;
        return 0;
    }
    FFLogger().Log(&AEngine, llError, "Invalid format directive: %s", AName.c_str());
    return AVERROR(EINVAL);
}

} // namespace

// Splits AFormat into literal and directive components, in order: "{n}: {pts}" becomes the frame
// number, the text ": " and the pts. A negative return leaves the components parsed so far in
// AStats and opens no file.
int InitEncStats(TBaseFFmpeg& AEngine, TOutputStream* AOst, TEncStats& AStats, bool APre,
                 const char* APath, const char* AFormat) {
    std::string literal;
    for (const char* p = AFormat; *p;) {
        // The character after a backslash is taken as plain text, so "\{" gives a brace that opens
        // no directive. A backslash at the very end is dropped.
        if (*p == '\\') {
            if (p[1]) literal += p[1];
            p += p[1] ? 2 : 1;
            continue;
        }
        if (*p == '}') {  // a stray closing brace is text
            literal += *p++;
            continue;
        }
        if (*p != '{') {
            literal += *p++;
            continue;
        }
        // Text collected so far has to be stored before the directive, or the output would lose
        // its order.
        AppendLiteral(AStats, literal);
        literal.clear();
        const char* close = std::strchr(p + 1, '}');
        if (!close) {
            FFLogger().Log(&AEngine, llError, "Missing closing brace in: %s", AFormat);
            return AVERROR(EINVAL);
        }
        std::string name(p + 1, close);
        if (name.empty()) {
            FFLogger().Log(&AEngine, llError, "Empty formatting directive in: %s", AFormat);
            return AVERROR(EINVAL);
        }
        int ret = AddDirective(AEngine, AOst, AStats, APre, name);
        if (ret < 0) return ret;
        p = close + 1;
    }
    AppendLiteral(AStats, literal);
    return OpenEncStatsFile(AEngine, APath, &AStats.io);
}

// Streams that name the same path share one context, since opening it again for writing would
// start the file afresh. Paths are compared as text, so "a.txt" and "./a.txt" count as two files.
int OpenEncStatsFile(TBaseFFmpeg& AEngine, const char* APath, AVIOContext** AIo) {
    for (const TEncStatsFile& file : AEngine.Fenc_stats_files) {
        if (std::strcmp(file.path.get(), APath) == 0) {
            *AIo = file.io.get();
            return 0;
        }
    }
    TEncStatsFile entry;
    entry.path.reset(av::util.av_strdup(APath));
    if (!entry.path) return AVERROR(ENOMEM);
    AEngine.FLastWrite = av::util.av_gettime_relative();
    int ret = av::format.avio_open2(InOut(entry.io), APath, AVIO_FLAG_WRITE, &AEngine.FWriteCallback, nullptr);
    if (ret < 0) {
        FFLogger().Log(&AEngine, llError, "Error opening stats file '%s': %s", APath, ErrorText(ret).c_str());
        return ret;
    }
    *AIo = entry.io.get();
    // The engine's list owns the path and the context, and AIo merely borrows the pointer. The
    // entry joins the list after a successful open, so a failed one leaves nothing for later
    // lookups to find.
    AEngine.Fenc_stats_files.Append() = std::move(entry);
    return 0;
}

} // namespace vexmo
