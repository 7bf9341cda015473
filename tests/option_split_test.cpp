// Splitting argument vectors into global, input and output groups, and applying groups.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "options/CmdUtils.h"
#include "options/OptionTokenizer.h"
#include "runtime/FFLoader.h"
#include "support/AvLogCapture.h"
#include "support/TestOptionTable.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// Each test splits a command text into a global group and lists of input and output groups, and
// some then apply a group to an option record. Split must come first, as it fills FCtx, and
// FreeSplitContext must run before FCtx is filled again. Summary turns the whole result into one
// line, so that misplaced options show up in a plain text comparison.
class OptionSplit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(EngineLibraries)); }
    void SetUp() override {
        // Some options write to this global record and not to the fixture's own, so values from an
        // earlier test would remain.
        TestGlobals = TTestGlobals();
        LastOptionError.clear();
    }
    // Runs after a failed assertion too, so the groups are released however the test ends.
    void TearDown() override { FreeSplitContext(FRec.Ptr(), FCtx); }

    // Tokenizes AText into the fixture's buffer and splits it.
    int Split(const std::string& AText) {
        // FArgs is a member and not a local, so the argument text is still there when a test reads
        // the groups after this call.
        return TokenizeOptionString(AText, FArgs, [&](int argc, char** argv) {
            return SplitIntoGroups(FRec.Ptr(), FCtx, argc, argv, TestOptionTable(),
                                   TestGroupKinds, 2);
        });
    }

    static std::string DictText(const char* AName, AVDictionary* ADict) {
        // A dictionary that was never created adds nothing, which keeps the expected lines short.
        if (!ADict) return "";
        std::string s = std::string(" ") + AName + "{";
        const AVDictionaryEntry* e = nullptr;
        bool first = true;
        // Passing the entry found last makes the search go on behind it, so the loop visits the
        // entries in turn until null is returned.
        while ((e = av::util.av_dict_get(ADict, "", e, AV_DICT_IGNORE_SUFFIX))) {
            s += std::string(first ? "" : " ") + e->key + "=" + e->value;
            first = false;
        }
        return s + "}";
    }

    static std::string GroupText(const TParsedGroup& AGroup) {
        std::string s = AGroup.arg;
        s += "{";
        for (size_t i = 0; i < AGroup.options.size(); ++i) {
            const TParsedOption& o = AGroup.options[i];
            // An option may have no value at all, as -version at the end of a command; it is
            // printed as (null) because adding a null pointer to a string is undefined.
            s += std::string(i ? " " : "") + o.key + "=" + (o.val ? o.val : "(null)");
        }
        s += "}";
        s += DictText("codec", AGroup.codec_opts) + DictText("format", AGroup.format_opts) +
             DictText("sws", AGroup.sws_dict) + DictText("swr", AGroup.swr_opts);
        return s;
    }

    // "global{...} | input url: in{...} | output url: out{...}", lists in the order of
    // the kinds, groups in the order of the string; empty lists left out.
    std::string Summary() const {
        std::string s = "global" + GroupText(FCtx.global_opts);
        // List 1 holds the inputs and list 0 the outputs; going backwards prints inputs first, as
        // they usually stand in a command.
        for (int k : {1, 0}) {
            const TParsedGroupList& list = FCtx.groups[static_cast<size_t>(k)];
            for (const TParsedGroup& g : list.groups)
                s += std::string(" | ") + list.kind->name + ": " + GroupText(g);
        }
        return s;
    }

    // Serves as the log context for splitting and as the target for global options; per-file
    // groups are applied to separate records.
    TTestRecord FRec;
    TSplitContext FCtx;
    std::unique_ptr<char[]> FArgs;
};

} // namespace

TEST_F(OptionSplit, GroupsFollowTheFilesTheyPrecede) {
    const struct {
        const char* text;
        const char* summary;
    } cases[] = {
        {"-c:v mpeg4 -c copy -i in.mp4 out.mp4",
         "global{} | input url: in.mp4{c:v=mpeg4 c=copy} | output url: out.mp4{}"},
        // Global options count wherever they stand.
        {"-i a.mp4 -y -ss 5 out.mp4 -stats_period 2",
         "global{y=1 stats_period=2} | input url: a.mp4{} | output url: out.mp4{ss=5}"},
        {"-ss 5 -i a.mp4 -i b.mp4 -ss 1 x.mkv -f null -",
         "global{} | input url: a.mp4{ss=5} | input url: b.mp4{} | output url: x.mkv{ss=1} | "
         "output url: -{f=null}"},
        // "no" forms of booleans; a per-file boolean stays in the file's group.
        {"-nostats -noshortest -shortest o.mp4",
         "global{nostats=0} | output url: o.mp4{noshortest=0 shortest=1}"},
        // After "--" the next argument is a file name even when it starts with a dash.
        {"-i in.wav -- -weird-name.wav", "global{} | input url: in.wav{} | output url: -weird-name.wav{}"},
        // Information options take the next argument, whatever it is.
        {"-h out.mp4", "global{h=out.mp4}"},
        {"-version", "global{version=(null)}"},
        // Handlers of per-file options go with the file, others are global.
        {"-loglevel debug -map 0:v o.mkv", "global{loglevel=debug} | output url: o.mkv{map=0:v}"},
        // Options the table lacks go to the libraries' dictionaries of the next file.
        {"-b:v 300k -probesize 5000 o.mp4",
         "global{} | output url: o.mp4{} codec{b:v=300k} format{probesize=5000}"},
        {"-sws_flags bilinear -i in.mp4 o.mp4", "global{} | input url: in.mp4{} sws{sws_flags=bilinear} | output url: o.mp4{}"},
        {"-ich 2 o.wav", "global{} | output url: o.wav{} swr{ich=2}"},
        {"", "global{}"},
    };
    for (const auto& c : cases) {
        FreeSplitContext(FRec.Ptr(), FCtx);
        LastOptionError.clear();
        TAvLogCapture log;
        EXPECT_EQ(Split(c.text), 0) << c.text << ": " << LastOptionError;
        EXPECT_EQ(Summary(), c.summary) << c.text;
        // A split that takes every word reports nothing.
        EXPECT_EQ(LastOptionError, "") << c.text;
        EXPECT_FALSE(log.Contains(AV_LOG_ERROR, "")) << c.text;
    }
}

TEST_F(OptionSplit, FailuresReturnTheirCodeAndText) {
    const struct {
        const char* text;
        int code;
        const char* error;
    } cases[] = {
        {"-i", -22, "Missing argument for option 'i'"},
        {"-i a.mp4 -f", -22, "Missing argument for option 'f'"},
        {"-nofoo o.mp4", -1414549496, "Unrecognized option 'nofoo'"},
        {"-nofoo", -1414549496, "Unrecognized option 'nofoo'"},
        {"-bogus 1 o.mp4", -1414549496, "Unrecognized option 'bogus'"},
        {"-srcw 100 o.mp4", -22, "Error parsing option 'srcw' with argument '100'."},
        {"-sws_flags nonsense o.mp4", AVERROR(EINVAL),
         "Error parsing option 'sws_flags' with argument 'nonsense'."},
    };
    // A failure must show in three places: the returned code, LastOptionError and an error line in
    // the log.
    for (const auto& c : cases) {
        FreeSplitContext(FRec.Ptr(), FCtx);
        TAvLogCapture log;
        EXPECT_EQ(Split(c.text), c.code) << c.text;
        EXPECT_EQ(LastOptionError, c.error) << c.text;
        EXPECT_TRUE(log.Contains(AV_LOG_ERROR, c.error)) << c.text;
    }
}

TEST_F(OptionSplit, LibraryReportsComeBeforeTheSplittersOwn) {
    TAvLogCapture log;
    EXPECT_EQ(Split("-bogus 1 o.mp4"), -1414549496);
    EXPECT_TRUE(log.Contains(AV_LOG_ERROR, "Invalid option 'bogus' found"));
    EXPECT_TRUE(log.Contains(AV_LOG_ERROR, "Unrecognized option 'bogus'"));

    // Cleared so that the next check cannot be met by a line from the first split.
    log.Clear();
    // The scaler knows this option but it may not be set directly, so the code is an invalid
    // argument and not an unknown option.
    EXPECT_EQ(Split("-srcw 100 o.mp4"), -22);
    EXPECT_TRUE(log.Contains(AV_LOG_ERROR,
                             "Directly using swscale dimensions/format options is not supported, "
                             "please use the -s or -pix_fmt options"));
}

TEST_F(OptionSplit, TrailingOptionsAreWarnedAboutAndNotApplied) {
    const char* cases[] = {
        "-i in.avi -y out.mp4 -c copy",
        "-i in.avi out.mp4 -b:v 100k",
        "-i in.avi out.mp4 -probesize 5000",
    };
    // Options after the last file have no file to go with, whether they come from the table or
    // from a library's dictionary; the split still succeeds and only warns.
    for (const char* text : cases) {
        FreeSplitContext(FRec.Ptr(), FCtx);
        TAvLogCapture log;
        ASSERT_EQ(Split(text), 0) << text;
        EXPECT_TRUE(log.Contains(AV_LOG_WARNING,
                                 "Trailing option(s) found in the command: may be ignored.\n"))
            << text;
        // The leftovers neither form a second output group nor slip into the first one.
        ASSERT_EQ(FCtx.groups[0].groups.size(), 1u);
        EXPECT_EQ(GroupText(FCtx.groups[0].groups[0]), "out.mp4{}") << text;
    }
    // A trailing global option is no trailing option.
    FreeSplitContext(FRec.Ptr(), FCtx);
    // A fresh capture is used, since the warnings of the cases above must not count here.
    TAvLogCapture log;
    ASSERT_EQ(Split("-i in.avi out.mp4 -y"), 0);
    EXPECT_FALSE(log.Contains(AV_LOG_WARNING, "Trailing option(s)"));
}

TEST_F(OptionSplit, DebugLinesTraceEveryArgument) {
    TAvLogCapture log;
    // The command holds one option of each sort: global, per-file, input file, library option and
    // output file.
    ASSERT_EQ(Split("-y -ar 8000 -i in.wav -b:a 64k out.mp3"), 0);
    std::vector<std::string> debug;
    // Messages of other levels are left out, so the list below compares the splitter's trace
    // alone.
    for (const auto& l : log.Lines())
        if (l.level == AV_LOG_DEBUG) debug.push_back(l.text);
    const std::vector<std::string> expected = {
        "Splitting the commandline.\n",
        "Reading option '-y' ...",
        " matched as option 'y' (overwrite output files) with argument '1'.\n",
        "Reading option '-ar' ...",
        " matched as option 'ar' (audio rate) with argument '8000'.\n",
        "Reading option '-i' ...",
        " matched as input url with argument 'in.wav'.\n",
        "Reading option '-b:a' ...",
        " matched as AVOption 'b:a' with argument '64k'.\n",
        "Reading option 'out.mp3' ...",
        " matched as output url.\n",
        "Finished splitting the commandline.\n",
    };
    // Comparing whole lists checks the order and also that no further debug line appears. A
    // "Reading" line and its " matched" line are separate log calls that form one printed line, so
    // only the second ends in a newline.
    EXPECT_EQ(debug, expected);
}

TEST_F(OptionSplit, GroupsApplyToTheirRecords) {
    // The command puts options of different types before both files, so one split serves to check
    // how each type is stored.
    ASSERT_EQ(Split("-nostats -y -c:v mpeg4 -c copy -ar:a:0 8000 -stream_loop 2 -readrate 1.5 "
                    "-ss 1.5 -i in.mp4 -map 0 -map 0:a -q:v 2.5 -fs 1000 -f mp4 -f mov "
                    "-shortest out.mp4"),
              0);
    // The global group is applied first and writes to TestGlobals; -nostats arrives as the value
    // 0.
    ASSERT_EQ(ApplyGroup(FRec.Ptr(), FCtx.global_opts), 0);
    EXPECT_EQ(TestGlobals.stats, 0);
    EXPECT_EQ(TestGlobals.overwrite, 1);

    // Input and output get a record each, so that a value applied to the wrong side would be seen.
    TTestRecord in;
    ASSERT_EQ(ApplyGroup(in.Ptr(), FCtx.groups[1].groups.at(0)), 0) << LastOptionError;
    // An option with a stream specifier does not replace one without; both are kept in the order
    // of the command, the plain one with nothing before the equals sign.
    EXPECT_EQ(SpecStrings(in->codec_names), "v=mpeg4 =copy");
    ASSERT_EQ(in->sample_rates.nb_opt, 1);
    // The part after the first colon of -ar:a:0 is kept as the specifier, further colons included.
    EXPECT_STREQ(in->sample_rates.opt[0].specifier, "a:0");
    EXPECT_EQ(in->sample_rates.opt[0].u.i, 8000);
    EXPECT_EQ(in->stream_loop, 2);
    EXPECT_FLOAT_EQ(in->readrate, 1.5f);
    // Times are stored in microseconds, so 1.5 s becomes 1500000.
    EXPECT_EQ(in->start_time, 1500000);

    TTestRecord out;
    ASSERT_EQ(ApplyGroup(out.Ptr(), FCtx.groups[0].groups.at(0)), 0) << LastOptionError;
    // An option with a handler runs it once for each time it is given, whereas -f below keeps just
    // one value.
    EXPECT_EQ(out->map_calls, 2);
    ASSERT_EQ(out->qscale.nb_opt, 1);
    EXPECT_STREQ(out->qscale.opt[0].specifier, "v");
    EXPECT_DOUBLE_EQ(out->qscale.opt[0].u.dbl, 2.5);
    EXPECT_EQ(out->limit_size, 1000);
    EXPECT_STREQ(out->format, "mov");  // the later string replaces the earlier one
    EXPECT_EQ(out->shortest, 1);
    // The handler's calls are recorded globally in the order of the command.
    EXPECT_EQ(TestGlobals.calls, (std::vector<std::string>{"map=0", "map=0:a"}));
}

TEST_F(OptionSplit, OptionsOfTheWrongDirectionAreRefused) {
    const struct {
        const char* text;
        int list;
        const char* error;
    } cases[] = {
        {"-i in.mp4 -stream_loop 1 out.mp4", 0,
         "Option stream_loop (loop count) cannot be applied to output url out.mp4 -- you are "
         "trying to apply an input option to an output file or vice versa. Move this option "
         "before the file it belongs to."},
        {"-fs 10 -i in.mp4 out.mp4", 1,
         "Option fs (size limit) cannot be applied to input url in.mp4 -- you are trying to "
         "apply an input option to an output file or vice versa. Move this option before the "
         "file it belongs to."},
        {"-map 0 -i in.mp4 out.mp4", 1,
         "Option map (set input stream mapping) cannot be applied to input url in.mp4 -- you "
         "are trying to apply an input option to an output file or vice versa. Move this "
         "option before the file it belongs to."},
    };
    for (const auto& c : cases) {
        FreeSplitContext(FRec.Ptr(), FCtx);
        // The split itself accepts these commands; the direction is checked only when a group is
        // applied.
        ASSERT_EQ(Split(c.text), 0) << c.text;
        TTestRecord rec;
        // The list index picks the side that holds the misplaced option: 0 for the output, 1 for
        // the input.
        EXPECT_EQ(ApplyGroup(rec.Ptr(), FCtx.groups[static_cast<size_t>(c.list)].groups.at(0)), -22)
            << c.text;
        EXPECT_EQ(LastOptionError, c.error);
        // The refusal comes before the handler is called, so a misplaced -map leaves no trace in
        // the record.
        EXPECT_EQ(rec->map_calls, 0);
    }
}

TEST_F(OptionSplit, ApplyingStopsAtExitOptionsAndFailingHandlers) {
    // -h takes "long" as its argument and asks for an exit, so -y before it is applied and -stats
    // after it is not reached.
    ASSERT_EQ(Split("-y -h long -stats"), 0);
    // This code is the one whose text is "Immediate exit requested"; it tells the caller to stop,
    // though no option was wrong.
    EXPECT_EQ(ApplyGroup(FRec.Ptr(), FCtx.global_opts), -1414092869);
    EXPECT_EQ(TestGlobals.overwrite, 1);
    EXPECT_EQ(TestGlobals.calls, (std::vector<std::string>{"h=long"}));

    FreeSplitContext(FRec.Ptr(), FCtx);
    TestGlobals = TTestGlobals();
    // A value that neither -stats nor -nostats would store, so any later write to it is noticed.
    TestGlobals.stats = 7;
    ASSERT_EQ(Split("-fail x -nostats"), 0);
    EXPECT_EQ(ApplyGroup(FRec.Ptr(), FCtx.global_opts), -22);
    // The handler reports its own reason first, and the text about the option is appended to it on
    // a new line.
    EXPECT_EQ(LastOptionError,
              "handler says no\r\nFailed to set value 'x' for option 'fail': Invalid argument");
    EXPECT_EQ(TestGlobals.stats, 7);  // options after the failure are not applied
}

TEST_F(OptionSplit, ArgumentsOfManyThousandsOfOptionsSplitAndFree) {
    std::string text;
    // Each round adds six arguments: two options with their values and an input. With the output
    // at the end that makes 18001 arguments, enough for the lists to grow many times.
    for (int i = 0; i < 3000; ++i) text += "-c:v:" + std::to_string(i) + " copy -b:v 1k -i in" + std::to_string(i) + " ";
    text += "out.mp4";
    ASSERT_EQ(Split(text), 0);
    ASSERT_EQ(FCtx.groups[1].groups.size(), 3000u);
    // The last group shows that the options stayed with their own file through all the growth; its
    // codec option went to that group's own dictionary.
    EXPECT_EQ(GroupText(FCtx.groups[1].groups[2999]), "in2999{c:v:2999=copy} codec{b:v=1k}");
    TTestRecord rec;
    // A group from the middle can be applied by itself, without those before it.
    ASSERT_EQ(ApplyGroup(rec.Ptr(), FCtx.groups[1].groups[17]), 0);
    EXPECT_EQ(SpecStrings(rec->codec_names), "v:17=copy");
}
