// The logger component: a facade over the process-wide log worker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "components/FFLog.h"
#include "runtime/Assert.h"
#include "runtime/MainThread.h"
#include "support/LogSink.h"

using namespace vexmo;
using namespace vexmo::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Checks that a TDAZevezo works on the one worker returned by FFLogger(): tests set a property on
// the logger and read it back from the worker, or send lines through Log() to a TLogSink handler.
// The worker outlives the loggers created here, so its settings would carry over from test to
// test. Reset() therefore writes every worker setting the tests change, both before and after each
// test, which lets a test end with settings altered or a handler installed.
class LoggerComponentTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        TFFLogWorker& w = FFLogger();
        w.SetOnLog(nullptr);
        w.SetActive(true);
        w.SetLogToFile(false);
        w.SetLogFile("");
        w.SetLogWithTime(true);
        w.SetLogWithThreadID(true);
        w.SetLogFlags(LogFlagSkipRepeated | LogFlagPrintLevel);
        w.SetLogLevel(llInfo);
        w.SetSynchronous(false);
        w.SetTriggerEventInMainThread(true);
    }
};

} // namespace

TEST_F(LoggerComponentTest, DefaultsAreThePipelineDefaults) {
    TDAZevezo logger;
    EXPECT_EQ(logger.ClassName(), "TDAZevezo");
    EXPECT_EQ(logger.Version(), "10.1");
    EXPECT_TRUE(logger.Active());
    EXPECT_EQ(logger.LogFile(), "");
    EXPECT_EQ(logger.LogLevel(), llInfo);
    EXPECT_FALSE(logger.LogToFile());
    EXPECT_TRUE(logger.LogWithLevel());
    EXPECT_TRUE(logger.LogWithThreadID());
    EXPECT_TRUE(logger.LogWithTime());
    EXPECT_FALSE(logger.Synchronous());
    EXPECT_TRUE(logger.TriggerEventInMainThread());
    // 3 is LogFlagSkipRepeated and LogFlagPrintLevel together, the word Reset() wrote, so creating
    // the logger has not altered it.
    EXPECT_EQ(logger.LogFlags(), 3);
    EXPECT_FALSE(logger.OnLog());
}

TEST_F(LoggerComponentTest, PropertiesWriteThePipelineSettings) {
    TDAZevezo logger;
    TFFLogWorker& w = FFLogger();
    logger.SetActive(false);
    logger.SetLogFile("/tmp/some.log");
    logger.SetLogLevel(llDebug);
    logger.SetLogToFile(true);
    logger.SetLogWithThreadID(false);
    logger.SetLogWithTime(false);
    logger.SetSynchronous(true);
    logger.SetTriggerEventInMainThread(false);
    EXPECT_FALSE(w.Active());
    EXPECT_EQ(w.LogFile(), "/tmp/some.log");
    // llDebug on the logger corresponds to 48 on the worker's numeric scale.
    EXPECT_EQ(w.LibraryLevel(), 48);
    EXPECT_TRUE(w.LogToFile());
    EXPECT_FALSE(w.LogWithThreadID());
    EXPECT_FALSE(w.LogWithTime());
    EXPECT_TRUE(w.Synchronous());
    EXPECT_FALSE(w.TriggerEventInMainThread());

    // LogWithLevel is the level-tag bit of the library flag word.
    logger.SetLogWithLevel(false);
    EXPECT_EQ(w.LogFlags(), LogFlagSkipRepeated);
    logger.SetLogFlags(LogFlagPrintLevel);
    EXPECT_TRUE(logger.LogWithLevel());
}

TEST_F(LoggerComponentTest, SecondLoggerIsRefusedUntilTheFirstIsGone) {
    {
        TDAZevezo first;
        try {
            TDAZevezo second;
            // FAIL() records the failure and returns from the test without throwing, so the catch
            // below cannot swallow it.
            FAIL() << "a second logger was created";
        } catch (const EAssertionFailed& e) {
            EXPECT_THAT(e.what(), HasSubstr("Allow creating only one instance of TDAZevezo."));
        }
    }
    EXPECT_NO_THROW(TDAZevezo again);
}

TEST_F(LoggerComponentTest, LinesReachTheHandlerOnTheMainThread) {
    InitMainThread();
    TLogSink sink;
    TDAZevezo logger;
    logger.SetName("Logger1");
    // Time and thread ID differ between runs; with both off, the whole line can be compared
    // exactly.
    logger.SetLogWithTime(false);
    logger.SetLogWithThreadID(false);
    logger.SetOnLog(sink.Handler());
    logger.Log(&logger, llWarning, "count %d of %s", 3, "items");
    logger.Log(&logger, llVerbose, "dropped at the default level");
    // The std::string form is not treated as a format, so the lone percent sign must arrive
    // unchanged.
    logger.Log(&logger, llError, std::string("plain text with 100% in it"));
    EXPECT_THAT(sink.Barrier(), ElementsAre("[TDAZevezo.Logger1] [Warning] count 3 of items",
                                            "[TDAZevezo.Logger1] [Error] plain text with 100% in it"));
    EXPECT_EQ(sink.Lines().at(0).sender, &logger);
    EXPECT_EQ(sink.Lines().at(0).handlerThread, CurrentThreadID());
    logger.SetOnLog(nullptr);
}

TEST_F(LoggerComponentTest, DestroyingTheLoggerRemovesOnlyItsOwnHandler) {
    TLogSink sink;
    {
        TDAZevezo logger;
        logger.SetOnLog(sink.Handler());
        EXPECT_TRUE(FFLogger().OnLog());
    }
    EXPECT_FALSE(FFLogger().OnLog());
    // The worker is still active, but with no handler and file logging off Skip() must report
    // true.
    EXPECT_TRUE(FFLogger().Skip());

    // A handler set on the worker by someone else after the logger's own stays.
    {
        TDAZevezo logger;
        logger.SetOnLog(sink.Handler());
        // This handler comes from the same sink, yet the later assignment must count as foreign,
        // so the logger's destructor has to leave it.
        FFLogger().SetOnLog(sink.Handler());
    }
    EXPECT_TRUE(FFLogger().OnLog());
}
