/*
 * Provides an option table whose entries lead to handler functions, to fields of the global
 * TestGlobals, or by offset to fields of a per-file record. Handlers log their calls in
 * TestGlobals.calls, so a test can check which ran and in what order. TTestRecord prepares such a
 * record and frees its option values through the same table. TestGlobals is shared by the whole
 * process and keeps its values until something resets them.
 */
#include "support/TestOptionTable.h"

#include <cstring>
#include <type_traits>

namespace vexmo::test {

// The table relies on offsetof, which is guaranteed only for standard-layout types.
static_assert(std::is_standard_layout_v<TTestFileOptions>);

TTestGlobals TestGlobals;

namespace {

// A null argument is logged as "(null)", which keeps it apart from an empty one: "h=(null)"
// against "h=".
int RecordCall(const char* AOpt, const char* AArg) {
    TestGlobals.calls.push_back(std::string(AOpt) + "=" + (AArg ? AArg : "(null)"));
    return 0;
}

int LogLevelHandler(void*, const char* AOpt, const char* AArg) { return RecordCall(AOpt, AArg); }
int HelpHandler(void*, const char* AOpt, const char* AArg) { return RecordCall(AOpt, AArg); }

// ARec is cast unchecked, so it must point to a TTestFileOptions.
int MapHandler(void* ARec, const char* AOpt, const char* AArg) {
    ++static_cast<TTestFileOptions*>(ARec)->map_calls;
    return RecordCall(AOpt, AArg);
}

// Logs the call before failing, so a test can see that the handler was reached; set
// TestGlobals.fail_code to choose the result.
int FailHandler(void* ARec, const char* AOpt, const char* AArg) {
    RecordCall(AOpt, AArg);
    ReportError(ARec, "handler says no");
    return TestGlobals.fail_code;
}

#define OFF(field) OptOff(offsetof(TTestFileOptions, field))

// "c" and "codec" name the same field, so both spellings fill one list. The entry with a null name
// marks the end.
const TOptionDef Table[] = {
    {"h", OF_EXIT, OptFunc(HelpHandler), "show help", "topic"},
    {"version", OF_EXIT, OptFunc(HelpHandler), "show version", nullptr},
    {"loglevel", OF_ARG, OptFunc(LogLevelHandler), "set logging level", "loglevel"},
    {"y", OF_BOOL, OptDst(&TestGlobals.overwrite), "overwrite output files", nullptr},
    {"stats", OF_BOOL, OptDst(&TestGlobals.stats), "print progress report", nullptr},
    {"max_error_rate", OF_ARG | OF_INT64 | OF_EXPERT, OptDst(&TestGlobals.max_error), "error rate", "n"},
    {"drift", OF_ARG | OF_DOUBLE, OptDst(&TestGlobals.drift), "drift threshold", "t"},
    {"ratio", OF_ARG | OF_FLOAT, OptDst(&TestGlobals.ratio), "a ratio", "r"},
    {"stats_period", OF_ARG | OF_TIME, OptDst(&TestGlobals.stats_period), "stats period", "time"},
    {"fail", OF_ARG, OptFunc(FailHandler), "always fails", "x"},
    {"ss", OF_ARG | OF_TIME | OF_OFFSET | OF_INPUT | OF_OUTPUT, OFF(start_time), "start time", "time_off"},
    {"f", OF_ARG | OF_STRING | OF_OFFSET | OF_INPUT | OF_OUTPUT, OFF(format), "force format", "fmt"},
    {"c", OF_ARG | OF_STRING | OF_SPEC | OF_INPUT | OF_OUTPUT, OFF(codec_names), "codec name", "codec"},
    {"codec", OF_ARG | OF_STRING | OF_SPEC | OF_INPUT | OF_OUTPUT, OFF(codec_names), "codec name", "codec"},
    {"ar", OF_ARG | OF_INT | OF_SPEC | OF_INPUT | OF_OUTPUT, OFF(sample_rates), "audio rate", "rate"},
    {"q", OF_ARG | OF_DOUBLE | OF_SPEC | OF_OUTPUT, OFF(qscale), "quality", "q"},
    {"stream_loop", OF_ARG | OF_INT | OF_OFFSET | OF_INPUT, OFF(stream_loop), "loop count", "n"},
    {"fs", OF_ARG | OF_INT64 | OF_OFFSET | OF_OUTPUT, OFF(limit_size), "size limit", "limit"},
    {"readrate", OF_ARG | OF_FLOAT | OF_OFFSET | OF_INPUT, OFF(readrate), "read rate", "speed"},
    {"shortest", OF_BOOL | OF_OFFSET | OF_OUTPUT, OFF(shortest), "finish with the shortest", nullptr},
    {"map", OF_ARG | OF_PERFILE | OF_OUTPUT, OptFunc(MapHandler), "set input stream mapping", "map"},
    {nullptr, 0, {}, nullptr, nullptr},
};

#undef OFF

} // namespace

const TOptionDef* TestOptionTable() { return Table; }

const TGroupKind TestGroupKinds[2] = {OutputUrlGroupKind, InputUrlGroupKind};

TTestRecord::TTestRecord() {
    // Zeroing makes the lists empty and the pointers null before any option is stored. It must
    // come before InitDefaultOptions, or it would wipe the header.
    std::memset(&FRec, 0, sizeof FRec);
    InitDefaultOptions(FRec.hdr, nullptr);
}

TTestRecord::~TTestRecord() {
    FreeOptionValues(&FRec, Table);
    FreeCmdUtilsOpts(FRec.hdr.def_opts);
}

// Reads the string member of each value, so it suits only lists of OF_STRING options such as
// codec_names. Specifiers "v" and "a" with values "h264" and "aac" give "v=h264 a=aac".
std::string SpecStrings(const TSpecifiedValues& AList) {
    std::string s;
    for (int i = 0; i < AList.nb_opt; ++i) {
        if (i) s += ' ';
        s += std::string(AList.opt[i].specifier) + "=" + AList.opt[i].u.str;
    }
    return s;
}

} // namespace vexmo::test
