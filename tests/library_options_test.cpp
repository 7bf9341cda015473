// Library options (codec, format, scaler, resampler) and the registry of the system's own
// formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "options/CmdUtils.h"
#include "options/FFUtils.h"
#include "runtime/FFLoader.h"
#include "support/AvLogCapture.h"
#include "support/TestOptionTable.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// Checks which dictionary a command-line option ends up in when ApplyLibraryOption accepts it, and
// what is returned, logged and stored when it is refused. Most tests pass a name and a value for
// the record, then read codec_opts, format_opts, sws_dict or swr_opts back through Value. The last
// test registers two formats first, because their private option is unknown until then.
// LastOptionError, OnDebugOption and the format registry live outside the record, so they carry
// over between calls; the first two are reset before each test.
class LibraryOptions : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, because the tests and Value call FFmpeg
    // through the functions that the loader provides.
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(EngineLibraries)); }
    void SetUp() override {
        LastOptionError.clear();
        OnDebugOption = nullptr;
    }

    static std::string Value(AVDictionary* ADict, const char* AKey) {
        const AVDictionaryEntry* e = av::util.av_dict_get(ADict, AKey, nullptr, 0);
        return e ? e->value : "<none>";
    }
    TCmdUtilsOpts& Opts() { return FRec->hdr.def_opts; }

    // GoogleTest builds a new fixture object for each test, so options add up within one test but
    // do not reach the next.
    TTestRecord FRec;
};

// A format of our own with one private option, registered as the joiner registers its
// input format.
const AVOption TestFormatOptions[] = {
    {"join_id", "identity of the joiner", 8, AV_OPT_TYPE_INT, {.i64 = 0}, 0, INT32_MAX,
     AV_OPT_FLAG_DECODING_PARAM, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};
const char* TestItemName(void*) { return "vxtest"; }
// Starts from a zeroed class, so callbacks not set here stay null.
AVClass MakeTestFormatClass() {
    AVClass c{};
    c.class_name = "vxtest demuxer";
    c.item_name = TestItemName;
    c.option = TestFormatOptions;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}
const AVClass TestFormatClass = MakeTestFormatClass();
// Only the pointer AName is kept, so the name must live as long as the format; the callers pass
// string literals.
AVInputFormat MakeTestInputFormat(const char* AName) {
    AVInputFormat f{};
    f.name = AName;
    f.priv_class = &TestFormatClass;
    return f;
}
const AVInputFormat TestJoinFormat = MakeTestInputFormat("vxjoin");
// Shares its private class with vxjoin, which is why walking the child classes later yields the
// same pointer twice.
const AVInputFormat TestOtherFormat = MakeTestInputFormat("vxother");

int DebugSwitches = 0;
void CountDebugSwitch() { ++DebugSwitches; }

} // namespace

// The keys are looked up exactly as given: "b:v" keeps its stream specifier and "vb" is not
// shortened to "b". "strict" is the one row expected in two dictionaries.
TEST_F(LibraryOptions, EachOptionGoesToTheLayerThatKnowsIt) {
    const struct {
        const char* opt;
        const char* arg;
        const char* codec;   // expected dictionary values, "<none>" when absent
        const char* format;
        const char* sws;
        const char* swr;
    } cases[] = {
        {"b:v", "300k", "300k", "<none>", "<none>", "<none>"},
        {"vb", "200k", "200k", "<none>", "<none>", "<none>"},         // "b" behind a media letter
        {"threads", "2", "2", "<none>", "<none>", "<none>"},
        {"mpeg_quant", "1", "1", "<none>", "<none>", "<none>"},      // an encoder's private option
        {"probesize", "5000", "<none>", "5000", "<none>", "<none>"},
        {"movflags", "+faststart", "<none>", "+faststart", "<none>", "<none>"},  // a muxer's
        {"strict", "-2", "-2", "-2", "<none>", "<none>"},           // both layers
        {"sws_dither", "none", "<none>", "<none>", "none", "<none>"},
        {"ich", "2", "<none>", "<none>", "<none>", "2"},
        {"resampler", "swr", "<none>", "<none>", "<none>", "swr"},
    };
    for (const auto& c : cases) {
        // A new record for each row, so an entry left by an earlier row cannot satisfy or spoil a
        // later check.
        TTestRecord rec;
        TCmdUtilsOpts& o = rec->hdr.def_opts;
        EXPECT_EQ(ApplyLibraryOption(rec.Ptr(), c.opt, c.arg), 0) << c.opt;
        EXPECT_EQ(Value(o.codec_opts, c.opt), c.codec) << c.opt;
        EXPECT_EQ(Value(o.format_opts, c.opt), c.format) << c.opt;
        EXPECT_EQ(Value(o.sws_dict, c.opt), c.sws) << c.opt;
        EXPECT_EQ(Value(o.swr_opts, c.opt), c.swr) << c.opt;
    }
}

TEST_F(LibraryOptions, RoutingToBothLayersIsLogged) {
    TAvLogCapture log;
    ASSERT_EQ(ApplyLibraryOption(FRec.Ptr(), "strict", "experimental"), 0);
    EXPECT_TRUE(log.Contains(AV_LOG_VERBOSE, "Routing option 'strict' to both codec and muxer layer\n"));
    ASSERT_EQ(ApplyLibraryOption(FRec.Ptr(), "probesize", "100"), 0);
    // Still the one line from "strict": an option that goes to a single layer adds no message.
    EXPECT_EQ(log.Lines().size(), 1u);
}

// For a flags option, "+global_header" followed by "-loop" is joined to "+global_header-loop",
// while the unsigned "qscale" discards what was collected before.
TEST_F(LibraryOptions, SignedFlagValuesAddUpOthersReplace) {
    ASSERT_EQ(ApplyLibraryOption(FRec.Ptr(), "flags", "+global_header"), 0);
    ASSERT_EQ(ApplyLibraryOption(FRec.Ptr(), "flags", "-loop"), 0);
    EXPECT_EQ(Value(Opts().codec_opts, "flags"), "+global_header-loop");
    ASSERT_EQ(ApplyLibraryOption(FRec.Ptr(), "flags", "qscale"), 0);
    EXPECT_EQ(Value(Opts().codec_opts, "flags"), "qscale");
    // Not a flags option: a sign is part of the value.
    ASSERT_EQ(ApplyLibraryOption(FRec.Ptr(), "threads", "2"), 0);
    ASSERT_EQ(ApplyLibraryOption(FRec.Ptr(), "threads", "+3"), 0);
    EXPECT_EQ(Value(Opts().codec_opts, "threads"), "+3");
}

TEST_F(LibraryOptions, ScalerFlagsAreEvaluatedAndGeometryIsRefused) {
    ASSERT_EQ(ApplyLibraryOption(FRec.Ptr(), "sws_flags", "bilinear+accurate_rnd"), 0);
    // The scaler flags are kept twice: as evaluated bits in sws_flags and as the original text in
    // sws_dict.
    EXPECT_EQ(Opts().sws_flags, SWS_BILINEAR | SWS_ACCURATE_RND);
    EXPECT_EQ(Value(Opts().sws_dict, "sws_flags"), "bilinear+accurate_rnd");

    TAvLogCapture log;
    EXPECT_LT(ApplyLibraryOption(FRec.Ptr(), "sws_flags", "no_such_flag"), 0);
    EXPECT_TRUE(log.Contains(AV_LOG_ERROR, "av_opt_eval_flags() failed\n"));

    for (const char* name : {"srcw", "srch", "dstw", "dsth", "src_format", "dst_format"}) {
        // Cleared on each pass, so that every name has to set the message itself.
        LastOptionError.clear();
        EXPECT_EQ(ApplyLibraryOption(FRec.Ptr(), name, "64"), -22) << name;
        EXPECT_EQ(LastOptionError,
                  "Directly using swscale dimensions/format options is not supported, please use "
                  "the -s or -pix_fmt options");
        // A refused option must leave no entry behind in the dictionary.
        EXPECT_EQ(Value(Opts().sws_dict, name), "<none>");
    }
}

TEST_F(LibraryOptions, UnknownOptionsAreReportedAndDebugSwitchesTheLog) {
    TAvLogCapture log;
    EXPECT_EQ(ApplyLibraryOption(FRec.Ptr(), "no_library_has_this", "1"), -1414549496);
    EXPECT_EQ(LastOptionError, "Invalid option 'no_library_has_this' found");
    EXPECT_TRUE(log.Contains(AV_LOG_ERROR, "Invalid option 'no_library_has_this' found\n"));

    DebugSwitches = 0;
    OnDebugOption = CountDebugSwitch;
    EXPECT_EQ(ApplyLibraryOption(FRec.Ptr(), "debug", "mb_type"), 0);
    EXPECT_EQ(Value(Opts().codec_opts, "debug"), "mb_type");
    EXPECT_EQ(ApplyLibraryOption(FRec.Ptr(), "fdebug", "ts"), 0);
    EXPECT_EQ(Value(Opts().format_opts, "fdebug"), "ts");
    EXPECT_EQ(ApplyLibraryOption(FRec.Ptr(), "debugx", "1"), -1414549496);
    // "debug" and "fdebug" each call the hook once; "debugx" is refused and does not, so the match
    // is not by prefix.
    EXPECT_EQ(DebugSwitches, 2);
}

TEST_F(LibraryOptions, OwnFormatsAreFoundByExactNameAndTheirOptionsAreKnown) {
    // Has to run before the registration below: the same call succeeds once a registered format
    // brings the option.
    EXPECT_EQ(ApplyLibraryOption(FRec.Ptr(), "join_id", "5"), -1414549496);
    EXPECT_EQ(FindCustomInputFormat("vxjoin"), nullptr);

    RegisterCustomInputFormat(&TestJoinFormat);
    RegisterCustomInputFormat(&TestOtherFormat);
    // The repeated registration shows in the child count further down, which would be 3 instead of
    // 2 if it were stored again.
    RegisterCustomInputFormat(&TestJoinFormat);  // once only
    EXPECT_EQ(FindCustomInputFormat("vxjoin"), &TestJoinFormat);
    EXPECT_EQ(FindCustomInputFormat("vxother"), &TestOtherFormat);
    EXPECT_EQ(FindCustomInputFormat("VXJOIN"), nullptr);
    EXPECT_EQ(FindCustomInputFormat("vxjoi"), nullptr);
    // An input format must not turn up in the lookup for output formats.
    EXPECT_EQ(FindCustomOutputFormat("vxjoin"), nullptr);

    EXPECT_EQ(ApplyLibraryOption(FRec.Ptr(), "join_id", "5"), 0);
    EXPECT_EQ(Value(Opts().format_opts, "join_id"), "5");

    // The class's children are the registered formats' classes, each once per format.
    const AVClass* cls = CustomFormatContextClass();
    // The iteration state starts as null and is advanced by each call; a null child ends the walk.
    void* iter = nullptr;
    int children = 0;
    while (const AVClass* child = cls->child_class_iterate(&iter)) {
        EXPECT_EQ(child, &TestFormatClass);
        ++children;
    }
    EXPECT_EQ(children, 2);

    // The class pointer comes first in the context, as FFmpeg expects of any object that carries
    // an AVClass. With neither format set, the item name is the text "NULL", not a null pointer.
    TCustomFormatContext ctx{cls, nullptr, nullptr};
    EXPECT_STREQ(cls->item_name(&ctx), "NULL");
    ctx.iformat = &TestJoinFormat;
    EXPECT_STREQ(cls->item_name(&ctx), "vxjoin");
}
