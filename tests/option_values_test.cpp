// Storing option values, the group-less parser, the pre-scan and the array helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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

// Fixture for the option tests. The table's entries store either in the record FRec or in
// TestGlobals, so tests check both places. The engine libraries load once for the suite, while the
// record, the globals and the error text start fresh for each test.
class OptionValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(EngineLibraries)); }
    void SetUp() override {
        // Handlers add to the calls list kept here and later tests compare that list as a whole,
        // so leftovers from an earlier test would fail them.
        TestGlobals = TTestGlobals();
        LastOptionError.clear();
    }

    // A failed look-up gives the terminating entry, whose name is null, and not a null pointer.
    // That is why the name is checked. The expectation does not stop the test.
    const TOptionDef* Def(const char* AName) {
        const TOptionDef* def = FindOptionDef(TestOptionTable(), AName);
        EXPECT_NE(def->name, nullptr) << AName;
        return def;
    }

    // Runs ParseOptionList over the tokens of AText.
    int ParseList(const std::string& AText, TNonOptionProc AOnWord = nullptr) {
        // This block holds the argument vector and is released on return. Tests read values such
        // as FRec->format after that, so string values must not point into it.
        std::unique_ptr<char[]> args;
        return TokenizeOptionString(AText, args, [&](int argc, char** argv) {
            return ParseOptionList(FRec.Ptr(), argc, argv, TestOptionTable(), AOnWord);
        });
    }

    TTestRecord FRec;
};

std::vector<std::string> Words;
// The context argument is ignored, so the words go to a file-level list that a test must clear
// first. After a return of 0 the parser goes on with the next argument.
int CollectWord(void*, const char* AWord) {
    Words.emplace_back(AWord);
    return 0;
}

} // namespace

// The text shows which check refused the value. 3000000000 does not fit an int, yet the range is
// reported and not "Expected int", so the range is tested before the conversion. nan lies within
// no range, not even -inf to inf.
TEST_F(OptionValues, BadNumbersAndTimesRaiseWithTheirText) {
    const struct {
        const char* opt;
        const char* arg;
        const char* message;
    } cases[] = {
        {"ar", "44.5", "Expected int for ar but found 44.5"},
        {"ar", "abc", "Expected number for ar but found: abc"},
        {"ar", "12abc", "Expected number for ar but found: 12abc"},
        {"ar", "", "Expected number for ar but found: "},
        {"ar", "3000000000", "The value for ar was 3000000000 which is not within -2147483648.00 - 2147483647.00"},
        {"stream_loop", "-2147483649", "The value for stream_loop was -2147483649 which is not within -2147483648.00 - 2147483647.00"},
        // The bounds print as the doubles they are compared with.
        {"fs", "1e30", "The value for fs was 1e30 which is not within -9223372036854775808.00 - 9223372036854775808.00"},
        {"fs", "1.5", "Expected int64 for fs but found 1.5"},
        {"y", "maybe", "Expected number for y but found: maybe"},
        {"ss", "xyz", "Invalid duration specification for ss: xyz"},
        {"stats_period", "1:xx", "Invalid duration specification for stats_period: 1:xx"},
        {"q:v", "nan", "The value for q:v was nan which is not within -inf - inf"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so a line logged by an earlier case cannot satisfy the
        // check.
        TAvLogCapture log;
        try {
            StoreOptionValue(FRec.Ptr(), Def(c.opt), c.opt, c.arg);
            ADD_FAILURE() << c.opt << " " << c.arg << " was accepted";
        } catch (const FFmpegException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.LogLevel(), AV_LOG_FATAL);
            // The message is logged when the exception is made, with the record as context.
            EXPECT_TRUE(log.Contains(AV_LOG_FATAL, LogLine(c.message))) << c.message;
        }
    }
    // Nothing was stored by the failed options.
    EXPECT_EQ(FRec->sample_rates.nb_opt, 0);
    // A refused value must not leave a counted entry in the list: one kept for nan would make this
    // 1.
    EXPECT_EQ(FRec->qscale.nb_opt, 0);
}

TEST_F(OptionValues, GoodValuesLandInTheirLocations) {
    // The part after the colon is kept as the entry's specifier, and k multiplies by 1000. This
    // call and the next append to one list, whose order is checked below.
    EXPECT_EQ(StoreOptionValue(FRec.Ptr(), Def("ar"), "ar:a", "48k"), 0);
    EXPECT_EQ(StoreOptionValue(FRec.Ptr(), Def("ar"), "ar", "-0x10"), 0);
    // A double cannot hold this value and would round it up to 9223372036854775808, so an exact
    // result needs integer parsing.
    EXPECT_EQ(StoreOptionValue(FRec.Ptr(), Def("fs"), "fs", "9223372036854775807"), 0);
    EXPECT_EQ(FRec->limit_size, INT64_MAX);
    EXPECT_EQ(StoreOptionValue(FRec.Ptr(), Def("fs"), "fs", "-9223372036854775808"), 0);
    EXPECT_EQ(FRec->limit_size, INT64_MIN);
    EXPECT_EQ(StoreOptionValue(FRec.Ptr(), Def("ss"), "ss", "01:02.5"), 0);
    // Times are kept in microseconds: 1 minute and 2.5 seconds are 62.5 s, or 62500000.
    EXPECT_EQ(FRec->start_time, 62500000);
    EXPECT_EQ(StoreOptionValue(FRec.Ptr(), Def("drift"), "drift", "0.25"), 0);
    EXPECT_DOUBLE_EQ(TestGlobals.drift, 0.25);
    EXPECT_EQ(StoreOptionValue(FRec.Ptr(), Def("ratio"), "ratio", "1e40"), 0);
    EXPECT_EQ(TestGlobals.ratio, INFINITY);  // any number; too large for a float
    EXPECT_EQ(StoreOptionValue(FRec.Ptr(), Def("max_error_rate"), "max_error_rate", "2K"), 0);
    // A capital K also means 1000 here, not 1024.
    EXPECT_EQ(TestGlobals.max_error, 2000);
    ASSERT_EQ(FRec->sample_rates.nb_opt, 2);
    EXPECT_STREQ(FRec->sample_rates.opt[0].specifier, "a");
    EXPECT_EQ(FRec->sample_rates.opt[0].u.i, 48000);
    EXPECT_STREQ(FRec->sample_rates.opt[1].specifier, "");
    EXPECT_EQ(FRec->sample_rates.opt[1].u.i, -16);
    // Exit entries report the exit code after their handler ran.
    EXPECT_EQ(StoreOptionValue(FRec.Ptr(), Def("version"), "version", nullptr), -1414092869);
    EXPECT_EQ(TestGlobals.calls, (std::vector<std::string>{"version=(null)"}));
}

TEST_F(OptionValues, OneOptionHandlesNoPrefixesAndThePassthrough) {
    const struct {
        const char* opt;
        const char* arg;
        // 1 means the argument was used, 0 that it was not and still belongs to the caller, and a
        // negative value is an error code.
        int result;
    } cases[] = {
        {"y", "ignored", 0},       // booleans take no argument
        {"nostats", nullptr, 0},
        {"shortest", nullptr, 0},
        {"nof", "mp4", 1},         // "no" before a non-boolean: the entry, argument kept
        {"ar:a", "22050", 1},
        {"b:v", "100k", 1},        // not in the table: offered to the libraries
        {"nobogus", "1", -1414549496},
        {"ar", nullptr, -22},
        {"b:v", nullptr, -22},
    };
    // 5 is neither of the values a switch stores, so the 0 found below must come from nostats.
    TestGlobals.stats = 5;
    for (const auto& c : cases)
        EXPECT_EQ(ParseOneOption(FRec.Ptr(), c.opt, c.arg, TestOptionTable()), c.result) << c.opt;
    EXPECT_EQ(TestGlobals.overwrite, 1);
    EXPECT_EQ(TestGlobals.stats, 0);
    EXPECT_EQ(FRec->shortest, 1);
    EXPECT_STREQ(FRec->format, "mp4");
    // The cases share one record. Only "ar:a" adds an entry; the later "ar" without an argument
    // fails before storing one.
    ASSERT_EQ(FRec->sample_rates.nb_opt, 1);
    EXPECT_EQ(FRec->sample_rates.opt[0].u.i, 22050);
    // Options left to the libraries are kept under their full name, specifier included.
    const AVDictionaryEntry* e = av::util.av_dict_get(FRec->hdr.def_opts.codec_opts, "b:v", nullptr, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->value, "100k");
}

TEST_F(OptionValues, OptionListWithoutGroups) {
    Words.clear();
    // "--" ends the options. Everything after it is a plain word, even "-ar", so no sample rate is
    // stored.
    EXPECT_EQ(ParseList("-f mp4 name1 -y -- -notanoption -ar 8000", CollectWord), 0);
    EXPECT_STREQ(FRec->format, "mp4");
    EXPECT_EQ(TestGlobals.overwrite, 1);
    EXPECT_EQ(Words, (std::vector<std::string>{"name1", "-notanoption", "-ar", "8000"}));
    EXPECT_EQ(FRec->sample_rates.nb_opt, 0);

    // Without a word handler a plain word is an error.
    EXPECT_EQ(ParseList("-f mp4 stray"), -22);
    EXPECT_EQ(LastOptionError, "Invalid option 'stray' found");

    // Earlier reports are cleared per option; each layer appends its report: the library
    // look-up, the passthrough handler's failure, the list parser.
    LastOptionError = "stale";
    EXPECT_EQ(ParseList("-y -bogus 1"), -1414549496);
    EXPECT_EQ(LastOptionError,
              "Invalid option 'bogus' found\r\n"
              "Failed to set value '1' for option 'bogus': Option not found\r\n"
              "parse option '-bogus': Option not found");
    // The argument is missing before any store is tried, so there is no "Failed to set value"
    // line.
    EXPECT_EQ(ParseList("-f"), -22);
    EXPECT_EQ(LastOptionError,
              "Missing argument for option 'f'\r\nparse option '-f': Invalid argument");
    EXPECT_EQ(ParseList("-h"), -1414092869);
    // A malformed number leaves the parser as an exception, not as a negative result, so callers
    // have to handle both.
    EXPECT_THROW(ParseList("-ar 1.5"), FFmpegException);
}

TEST_F(OptionValues, FindOptionDefMatchesWholeNamesAndSpecifiers) {
    const struct {
        const char* text;
        const char* found;  // nullptr: the terminating entry
    } cases[] = {
        {"c", "c"}, {"c:v", "c"}, {"c:a:0", "c"}, {"codec", "codec"}, {"codec:v", "codec"},
        {"cx", nullptr}, {"", nullptr}, {"s", nullptr}, {"ss", "ss"}, {"stats_period", "stats_period"},
    };
    // The text up to the first colon must equal the entry's name: "c:a:0" finds "c", but "cx" does
    // not, and "s" does not find "ss".
    for (const auto& c : cases) {
        const TOptionDef* def = FindOptionDef(TestOptionTable(), c.text);
        if (c.found)
            EXPECT_STREQ(def->name, c.found) << c.text;
        else
            EXPECT_EQ(def->name, nullptr) << c.text;
    }
}

TEST_F(OptionValues, ScanForOptionSkipsArgumentsOfOptions) {
    const struct {
        std::vector<const char*> args;
        const char* name;
        // Position in the argument list, counted from 0, or -1 if absent. An unknown option is
        // taken to have an argument, so "-bogus" hides the first "-hide_banner" and the one at 3
        // is found. "-nostats" counts as "stats".
        int index;
    } cases[] = {
        {{"-f", "-hide_banner", "-hide_banner"}, "hide_banner", 2},  // first is f's argument
        {{"-bogus", "-hide_banner", "x", "-hide_banner"}, "hide_banner", 3},
        {{"in.mp4", "-y", "-nostats"}, "stats", 2},
        {{"-loglevel", "debug"}, "loglevel", 0},
        {{"-y", "-loglevel:x", "debug"}, "loglevel", 1},
        {{"-y"}, "report", -1},
        {{}, "y", -1},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        // Ends the vector with a null as the tokenizer does, and gives data() an element to point
        // to in the empty case.
        argv.push_back(nullptr);
        EXPECT_EQ(ScanForOption(static_cast<int>(c.args.size()), argv.data(), TestOptionTable(), c.name),
                  c.index)
            << c.name;
    }
}

namespace {
FILE* ReportFile = nullptr;
int ReportOpens = 0;
// Stands in for the real report opener: it hands out the test's own file and counts the calls.
FILE* OpenTestReport(void*) {
    ++ReportOpens;
    return ReportFile;
}
} // namespace

TEST_F(OptionValues, PreScanAppliesLogLevelReportAndHideBanner) {
    ReportFile = std::tmpfile();
    ASSERT_NE(ReportFile, nullptr);
    OnOpenReport = OpenTestReport;
    std::unique_ptr<char[]> args;
    int index = TokenizeOptionString(
        "-loglevel verbose -report -i \"my file.mp4\" -metadata t=\"\xc3\xa9\x01\" -hide_banner o.mp4",
        args, [&](int argc, char** argv) {
            return PreParseLogOptions(FRec.Ptr(), argc, argv, TestOptionTable());
        });
    // The hook must not outlive this test, since the file it returns is closed below.
    OnOpenReport = nullptr;
    // "my file.mp4" is one argument, which puts -hide_banner at index 7.
    EXPECT_EQ(index, 7);
    EXPECT_EQ(HideBannerFlag().load(), 1);
    EXPECT_EQ(TestGlobals.calls, (std::vector<std::string>{"loglevel=verbose"}));
    EXPECT_EQ(ReportOpens, 1);
    // Goes back to the start, and is also needed between writing and reading the same stream.
    std::rewind(ReportFile);
    char buf[512] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, ReportFile);
    std::fclose(ReportFile);
    // Arguments are quoted again where needed. The bytes c3, a9 and 01 are each written as x and
    // two hex digits, and that argument is quoted although it has no blank.
    EXPECT_EQ(std::string(buf, n),
              "Command line:\n-loglevel verbose -report -i \"my file.mp4\" -metadata "
              "\"t=xc3xa9x01\" -hide_banner o.mp4\n");
}

TEST(OptionArrays, EnlargeZeroFillsAndRefusesHugeCounts) {
    // This test has no fixture, and the array memory comes from the library's allocator, so it
    // loads the libraries itself.
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    int64_t* values = nullptr;
    int count = 0;
    EnlargeArray(values, count, 3);
    values[1] = 42;
    EnlargeArray(values, count, 2);  // never shrinks
    EXPECT_EQ(count, 3);
    EnlargeArray(values, count, 1000);
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(values[1], 42);
    for (int i = 3; i < 1000; ++i) ASSERT_EQ(values[i], 0) << i;
    try {
        // 268435455 elements of 8 bytes are 2147483640 bytes, just under INT32_MAX, and are
        // already refused. The array and its count must survive the refusal.
        EnlargeArray(values, count, INT32_MAX / 8);
        ADD_FAILURE() << "accepted";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Array too big.");
    }
    EXPECT_EQ(count, 1000);
    av::util.av_freep(&values);

    struct TItem {
        int a;
        double b;
    };
    TItem** items = nullptr;
    int nbItems = 0;
    // The array holds pointers to separately allocated, zeroed items, so growing it does not move
    // the items. Each one has to be freed before the array.
    for (int i = 0; i < 100; ++i) AppendNewElement(items, nbItems)->a = i;
    ASSERT_EQ(nbItems, 100);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(items[i]->a, i);
        EXPECT_EQ(items[i]->b, 0.0);
        av::util.av_freep(&items[i]);
    }
    av::util.av_freep(&items);
}

TEST_F(OptionValues, FreeingARecordReleasesEveryStoredValue) {
    // Entries "c" and "codec" share a list: freeing must not free it twice.
    for (const char* opt : {"c:v", "codec:a", "c"}) StoreOptionValue(FRec.Ptr(), Def(opt), opt, "copy");
    // The format is a single pointer, so the second store takes the place of the first, while the
    // codec names above collect in a list.
    StoreOptionValue(FRec.Ptr(), Def("f"), "f", "mp4");
    StoreOptionValue(FRec.Ptr(), Def("f"), "f", "mkv");
    EXPECT_EQ(SpecStrings(FRec->codec_names), "v=copy a=copy =copy");
    // The shared list is reached through both entries. Its pointer and count are reset on release,
    // so the second visit finds nothing to free.
    FreeOptionValues(FRec.Ptr(), TestOptionTable());
    EXPECT_EQ(FRec->codec_names.nb_opt, 0);
    EXPECT_EQ(FRec->codec_names.opt, nullptr);
    EXPECT_EQ(FRec->format, nullptr);
}
