#include "options/LibraryOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "options/CmdUtils.h"
#include "options/FFUtils.h"
#include "runtime/Assert.h"
#include "runtime/LibEntries.h"
#include "runtime/LibraryDemand.h"
#include "threads/ThreadLayer.h"

namespace vexmo {

namespace {

const TOptionDef PassthroughDef = {
    "AVOption passthrough", OF_ARG, OptFunc(ApplyLibraryOption), nullptr, nullptr};

// The option AName of AClass (with its children when asked); an option whose flags are 0
// does not count.
const AVOption* FindLibraryOption(const AVClass* AClass, const char* AName, bool AChildren) {
    if (!AClass) return nullptr;
    int searchFlags = AV_OPT_SEARCH_FAKE_OBJ | (AChildren ? AV_OPT_SEARCH_CHILDREN : 0);
    // No real object exists at this point, so the address of the class pointer stands in for one;
    // AV_OPT_SEARCH_FAKE_OBJ tells the library to read nothing beyond it.
    const AVOption* o = av::util.av_opt_find(&AClass, AName, nullptr, 0, searchFlags);
    return o && o->flags ? o : nullptr;
}

// Flags options written with a leading sign add to or take from the value already set.
int DictFlags(const AVOption* AOption, const char* AArg) {
    // With appending, "+a" followed by "+b" is stored as "+a+b"; an unsigned value replaces what
    // was there. An empty argument has no sign and replaces too.
    return AOption->type == AV_OPT_TYPE_FLAGS && (AArg[0] == '+' || AArg[0] == '-')
               ? AV_DICT_APPEND
               : 0;
}

// A null entry point yields a null class, which FindLibraryOption answers with "not found", so the
// search moves on to the next library.
const AVClass* ClassOf(const AVClass* (*AGetClass)()) { return AGetClass ? AGetClass() : nullptr; }

bool IsScalerGeometryOption(const char* AName) {
    static const char* const names[] = {"srcw", "srch", "dstw", "dsth", "src_format",
                                        "dst_format"};
    for (const char* n : names)
        if (std::strcmp(AName, n) == 0) return true;
    return false;
}

// For "b:v" the name searched is "b", though the caller stores the full "b:v" as the key. If "vb"
// is not found as it stands, the leading letter is skipped and "b" is looked up, without child
// classes.
const AVOption* FindCodecOption(const char* AOpt) {
    const AVClass* cc = ClassOf(av::codec.avcodec_get_class);
    // The stream specifier is not part of the option name.
    char name[128];
    size_t len = std::strcspn(AOpt, ":");
    if (len > sizeof name - 1) len = sizeof name - 1;
    std::memcpy(name, AOpt, len);
    name[len] = '\0';
    if (const AVOption* o = FindLibraryOption(cc, name, true)) return o;
    // "vb", "ab", ...: the codec option with a media letter in front.
    if (AOpt[0] == 'v' || AOpt[0] == 'a' || AOpt[0] == 's')
        return FindLibraryOption(cc, AOpt + 1, false);
    return nullptr;
}

// The option name without its stream specifier.
std::string OptionName(const char* AOpt) { return std::string(AOpt, std::strcspn(AOpt, ":")); }

} // namespace

std::string BoundedThreadCount(void* ALogCtx, const char* AOpt, const char* AArg) {
    errno = 0;
    char* end = nullptr;
    const long long count = std::strtoll(AArg, &end, 10);
    const int bound = MaxThreadCount();
    if (end == AArg || *end != '\0' || (count <= bound && errno != ERANGE)) return AArg;
    LogFmt(ALogCtx, AV_LOG_WARNING, "-%s %s is more threads than this system can use: %d are used instead\n",
           AOpt, AArg, bound);
    return std::to_string(bound);
}

const TOptionDef* PassthroughOptionDef() { return &PassthroughDef; }

int ApplyLibraryOption(void* ARec, const char* AOpt, const char* AArg) {
    const int ret = TryLibraryOption(ARec, AOpt, AArg);
    if (ret == AVERROR_OPTION_NOT_FOUND) ReportUnknownLibraryOption(ARec, AOpt);
    return ret;
}

void ReportUnknownLibraryOption(void* ARec, const char* AOpt) {
    ReportErrorFmt(ARec, false, "Invalid option '%s' found", AOpt);
}

int TryLibraryOption(void* ARec, const char* AOpt, const char* AArg) {
    VX_ASSERT(ARec);
    VX_ASSERT(AOpt && AArg);
    TCmdUtilsOpts& opts = static_cast<TDefaultOptions*>(ARec)->def_opts;
    if ((std::strcmp(AOpt, "debug") == 0 || std::strcmp(AOpt, "fdebug") == 0) && OnDebugOption)
        OnDebugOption();

    bool taken = false;
    if (const AVOption* o = FindCodecOption(AOpt)) {
        const std::string value = OptionName(AOpt) == "threads" ? BoundedThreadCount(ARec, AOpt, AArg) : AArg;
        int ret = av::util.av_dict_set(&opts.codec_opts, AOpt, value.c_str(), DictFlags(o, AArg));
        if (ret < 0) return ret;
        taken = true;
    }
    const AVOption* fo = FindLibraryOption(ClassOf(av::format.avformat_get_class), AOpt, true);
    // Devices carry options of their own, listed once the device library is open.
    if (!fo && OpenPendingDevices()) fo = FindLibraryOption(ClassOf(av::format.avformat_get_class), AOpt, true);
    if (!fo) fo = FindLibraryOption(CustomFormatContextClass(), AOpt, true);
    if (fo) {
        int ret = av::util.av_dict_set(&opts.format_opts, AOpt, AArg, DictFlags(fo, AArg));
        if (ret < 0) return ret;
        if (taken)
            LogFmt(ARec, AV_LOG_VERBOSE, "Routing option '%s' to both codec and muxer layer\n",
                   AOpt);
        taken = true;
    }
    if (!taken) {
        const AVClass* sc = ClassOf(av::sws.sws_get_class);
        if (const AVOption* o = FindLibraryOption(sc, AOpt, true)) {
            if (IsScalerGeometryOption(AOpt)) {
                ReportError(ARec,
                            "Directly using swscale dimensions/format options is not "
                            "supported, please use the -s or -pix_fmt options");
                return AVERROR(EINVAL);
            }
            int ret = av::util.av_dict_set(&opts.sws_dict, AOpt, AArg, DictFlags(o, AArg));
            if (ret < 0) return ret;
            if (std::strcmp(AOpt, "sws_flags") == 0) {
                // A flags text the scaler cannot read fails here rather than when the
                // first scaler is set up.
                ret = av::util.av_opt_eval_flags(&sc, o, AArg, &opts.sws_flags);
                if (ret < 0) {
                    LogText(ARec, AV_LOG_ERROR, "av_opt_eval_flags() failed\n");
                    return ret;
                }
            }
            taken = true;
        }
    }
    if (!taken) {
        const AVClass* rc = ClassOf(av::swr.swr_get_class);
        if (const AVOption* o = FindLibraryOption(rc, AOpt, true)) {
            int ret = av::util.av_dict_set(&opts.swr_opts, AOpt, AArg, DictFlags(o, AArg));
            if (ret < 0) return ret;
            taken = true;
        }
    }
    return taken ? 0 : AVERROR_OPTION_NOT_FOUND;
}

} // namespace vexmo
