// The log level option, the report file and the parsing flow's own results.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/CustomFFmpeg.h"
#include "options/CmdUtils.h"
#include "options/LogOptions.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"
#include "support/EngineTestSupport.h"
#include "support/TempDir.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {


// Checks how option texts turn into logger flags and levels, report settings from FFREPORT, and
// the return codes and messages of ParseOptions. Level texts go through ApplyLogLevelText or a
// task's own options, and the results are read back from the process-wide logger and from the
// library. The report cases set FFREPORT first, because an engine picks it up while parsing, and
// then read the file or the logged lines. Logger and report settings are shared by all engines in
// the process, so each test sets the values it depends on and the fixture closes the report.
bool Contains(const std::string& AText, const std::string& APart) {
    return AText.find(APart) != std::string::npos;
}

class LogOptionsTest : public TEngineTest {
protected:
    void TearDown() override {
        // An open report outlives the engine that opened it and is reused by the next one, so
        // leaving it open would give the following test a report name it never asked for.
        CloseReportFile();
        TEngineTest::TearDown();
    }
};

} // namespace

// "repeat" works in reverse: adding it clears the skip flag and "-repeat" sets it. A text that
// names neither flag leaves both as they were, and "level" alone keeps the old level.
TEST_F(LogOptionsTest, LogLevelTexts) {
    constexpr int Skip = AV_LOG_SKIP_REPEATED, Print = AV_LOG_PRINT_LEVEL;
    struct TCase {
        const char* text;
        int flagsBefore;
        TLogLevel levelBefore;
        int flags;
        TLogLevel level;
    };
    const TCase cases[] = {
        {"+repeat+level+verbose", Skip, llInfo, Print, llVerbose},
        {"20", Skip | Print, llInfo, Skip | Print, llError},
        {"repeat+level+info", Skip, llDebug, Print, llInfo},
        {"-repeat", 0, llWarning, Skip, llWarning},
        {"-level+warning", Skip | Print, llInfo, Skip, llWarning},
        {"level", Skip, llInfo, Print, llInfo},
        {"quiet", Print, llInfo, Print, llQuiet},
        {"-8", Print, llInfo, Print, llQuiet},
        {"trace", 0, llInfo, 0, llTrace},
        {"+debug", Skip, llInfo, Skip, llDebug},
        {"56", 0, llInfo, 0, llTrace},
    };
    for (const TCase& c : cases) {
        FFLogger().SetLogFlags(c.flagsBefore);
        FFLogger().SetLogLevel(c.levelBefore);
        EXPECT_EQ(ApplyLogLevelText(nullptr, c.text), 0) << c.text;
        EXPECT_EQ(FFLogger().LogFlags(), c.flags) << c.text;
        EXPECT_EQ(FFLogger().LogLevel(), c.level) << c.text;
        // Ordinals and library levels differ by a scale of 8 and an offset: text "20" becomes
        // llError, ordinal 3, and 3 * 8 - 8 gives 16 in the library.
        EXPECT_EQ(av::util.av_log_get_level(), c.level * 8 - 8) << c.text;
        EXPECT_EQ(av::util.av_log_get_flags(), c.flags) << c.text;
    }
    // Known starting level, so that a rejected text which still changed something would show up
    // below.
    FFLogger().SetLogLevel(llWarning);
    for (const char* bad : {"loud", "+", "repeat+", "4x", ""}) {
        if (!*bad) continue;  // an empty text leaves everything as it is
        EXPECT_EQ(ApplyLogLevelText(nullptr, bad), AVERROR(EINVAL)) << bad;
        EXPECT_EQ(FFLogger().LogLevel(), llWarning) << bad;
    }
}

TEST_F(LogOptionsTest, LogLevelOptionOfATaskSetsThePipeline) {
    TCustomFFmpeg engine;
    engine.ParseOptions("-hide_banner -loglevel error -y");
    EXPECT_EQ(FFLogger().LogLevel(), llError);
    TCustomFFmpeg other;
    other.ParseOptions("-hide_banner -v repeat+level+verbose -y");
    EXPECT_EQ(FFLogger().LogLevel(), llVerbose);
    EXPECT_EQ(FFLogger().LogFlags(), AV_LOG_PRINT_LEVEL);
}

TEST_F(LogOptionsTest, ReportFileFromTheEnvironment) {
    TempDir dir;
    // "%%" stands for one percent sign and the unknown "%x" vanishes, so "report%%-%x.log" is
    // expected to become "report%-.log". The colon separates one key=value pair from the next.
    TEnvOverride report("FFREPORT", "file=" + dir.Folder() + "report%%-%x.log:level=40");
    FFLogger().SetLogLevel(llVerbose);
    TCustomFFmpeg engine;
    engine.ParseOptions("-report -hide_banner -metadata \"title=a b\" -metadata title=\xC3\xA9 -y");
    const std::string name = dir.Folder() + "report%-.log";
    EXPECT_EQ(ReportFileName(), name);
    EXPECT_EQ(ReportLevel(), 40);

    av::util.av_log(nullptr, AV_LOG_VERBOSE, "verbose goes in\n");
    // AV_LOG_DEBUG is 48, above the report's level of 40, while the verbose line sits exactly on
    // the limit and is kept.
    av::util.av_log(nullptr, AV_LOG_DEBUG, "debug stays out\n");
    const std::string text = ReadFile(name);
    EXPECT_TRUE(Contains(text, " started on ")) << text;
    EXPECT_TRUE(Contains(text, "\nReport written to \"" + name + "\"\nLog level: 40\n")) << text;
    // The echoed command line quotes arguments with characters outside the plain set: the space
    // stays as it is, and the two bytes C3 A9 appear as "xc3xa9".
    EXPECT_TRUE(Contains(text, "Command line:\n-report -hide_banner -metadata \"title=a b\" -metadata "
                               "\"title=xc3xa9\" -y\n"))
        << text;
    EXPECT_TRUE(Contains(text, "verbose goes in"));
    EXPECT_FALSE(Contains(text, "debug stays out"));
    // The log pipeline still receives the library's lines.
    bool delivered = false;
    for (const auto& l : Logged()) delivered |= Contains(l, "verbose goes in");
    EXPECT_TRUE(delivered);

    // Opened once: a second task reuses it.
    TCustomFFmpeg second;
    second.ParseOptions("-report -hide_banner -y");
    EXPECT_EQ(ReportFileName(), name);
    EXPECT_TRUE(Contains(ReadFile(name), "Command line:\n-report -hide_banner -y\n"));
}

TEST_F(LogOptionsTest, ReportSettingsAndFailures) {
    TempDir dir;
    {
        TEnvOverride report("FFREPORT", std::string("level=loud"));
        TCustomFFmpeg engine;
        // An unreadable level is fatal to the parse, unlike the unopenable file in the next block,
        // which shows up as a logged line and an empty report name.
        EXPECT_EQ(engine.ParseOptions("-hide_banner -y"), -1);
        EXPECT_EQ(engine.LastErrMsg(), "Invalid report file level");
        EXPECT_EQ(ReportFileName(), "");
    }
    {
        TEnvOverride report("FFREPORT", "file=" + dir.Folder() + "missing/dir/r.log");
        TCustomFFmpeg engine;
        engine.ParseOptions("-hide_banner -y");
        EXPECT_EQ(ReportFileName(), "");
        bool logged = false;
        for (const auto& l : Logged())
            logged |= Contains(l, "Failed to open report \"" + dir.Folder() + "missing/dir/r.log\"");
        EXPECT_TRUE(logged);
    }
    {
        // Without a level the report takes the library's level when that is higher.
        FFLogger().SetLogLevel(llTrace);
        // The unknown key is reported, and the missing level lets llTrace, 56 in the library,
        // decide the report's level.
        TEnvOverride report("FFREPORT", "file=" + dir.Folder() + "trace.log:colour=blue");
        TCustomFFmpeg engine;
        engine.ParseOptions("-hide_banner -y");
        EXPECT_EQ(ReportLevel(), AV_LOG_TRACE);
        bool unknownKey = false;
        for (const auto& l : Logged()) unknownKey |= Contains(l, "Unknown key 'colour' in FFREPORT");
        EXPECT_TRUE(unknownKey);
    }
}

TEST_F(LogOptionsTest, ParseResults) {
    struct TCase {
        std::string options;
        int result;
        std::string message;
    };
    // Failures before any file is opened and failures in the libraries share one path: the stage
    // that failed forms the text before the colon, the library's wording for the code the text
    // after it.
    const TCase cases[] = {
        {"", -1, "Please refer to the demos and/or Docs/GettingStarted/Encoder.txt"},
        {"-hide_banner -y", -1, "Please refer to the demos and/or Docs/GettingStarted/Encoder.txt"},
        {"-hide_banner -colors", TCustomFFmpeg::ParseExitCode, ""},
        {"-hide_banner -ar 44.5 out.mp4", -1, "Expected int for ar but found 44.5"},
        {"-hide_banner -nosuch 1 out.mp4", -1414549496,
         "Error splitting the argument list: Option not found\n"},
        {"-hide_banner -i", -22, "Error splitting the argument list: Invalid argument\n"},
        {"-hide_banner -stats_period 0 out.mp4", -22, "Error parsing global options: Invalid argument\n"},
        // An input option given to an output.
        {"-hide_banner -itsoffset 1 out.mp4", -22, "Error opening output files: Invalid argument\n"},
        {"-hide_banner -init_hw_device list", -1, "Error parsing global options: Error number -1 occurred\n"},
    };
    for (const TCase& c : cases) {
        // A fresh engine for each case keeps an earlier case's message from being taken for this
        // one's.
        TCustomFFmpeg engine;
        EXPECT_EQ(engine.ParseOptions(c.options), c.result) << c.options;
        EXPECT_EQ(engine.LastErrMsg(), c.message) << c.options;
        // The raw option text is kept even when parsing fails.
        EXPECT_EQ(engine.FCmdOptions, c.options);
    }
}
