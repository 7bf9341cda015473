// Handlers of global options: settings the engine keeps for the whole task.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegHWDevice.h"
#include "options/CmdUtils.h"
#include "options/LibraryOptions.h"
#include "engine/options/EngineOptionHandlers.h"
#include "engine/FileOptions.h"
#include "engine/ParseFlow.h"
#include "engine/VideoSync.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// Replaces the engine string AField by a copy of AArg.
int ReplaceString(char*& AField, const char* AArg) {
    // The copy is made before the old string is freed, so a failed allocation leaves the field as
    // it was, and AArg may even point into the old string.
    char* copy = av::util.av_strdup(AArg);
    if (!copy) return AVERROR(ENOMEM);
    av::util.av_freep(&AField);
    AField = copy;
    return 0;
}

// Copies the text before touching the list, so running out of memory leaves no half-made graph
// behind. The new graph's index is its position: with two graphs present, the third gets index 2,
// which relies on Append having already raised Fnb_filtergraphs.
int AddFilterGraph(TBaseFFmpeg& AEngine, const char* ADescription) {
    TAvStringPtr desc(av::util.av_strdup(ADescription));
    if (!desc) return AVERROR(ENOMEM);
    TFilterGraph* graph = AEngine.Ffiltergraphs.Append(std::make_unique<TFilterGraph>());
    graph->index = AEngine.Fnb_filtergraphs - 1;
    graph->graph_desc = std::move(desc);
    return 0;
}

// The option context of -abort_on: one flags option with two named constants.
struct TAbortOnContext {
    // Must stay the first member: libavutil takes a pointer to the whole struct and reads the
    // AVClass pointer from its start.
    const AVClass* av_class;
    int flags;
};

// The shared unit "flags" ties the two constants to the option, so their names are accepted in its
// value. The entry with a null name ends the list.
const AVOption AbortOnOptions[] = {
    {"abort_on", "", offsetof(TAbortOnContext, flags), AV_OPT_TYPE_FLAGS, {.i64 = 0}, INT_MIN,
     INT_MAX, 0, "flags"},
    {"empty_output", "", 0, AV_OPT_TYPE_CONST, {.i64 = ABORT_ON_FLAG_EMPTY_OUTPUT}, 0, 0, 0,
     "flags"},
    {"empty_output_stream", "", 0, AV_OPT_TYPE_CONST,
     {.i64 = ABORT_ON_FLAG_EMPTY_OUTPUT_STREAM}, 0, 0, 0, "flags"},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

// "12", "0x1f" or "$1f".
std::optional<int> ParseHookBitsPixel(const char* AText) {
    const char* digits = AText;
    // Base 10 is fixed instead of being left to strtol, so "010" is 10 and not the octal 8.
    int base = 10;
    if (AText[0] == '$') {
        digits = AText + 1;
        base = 16;
    } else if (AText[0] == '0' && (AText[1] == 'x' || AText[1] == 'X')) {
        // Skips the prefix, so a bare "0x" or "$" leaves no digits and is refused below.
        digits = AText + 2;
        base = 16;
    }
    char* tail = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    long value = std::strtol(digits, &tail, base);
    // Refuses text without digits, trailing characters as in "12a", and overflow. The comparison
    // with INT_MIN and INT_MAX matters where long has 64 bits: 3000000000 fits there but not in an
    // int.
    if (tail == digits || *tail || errno || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

int OptStatsPeriod(void* ARec, const char* AOpt, const char* AArg) {
    int64_t period = ParseTimeOrRaise(ARec, AOpt, AArg, true);
    // Tested before the engine is changed, so a refused period leaves the previous one in force.
    if (period <= 0) {
        ReportErrorFmt(ARec, false, "stats_period %s must be positive.", AArg);
        return AVERROR(EINVAL);
    }
    EngineOf(ARec).Fstats_period = period;
    LogFmt(ARec, AV_LOG_INFO, "ffmpeg stats and -progress period set to %s.\n", AArg);
    return 0;
}

int OptProgress(void* ARec, const char*, const char* AArg) {
    TBaseFFmpeg& engine = EngineOf(ARec);
    // In libavformat "pipe:" opened for writing means standard output.
    const char* url = std::string(AArg) == "-" ? "pipe:" : AArg;
    // Closes the output of an earlier -progress before the new one is opened; if that open fails,
    // the engine has no progress output at all.
    engine.Fprogress_avio.reset();
    engine.Fprogress_url = url;
    engine.FLastWrite = av::util.av_gettime_relative();
    // A file is not emptied yet: it might be one of the inputs, which are opened later
    // (the parse empties it once it knows).
    TDictionaryPtr keep;
    av::util.av_dict_set(InOut(keep), "truncate", "0", 0);
    // Options the protocol does not know stay in the dictionary and are not an error, so
    // "truncate" does no harm for a pipe.
    int ret = av::format.avio_open2(InOut(engine.Fprogress_avio), url, AVIO_FLAG_WRITE,
                                    &engine.FWriteCallback, InOut(keep));
    if (ret < 0) {
        ReportErrorFmt(ARec, false, "Failed to open progress URL '%s': %s", url,
                       ErrorText(ret).c_str());
        return ret;
    }
    return 0;
}

// Builds a throwaway object with one option so that libavutil can parse the names:
// "empty_output+empty_output_stream" sets both bits. The result goes straight to the engine, and
// an unknown name comes back as a negative code.
int OptAbortOn(void* ARec, const char*, const char* AArg) {
    AVClass cls{};
    cls.class_name = "";
    cls.item_name = av::util.av_default_item_name;
    cls.option = AbortOnOptions;
    cls.version = LIBAVUTIL_VERSION_INT;
    TAbortOnContext ctx{&cls, 0};
    const AVOption* option = av::util.av_opt_find(&ctx, "abort_on", nullptr, 0, 0);
    return av::util.av_opt_eval_flags(&ctx, option, AArg, &EngineOf(ARec).Fabort_on_flags);
}

int OptVsync(void* ARec, const char*, const char* AArg) {
    TBaseFFmpeg& engine = EngineOf(ARec);
    LogText(ARec, AV_LOG_WARNING, "-vsync is deprecated. Use -fps_mode\n");
    int method = engine.Fvideo_sync_method;
    ParseVideoSyncMethod(engine, AArg, method, -1, -1, true);
    engine.Fvideo_sync_method = static_cast<TVideoSyncMethod>(method);
    return 0;
}

int OptFilterComplex(void* ARec, const char*, const char* AArg) {
    return AddFilterGraph(EngineOf(ARec), AArg);
}

int OptFilterComplexScript(void* ARec, const char*, const char* AArg) {
    std::optional<std::string> text = ReadTextFile(EngineOf(ARec), AArg);
    // The reason for a failed read is not passed on; the caller gets EINVAL for each case.
    if (!text) return AVERROR(EINVAL);
    return AddFilterGraph(EngineOf(ARec), text->c_str());
}

int OptFilterThreads(void* ARec, const char* AOpt, const char* AArg) {
    return ReplaceString(EngineOf(ARec).Ffilter_nbthreads, BoundedThreadCount(ARec, AOpt, AArg).c_str());
}

int OptFilterComplexThreads(void* ARec, const char* AOpt, const char* AArg) {
    const std::string value = BoundedThreadCount(ARec, AOpt, AArg);
    EngineOf(ARec).Ffilter_complex_nbthreads =
        static_cast<int>(ParseNumberOrRaise(ARec, AOpt, value.c_str(), OF_INT, INT32_MIN, INT32_MAX));
    return 0;
}

int OptVstats(void* ARec, const char* AOpt, const char*) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[32];
    // At 14:05:09 this gives "vstats_140509.log", 17 characters. The buffer is local, which is
    // enough because ReplaceString makes its own copy.
    std::snprintf(name, sizeof name, "vstats_%02d%02d%02d.log", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return OptVstatsFile(ARec, AOpt, name);
}

int OptVstatsFile(void* ARec, const char*, const char* AArg) {
    return ReplaceString(EngineOf(ARec).Fvstats_filename, AArg);
}

int OptSdpFile(void* ARec, const char*, const char* AArg) {
    return ReplaceString(EngineOf(ARec).Fsdp_filename, AArg);
}

int OptVideoHookBitsPixel(void* ARec, const char*, const char* AArg) {
    std::optional<int> bits = ParseHookBitsPixel(AArg);
    if (!bits) {
        ReportErrorFmt(ARec, false, "'%s' is not a valid integer value", AArg);
        return AVERROR(EINVAL);
    }
    // The parser checks only that the text is an integer; a value the setter refuses arrives as an
    // exception and is turned into an error code here.
    try {
        EngineOf(ARec).SetVideoHookBitsPixel(*bits);
    } catch (const std::exception& e) {
        ReportError(ARec, e.what());
        return AVERROR(EINVAL);
    }
    return 0;
}

// ---- hardware devices ------------------------------------------------------------------

int OptInitHWDevice(void* ARec, const char*, const char* AArg) {
    if (std::string(AArg) == "list") {
        TBaseFFmpeg& engine = EngineOf(ARec);
        FFLogger().Log(&engine, llInfo, "Supported hardware device types:");
        AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
        // AV_HWDEVICE_TYPE_NONE both starts the iteration and signals its end.
        while ((type = av::util.av_hwdevice_iterate_types(type)) != AV_HWDEVICE_TYPE_NONE)
            FFLogger().Log(&engine, llInfo, "%s", av::util.av_hwdevice_get_type_name(type));
        // Nothing failed, but a negative result is the handler's way not to report success after a
        // mere listing.
        return -1;
    }
    return CreateHWDeviceFromSpec(EngineOf(ARec), AArg, nullptr);
}

int OptFilterHWDevice(void* ARec, const char*, const char* AArg) {
    TBaseFFmpeg& engine = EngineOf(ARec);
    // A second use is refused and the first device stays selected.
    if (engine.Ffilter_hw_device) {
        ReportError(ARec, "Only one filter device can be used.");
        return AVERROR(EINVAL);
    }
    engine.Ffilter_hw_device = FindHWDeviceByName(engine, AArg);
    if (!engine.Ffilter_hw_device) {
        ReportErrorFmt(ARec, false, "Invalid filter device %s.", AArg);
        return AVERROR(EINVAL);
    }
    return 0;
}

int OptQsvDevice(void* ARec, const char*, const char* AArg) {
    // An argument of "1" gives "qsv=__qsv_device:hw_any,child_device=1": type, name, device and
    // one option in the syntax of -init_hw_device. The fixed name lets -filter_hw_device refer to
    // it.
    const std::string spec = "qsv=__qsv_device:hw_any,child_device=" + std::string(AArg);
    return CreateHWDeviceFromSpec(EngineOf(ARec), spec.c_str(), nullptr);
}

} // namespace vexmo
