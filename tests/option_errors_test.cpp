// Error texts, the engine's exception, option error reports and the option record as a
// log context.
#include <gtest/gtest.h>

#include <string>

#include "options/CmdUtils.h"
#include "options/RaiseError.h"
#include "runtime/FFLoader.h"
#include "runtime/Object.h"
#include "support/AvLogCapture.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// These tests follow an error from its code to its text, then into an exception or a report, and
// on to the library's log. LastOptionError is state shared by the whole process, so it is cleared
// before each test. Log lines are caught with TAvLogCapture, which lets a test compare what a
// caller receives with what is logged.
class OptionErrors : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(EngineLibraries)); }
    void SetUp() override { LastOptionError.clear(); }
};

// A code and its expected text; the same table is checked with the library loaded and without it.
struct TErrorCase {
    int code;
    const char* text;
};

// Codes whose text does not depend on the library being loaded.
const TErrorCase CommonCases[] = {
    {-1, "Error number -1 occurred"},
    {-1414092869, "Immediate exit requested"},
    {-1414549496, "Option not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {-10060, "Connection timed out"},
    {-11001, "Host not found"},
    {-987654, "Error number -987654 occurred"},
    {0x7fffffff, "Error number 2147483647 occurred"},
};

// A component is shown in log lines with its class and its own name; the plain object below has a
// class name only.
class TTestComponent : public TComponent {
public:
    std::string ClassName() const override { return "TFFTest"; }
};
class TTestEngine : public TObject {
public:
    std::string ClassName() const override { return "TFFmpeg"; }
};

} // namespace

TEST_F(OptionErrors, CodesHaveTheirTexts) {
    for (const auto& c : CommonCases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
    // Run-time error numbers: the library's texts.
    EXPECT_EQ(ErrorText(-2), "No such file or directory");
    EXPECT_EQ(ErrorText(-22), "Invalid argument");
    EXPECT_EQ(ErrorTextWithPrefix("Could not open", -2), "Could not open: No such file or directory");
    // A prefix is joined with a colon and a space, but an empty one leaves no separator behind.
    EXPECT_EQ(ErrorTextWithPrefix("", -1414092869), "Immediate exit requested");
}

// This test has a suite name of its own, so the fixture does not load the libraries for it; it
// unloads them itself and needs them gone until its last line.
TEST(OptionErrorsUnloaded, TheBuiltInTableServesWithoutTheLibrary) {
    FFLoader().Unload(TLibraries::Range(avUtil, libSoundTouch));
    for (const auto& c : CommonCases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
    EXPECT_EQ(ErrorText(-2), "No such file or directory");
    // The built-in texts differ from the library's for some codes, so these expectations are not
    // the ones used while it is loaded.
    EXPECT_EQ(ErrorText(-12), "Not enough space / Out of memory");
    EXPECT_EQ(ErrorText(-22), "Invalid argument / Invalid data found when processing input");
    // Raising and reporting still work; there is no log to write to.
    EXPECT_THROW(RaiseErrorCode(nullptr, -12), FFmpegException);
    ReportError(nullptr, "still recorded");
    EXPECT_EQ(LastOptionError, "still recorded");
    // The loader is shared by the process, so tests that run later rely on this reload.
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
}

TEST_F(OptionErrors, ExceptionsLogTheirMessageWhenMade) {
    TDefaultOptions rec;
    InitDefaultOptions(rec, nullptr);
    TAvLogCapture log;
    FFmpegException e = FFmpegException::CreateFmt(&rec, AV_LOG_ERROR, "  \t%s %d\r\n", "bad", 7);
    // The exception keeps the text as formatted, spaces and line ends included; the log gets it
    // trimmed at both ends with a single newline.
    EXPECT_STREQ(e.what(), "  \tbad 7\r\n");
    EXPECT_EQ(e.LogLevel(), AV_LOG_ERROR);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].text, "bad 7\n");
    EXPECT_EQ(log.Lines()[0].level, AV_LOG_ERROR);
    // The record was set up without an owner, which the log shows as NULL.
    EXPECT_EQ(log.Lines()[0].item, "NULL");

    log.Clear();
    try {
        RaiseErrorFmt(nullptr, "Invalid value %s", "x");
        // Reached only if nothing was thrown; without it the test would pass when the call simply
        // returns.
        ADD_FAILURE();
    } catch (const FFmpegException& ex) {
        EXPECT_STREQ(ex.what(), "Invalid value x");
        EXPECT_EQ(ex.LogLevel(), AV_LOG_FATAL);
    }
    try {
        RaiseErrorCode(nullptr, -12);
        // The catch by std::runtime_error also shows that general handlers can take the engine's
        // exception.
        ADD_FAILURE();
    } catch (const std::runtime_error& ex) {
        EXPECT_EQ(std::string(ex.what()), ErrorText(-12));
    }
    EXPECT_TRUE(log.Contains(AV_LOG_FATAL, "Invalid value x\n"));
}

TEST_F(OptionErrors, ReportsReplaceOrAppendWithCrLf) {
    TAvLogCapture log;
    ReportError(nullptr, "first\n");
    EXPECT_EQ(LastOptionError, "first\n");
    ReportError(nullptr, "second\nline\r\nthree\rfour", true);
    // Appending leaves the earlier text as it is, puts a CRLF after it and turns each lone newline
    // or carriage return of the new text into CRLF, while an existing CRLF stays single.
    EXPECT_EQ(LastOptionError, "first\n\r\nsecond\r\nline\r\nthree\r\nfour");
    ReportErrorFmt(nullptr, false, "replaced %d", 1);
    EXPECT_EQ(LastOptionError, "replaced 1");
    LastOptionError.clear();
    ReportError(nullptr, "a\nb", true);  // nothing to append to: taken as it is
    EXPECT_EQ(LastOptionError, "a\nb");
    ASSERT_EQ(log.Lines().size(), 4u);
    EXPECT_EQ(log.Lines()[0].text, "first\n");
    // The log receives the text with its own line ends, and a newline is added only where one is
    // lacking, as "first" above already had its own.
    EXPECT_EQ(log.Lines()[1].text, "second\nline\r\nthree\rfour\n");
    for (const auto& l : log.Lines()) EXPECT_EQ(l.level, AV_LOG_ERROR);
}

TEST_F(OptionErrors, OptionRecordsNameTheirOwnerInLogLines) {
    TTestComponent component;
    component.SetName("Encoder1");
    TTestEngine engine;
    const struct {
        TObject* owner;
        const char* item;
    } cases[] = {{nullptr, "NULL"}, {&component, "TFFTest.Encoder1"}, {&engine, "TFFmpeg"}};
    // The record passes as a log context through its av_class; the item name is worked out from
    // the owner given to InitDefaultOptions.
    for (const auto& c : cases) {
        TDefaultOptions rec;
        InitDefaultOptions(rec, c.owner);
        EXPECT_STREQ(rec.av_class->class_name, "HostObject");
        TAvLogCapture log;
        LogFmt(&rec, AV_LOG_INFO, "hello %d\n", 1);
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].item, c.item);
        EXPECT_EQ(log.Lines()[0].text, "hello 1\n");
    }
}
