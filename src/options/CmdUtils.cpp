#include "options/CmdUtils.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <utility>

#include "options/RaiseError.h"
#include "runtime/AVPtr.h"
#include "runtime/Assert.h"
#include "runtime/LibEntries.h"

namespace vexmo {

thread_local std::string LastOptionError;
int HideBanner = 0;
FILE* (*OnOpenReport)(void* ARec) = nullptr;
void (*OnDebugOption)() = nullptr;

const TGroupKind OutputUrlGroupKind = {"output url", nullptr, OF_OUTPUT};
const TGroupKind InputUrlGroupKind = {"input url", "i", OF_INPUT};
const TGroupKind GlobalGroupKind = {"global", nullptr, 0};

namespace {

TDefaultOptions* Header(void* ARec) { return static_cast<TDefaultOptions*>(ARec); }

// Texts that may be missing (help of an entry, the argument of an OF_EXIT entry at the
// end) print as the C library prints a null string.
const char* Printable(const char* AText) { return AText ? AText : "(null)"; }

const char* NextArg(int argc, char** argv, int AIndex) {
    return AIndex < argc ? argv[AIndex] : nullptr;
}

bool IsDoubleDash(const char* AArg) { return std::strcmp(AArg, "--") == 0; }

bool HasHandler(const TOptionDef* ADef) {
    return !(ADef->flags & (OF_OFFSET | OF_SPEC)) && ADef->u.func_arg;
}

void FreeDict(AVDictionary*& ADict) {
    if (ADict) av::util.av_dict_free(&ADict);
    ADict = nullptr;
}

// CR LF for every line break, whatever the message used.
std::string CrLfLineBreaks(const std::string& AText) {
    std::string out;
    out.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
        char c = AText[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
    return out;
}

void ResetSplitContext(TSplitContext& ACtx, const TGroupKind* AKinds, int ANbKinds) {
    ACtx.global_opts.Clear();
    ACtx.global_opts.kind = &GlobalGroupKind;
    ACtx.global_opts.arg = "";
    ACtx.cur_group.Clear();
    ACtx.groups.clear();
    ACtx.groups.resize(static_cast<size_t>(ANbKinds));
    for (int i = 0; i < ANbKinds; ++i) ACtx.groups[static_cast<size_t>(i)].kind = &AKinds[i];
}

// Closes the current group as a group of kind AKind for the file AArg: it takes the
// options gathered so far and the library options collected in the record header.
void FinishGroup(TDefaultOptions* AHeader, TSplitContext& ACtx, int AKind, const char* AArg) {
    TParsedGroupList& list = ACtx.groups[static_cast<size_t>(AKind)];
    TParsedGroup group = std::move(ACtx.cur_group);
    group.kind = list.kind;
    group.arg = AArg;
    group.codec_opts = AHeader->def_opts.codec_opts;
    group.format_opts = AHeader->def_opts.format_opts;
    group.sws_dict = AHeader->def_opts.sws_dict;
    group.swr_opts = AHeader->def_opts.swr_opts;
    AHeader->def_opts.codec_opts = nullptr;
    AHeader->def_opts.format_opts = nullptr;
    AHeader->def_opts.sws_dict = nullptr;
    AHeader->def_opts.swr_opts = nullptr;
    list.groups.push_back(std::move(group));
    ACtx.cur_group = TParsedGroup();
}

// Per-file entries go to the group being gathered, all others to the global group.
void AddOption(TSplitContext& ACtx, const TOptionDef* ADef, const char* AKey,
               const char* AVal) {
    bool perFile = (ADef->flags & (OF_PERFILE | OF_OFFSET | OF_SPEC)) != 0;
    TParsedGroup& group = perFile ? ACtx.cur_group : ACtx.global_opts;
    group.options.push_back(TParsedOption{ADef, AKey, AVal});
}

int FindGroupSeparator(const TGroupKind* AKinds, int ANbKinds, const char* AOpt) {
    for (int i = 0; i < ANbKinds; ++i)
        if (AKinds[i].sep && std::strcmp(AKinds[i].sep, AOpt) == 0) return i;
    return -1;
}

int MissingArgument(void* ARec, const char* AOpt) {
    ReportErrorFmt(ARec, false, "Missing argument for option '%s'", AOpt);
    return AVERROR(EINVAL);
}

// The text after the first colon of the option as written, or "".
const char* SpecifierOf(const char* AKey) {
    const char* colon = std::strchr(AKey, ':');
    return colon ? colon + 1 : "";
}

using TStringPtr = TAvMemPtr<char>;

TStringPtr CopyString(const char* AText) { return TStringPtr(av::util.av_strdup(AText)); }

// Appends an element with the option's specifier to the list at ALocation and returns
// where its value goes; nullptr when the specifier cannot be copied.
TSpecifiedUnion* AppendSpecified(void* ALocation, const char* AKey) {
    auto* list = static_cast<TSpecifiedValues*>(ALocation);
    TStringPtr specifier = CopyString(SpecifierOf(AKey));
    if (!specifier) return nullptr;
    EnlargeArray(list->opt, list->nb_opt, list->nb_opt + 1);
    TSpecifiedValue& element = list->opt[list->nb_opt - 1];
    element.specifier = specifier.release();
    return &element.u;
}

constexpr int ValueTypes = OF_STRING | OF_BOOL | OF_INT | OF_INT64 | OF_TIME | OF_FLOAT | OF_DOUBLE;

// Parses the argument of a typed entry into AValue (a string is a fresh copy owned by
// AString).  Returns 0 or -12.  Bad numbers and times raise.
int ParseTypedValue(void* ARec, const TOptionDef* ADef, const char* AOpt, const char* AArg,
                    TSpecifiedUnion& AValue, TStringPtr& AString) {
    const int flags = ADef->flags;
    if (flags & OF_STRING) {
        AString = CopyString(AArg);
        if (!AString) return AVERROR(ENOMEM);
    } else if (flags & (OF_BOOL | OF_INT)) {
        AValue.i = static_cast<int>(ParseNumberOrRaise(ARec, AOpt, AArg, OF_INT, INT32_MIN, INT32_MAX));
    } else if (flags & OF_INT64) {
        double d = ParseNumberOrRaise(ARec, AOpt, AArg, OF_INT64, static_cast<double>(INT64_MIN),
                                      static_cast<double>(INT64_MAX));
        // INT64_MAX is not a double: the nearest one (2^63) stands for it.
        AValue.i64 = d >= 9223372036854775808.0 ? INT64_MAX : static_cast<int64_t>(d);
    } else if (flags & OF_TIME) {
        AValue.i64 = ParseTimeOrRaise(ARec, AOpt, AArg, true);
    } else if (flags & OF_FLOAT) {
        AValue.f = static_cast<float>(ParseNumberOrRaise(ARec, AOpt, AArg, OF_FLOAT, -INFINITY, INFINITY));
    } else {
        AValue.dbl = ParseNumberOrRaise(ARec, AOpt, AArg, OF_DOUBLE, -INFINITY, INFINITY);
    }
    return 0;
}

void WriteTypedValue(int AFlags, void* ALocation, const TSpecifiedUnion& AValue,
                     TStringPtr& AString) {
    if (AFlags & OF_STRING) {
        char*& dst = *static_cast<char**>(ALocation);
        av::util.av_freep(&dst);
        dst = AString.release();
    } else if (AFlags & (OF_BOOL | OF_INT)) {
        // One atomic word: a global entry may point at a process-wide flag that parses
        // on other threads read and write (the hide-banner flag).
        std::atomic_ref<int>(*static_cast<int*>(ALocation)).store(AValue.i, std::memory_order_relaxed);
    } else if (AFlags & (OF_INT64 | OF_TIME)) {
        *static_cast<int64_t*>(ALocation) = AValue.i64;
    } else if (AFlags & OF_FLOAT) {
        *static_cast<float*>(ALocation) = AValue.f;
    } else {
        *static_cast<double*>(ALocation) = AValue.dbl;
    }
}

int CallHandler(void* ARec, const TOptionDef* ADef, const char* AOpt, const char* AArg) {
    LastOptionError.clear();
    int ret = ADef->u.func_arg(ARec, AOpt, AArg);
    if (ret < 0)
        ReportErrorFmt(ARec, true, "Failed to set value '%s' for option '%s': %s",
                       Printable(AArg), AOpt, ErrorText(ret).c_str());
    return ret;
}

// Arguments made only of these characters go into the report as they are.
bool IsPlainArgument(const char* AArg) {
    static const char allowed[] =
        "+,-./0123456789:@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    return AArg[std::strspn(AArg, allowed)] == '\0';
}

std::string ReportArgument(const char* AArg) {
    if (IsPlainArgument(AArg)) return AArg;
    std::string out = "\"";
    for (const char* p = AArg; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c < ' ' || c > '~')
            out += FormatText("x%02x", c);
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

void WriteCommandLine(FILE* AReport, int argc, char** argv) {
    std::string line = "Command line:\n";
    for (int i = 0; i < argc; ++i) {
        if (i) line += ' ';
        line += ReportArgument(argv[i]);
    }
    line += '\n';
    std::fputs(line.c_str(), AReport);
    std::fflush(AReport);
}

void ApplyLogLevelOption(void* ARec, int argc, char** argv, const TOptionDef* ATable) {
    int index = ScanForOption(argc, argv, ATable, "loglevel");
    if (index < 0) index = ScanForOption(argc, argv, ATable, "v");
    if (index < 0 || index + 1 >= argc) return;
    const TOptionDef* po = FindOptionDef(ATable, argv[index] + 1);
    if (po->name && HasHandler(po)) po->u.func_arg(ARec, argv[index] + 1, argv[index + 1]);
}

} // namespace

// ---- split results -------------------------------------------------------------------

TParsedGroup::TParsedGroup(TParsedGroup&& AOther) noexcept { *this = std::move(AOther); }

TParsedGroup& TParsedGroup::operator=(TParsedGroup&& AOther) noexcept {
    if (this == &AOther) return *this;
    Clear();
    kind = AOther.kind;
    arg = AOther.arg;
    options = std::move(AOther.options);
    codec_opts = std::exchange(AOther.codec_opts, nullptr);
    format_opts = std::exchange(AOther.format_opts, nullptr);
    sws_dict = std::exchange(AOther.sws_dict, nullptr);
    swr_opts = std::exchange(AOther.swr_opts, nullptr);
    AOther.options.clear();
    return *this;
}

TParsedGroup::~TParsedGroup() { Clear(); }

void TParsedGroup::Clear() {
    options.clear();
    FreeDict(codec_opts);
    FreeDict(format_opts);
    FreeDict(sws_dict);
    FreeDict(swr_opts);
}

// ---- splitting and applying ----------------------------------------------------------

int SplitIntoGroups(void* ARec, TSplitContext& ACtx, int argc, char** argv,
                    const TOptionDef* ATable, const TGroupKind* AKinds, int ANbKinds) {
    VX_ASSERT(ARec && ANbKinds >= 1);
    TDefaultOptions* header = Header(ARec);
    ResetSplitContext(ACtx, AKinds, ANbKinds);
    LogText(ARec, AV_LOG_DEBUG, "Splitting the commandline.\n");

    int dashdash = -2;
    int index = 0;
    while (index < argc) {
        const char* opt = argv[index++];
        LogFmt(ARec, AV_LOG_DEBUG, "Reading option '%s' ...", opt);

        if (IsDoubleDash(opt)) {
            dashdash = index;
            continue;
        }
        // A file name closes an output group.
        if (opt[0] != '-' || opt[1] == '\0' || dashdash == index - 1) {
            FinishGroup(header, ACtx, 0, opt);
            LogFmt(ARec, AV_LOG_DEBUG, " matched as %s.\n", AKinds[0].name);
            continue;
        }
        ++opt;

        int kind = FindGroupSeparator(AKinds, ANbKinds, opt);
        if (kind >= 0) {
            const char* arg = NextArg(argc, argv, index);
            if (!arg) return MissingArgument(ARec, opt);
            ++index;
            FinishGroup(header, ACtx, kind, arg);
            LogFmt(ARec, AV_LOG_DEBUG, " matched as %s with argument '%s'.\n", AKinds[kind].name,
                   arg);
            continue;
        }

        const TOptionDef* po = FindOptionDef(ATable, opt);
        if (po->name) {
            const char* arg = "1";
            if (po->flags & OF_EXIT) {
                // Information options take what follows, if anything, as their topic.
                arg = NextArg(argc, argv, index++);
            } else if (po->flags & OF_ARG) {
                arg = NextArg(argc, argv, index);
                if (!arg) return MissingArgument(ARec, opt);
                ++index;
            }
            AddOption(ACtx, po, opt, arg);
            LogFmt(ARec, AV_LOG_DEBUG, " matched as option '%s' (%s) with argument '%s'.\n",
                   po->name, Printable(po->help), Printable(arg));
            continue;
        }

        // "-noNAME" of a yes/no option of the table ("-nostats") is that option, not an
        // unknown library option.
        const TOptionDef* negated = opt[0] == 'n' && opt[1] == 'o' ? FindOptionDef(ATable, opt + 2) : nullptr;
        if (negated && !(negated->name && (negated->flags & OF_BOOL))) negated = nullptr;
        if (const char* next = NextArg(argc, argv, index)) {
            int ret = TryLibraryOption(ARec, opt, next);
            if (ret == AVERROR_OPTION_NOT_FOUND && !negated) ReportUnknownLibraryOption(ARec, opt);
            if (ret >= 0) {
                LogFmt(ARec, AV_LOG_DEBUG, " matched as AVOption '%s' with argument '%s'.\n", opt,
                       next);
                ++index;
                continue;
            }
            if (ret != AVERROR_OPTION_NOT_FOUND) {
                ReportErrorFmt(ARec, false, "Error parsing option '%s' with argument '%s'.", opt,
                               next);
                return ret;
            }
        }

        if (negated) {
            AddOption(ACtx, negated, opt, "0");
            LogFmt(ARec, AV_LOG_DEBUG, " matched as option '%s' (%s) with argument 0.\n",
                   negated->name, Printable(negated->help));
            continue;
        }

        ReportErrorFmt(ARec, false, "Unrecognized option '%s'", opt);
        return AVERROR_OPTION_NOT_FOUND;
    }

    if (!ACtx.cur_group.options.empty() || header->def_opts.codec_opts ||
        header->def_opts.format_opts)
        LogText(ARec, AV_LOG_WARNING, "Trailing option(s) found in the command: may be ignored.\n");
    LogText(ARec, AV_LOG_DEBUG, "Finished splitting the commandline.\n");
    return 0;
}

int ApplyGroup(void* ARec, TParsedGroup& AGroup) {
    const TGroupKind* kind = AGroup.kind ? AGroup.kind : &GlobalGroupKind;
    LogFmt(ARec, AV_LOG_DEBUG, "Parsing a group of options: %s %s.\n", kind->name,
           Printable(AGroup.arg));
    for (const TParsedOption& o : AGroup.options) {
        if (kind->flags && !(o.def->flags & kind->flags)) {
            ReportErrorFmt(ARec, false,
                           "Option %s (%s) cannot be applied to %s %s -- you are trying to apply "
                           "an input option to an output file or vice versa. Move this option "
                           "before the file it belongs to.",
                           o.key, Printable(o.def->help), kind->name, Printable(AGroup.arg));
            return AVERROR(EINVAL);
        }
        LogFmt(ARec, AV_LOG_DEBUG, "Applying option %s (%s) with argument %s.\n", o.key,
               Printable(o.def->help), Printable(o.val));
        int ret = StoreOptionValue(ARec, o.def, o.key, o.val);
        if (ret < 0) return ret;
    }
    LogText(ARec, AV_LOG_DEBUG, "Successfully parsed a group of options.\n");
    return 0;
}

void FreeSplitContext(void* ARec, TSplitContext& ACtx) {
    ACtx.groups.clear();
    ACtx.global_opts.Clear();
    ACtx.cur_group.Clear();
    if (ARec) {
        TCmdUtilsOpts& opts = Header(ARec)->def_opts;
        FreeDict(opts.codec_opts);
        FreeDict(opts.format_opts);
        FreeDict(opts.sws_dict);
        FreeDict(opts.swr_opts);
    }
}

// ---- single options ------------------------------------------------------------------

int StoreOptionValue(void* ARec, const TOptionDef* ADef, const char* AOpt, const char* AArg) {
    void* location = (ADef->flags & (OF_OFFSET | OF_SPEC))
                         ? static_cast<char*>(ARec) + ADef->u.off
                         : ADef->u.dst_ptr;
    if (ADef->flags & ValueTypes) {
        if (!AArg) return MissingArgument(ARec, AOpt);
        TSpecifiedUnion value{};
        TStringPtr copy;
        int ret = ParseTypedValue(ARec, ADef, AOpt, AArg, value, copy);
        if (ret < 0) return ret;
        if (ADef->flags & OF_SPEC) {
            location = AppendSpecified(location, AOpt);
            if (!location) return AVERROR(ENOMEM);
        }
        WriteTypedValue(ADef->flags, location, value, copy);
    } else if (HasHandler(ADef)) {
        int ret = CallHandler(ARec, ADef, AOpt, AArg);
        if (ret < 0) return ret;
    }
    return (ADef->flags & OF_EXIT) ? AVERROR_EXIT : 0;
}

int ParseOneOption(void* ARec, const char* AOpt, const char* AArg, const TOptionDef* ATable) {
    const TOptionDef* po = FindOptionDef(ATable, AOpt);
    if (!po->name && AOpt[0] == 'n' && AOpt[1] == 'o') {
        po = FindOptionDef(ATable, AOpt + 2);
        if (po->name && (po->flags & OF_BOOL)) AArg = "0";
    } else if (po->flags & OF_BOOL) {
        AArg = "1";
    }
    if (!po->name) po = PassthroughOptionDef();
    if ((po->flags & OF_ARG) && !AArg) return MissingArgument(ARec, AOpt);
    int ret = StoreOptionValue(ARec, po, AOpt, AArg);
    if (ret < 0) return ret;
    return (po->flags & OF_ARG) ? 1 : 0;
}

int ParseOptionList(void* ARec, int argc, char** argv, const TOptionDef* ATable,
                    TNonOptionProc AOnWord) {
    bool handleOptions = true;
    int index = 0;
    while (index < argc) {
        const char* opt = argv[index++];
        if (handleOptions && opt[0] == '-' && opt[1] != '\0') {
            if (IsDoubleDash(opt)) {
                handleOptions = false;
                continue;
            }
            ++opt;
            LastOptionError.clear();
            int ret = ParseOneOption(ARec, opt, NextArg(argc, argv, index), ATable);
            if (ret < 0) {
                ReportErrorFmt(ARec, true, "parse option '-%s': %s", opt, ErrorText(ret).c_str());
                return ret;
            }
            index += ret;
        } else if (AOnWord) {
            int ret = AOnWord(ARec, opt);
            if (ret < 0) return ret;
        } else {
            ReportErrorFmt(ARec, false, "Invalid option '%s' found", opt);
            return AVERROR(EINVAL);
        }
    }
    return 0;
}

const TOptionDef* FindOptionDef(const TOptionDef* ATable, const char* AName) {
    const TOptionDef* po = ATable;
    for (; po->name; ++po) {
        size_t len = std::strlen(po->name);
        if (std::strncmp(AName, po->name, len) == 0 && (AName[len] == '\0' || AName[len] == ':'))
            return po;
    }
    return po;
}

int ScanForOption(int argc, char** argv, const TOptionDef* ATable, const char* AName) {
    for (int i = 0; i < argc; ++i) {
        const char* cur = argv[i];
        if (cur[0] != '-') continue;
        ++cur;
        const TOptionDef* po = FindOptionDef(ATable, cur);
        if (!po->name && cur[0] == 'n' && cur[1] == 'o') po = FindOptionDef(ATable, cur + 2);
        if (po->name ? std::strcmp(po->name, AName) == 0 : std::strcmp(cur, AName) == 0)
            return i;
        if (!po->name || (po->flags & OF_ARG)) ++i;
    }
    return -1;
}

int PreParseLogOptions(void* ARec, int argc, char** argv, const TOptionDef* ATable) {
    VX_ASSERT(ARec);
    ApplyLogLevelOption(ARec, argc, argv, ATable);
    if (ScanForOption(argc, argv, ATable, "report") >= 0 || std::getenv("FFREPORT")) {
        if (FILE* report = OnOpenReport ? OnOpenReport(ARec) : nullptr)
            WriteCommandLine(report, argc, argv);
    }
    int index = ScanForOption(argc, argv, ATable, "hide_banner");
    if (index >= 0) HideBannerFlag().store(1);
    return index;
}

// ---- numbers and times ---------------------------------------------------------------

double ParseNumberOrRaise(void* ARec, const char* AOpt, const char* AText, int AKind,
                          double AMin, double AMax) {
    if (!AText) AText = "";
    char* tail = nullptr;
    double d = av::util.av_strtod(AText, &tail);
    // An empty text reads as 0 without any character consumed: that is not a number.
    if (*tail != '\0' || tail == AText)
        RaiseErrorFmt(ARec, "Expected number for %s but found: %s", AOpt, AText);
    if (!(d >= AMin && d <= AMax))
        RaiseErrorFmt(ARec, "The value for %s was %s which is not within %.2f - %.2f", AOpt, AText,
                      AMin, AMax);
    if (AKind == OF_INT64 && std::trunc(d) != d)
        RaiseErrorFmt(ARec, "Expected int64 for %s but found %s", AOpt, AText);
    if (AKind == OF_INT && std::trunc(d) != d)
        RaiseErrorFmt(ARec, "Expected int for %s but found %s", AOpt, AText);
    return d;
}

int64_t ParseTimeOrRaise(void* ARec, const char* AOpt, const char* AText, bool AIsDuration) {
    if (!AText) AText = "";
    int64_t us = 0;
    if (av::util.av_parse_time(&us, AText, AIsDuration ? 1 : 0) < 0)
        RaiseErrorFmt(ARec, "Invalid %s specification for %s: %s",
                      AIsDuration ? "duration" : "date", AOpt, AText);
    return us;
}

// ---- reporting -----------------------------------------------------------------------

void ReportError(void* ALogCtx, const std::string& AMsg, bool AAppend) {
    if (AAppend && !LastOptionError.empty())
        LastOptionError += "\r\n" + CrLfLineBreaks(AMsg);
    else
        LastOptionError = AMsg;
    LogText(ALogCtx, AV_LOG_ERROR, LogLine(AMsg));
}

void ReportErrorFmt(void* ALogCtx, bool AAppend, const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    std::string msg = FormatTextV(AFormat, args);
    va_end(args);
    ReportError(ALogCtx, msg, AAppend);
}

} // namespace vexmo
