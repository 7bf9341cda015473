// The logging pipeline with the real utility library loaded: library lines come through
// av_log from several threads, component lines through the worker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <regex>
#include <thread>

#include "runtime/Assert.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"
#include "runtime/LogQueue.h"
#include "runtime/LogThread.h"
#include "runtime/LogWorker.h"
#include "runtime/MainThread.h"
#include "support/LogSink.h"
#include "support/TempDir.h"
#include "runtime/Event.h"

using namespace vexmo;
using namespace vexmo::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// A logging context as the libraries see one: its first member is the class descriptor.
struct TFakeContext {
    const AVClass* cls;
    const char* name;
    // Reached through the byte offset stored in the class descriptor, not by name. Null means the
    // context has no parent.
    TFakeContext* parent;
};

// The cast holds only for TFakeContext objects, so descriptors made by MakeClass must not be
// attached to any other type.
const char* FakeItemName(void* AContext) { return static_cast<TFakeContext*>(AContext)->name; }

// An offset of 0 means that the class has no parent link; it can't clash with a real one, since
// the descriptor pointer sits at offset 0. AClassName is stored as a pointer, so it has to outlive
// the descriptor; the callers pass literals.
AVClass MakeClass(const char* AClassName, int AParentOffset = 0) {
    AVClass c{};
    c.class_name = AClassName;
    c.item_name = FakeItemName;
    c.version = LIBAVUTIL_VERSION_INT;
    c.parent_log_context_offset = AParentOffset;
    return c;
}

// Calls through the loaded entry point, so the utility library must be held. The arguments end up
// in a C variable argument list: pass c_str() and plain numbers, not std::string.
template <typename... Args>
void AvLog(void* AContext, int ALevel, const char* AFormat, Args... AArgs) {
    av::util.av_log(AContext, ALevel, AFormat, AArgs...);
}

// Uses the same %p form as the address in a library prefix, so the two can be compared as text.
std::string Pointer(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// The star marks the main thread. ID 0x1a2b gives "[00001a2b]* " on the main thread and
// "[00001a2b] " elsewhere.
std::string ThreadTag(uint32_t AThreadID, bool AMain) {
    char buf[32];
    std::snprintf(buf, sizeof buf, AMain ? "[%.8x]* " : "[%.8x] ", AThreadID);
    return buf;
}

// Components can carry a name, which the prefix adds after a dot, as in "[TTestComponent.Comp1]".
class TTestComponent : public TComponent {
public:
    std::string ClassName() const override { return "TTestComponent"; }
};
// A sender without a name shows its class alone, as in "[TTestObject]".
class TTestObject : public TObject {
public:
    std::string ClassName() const override { return "TTestObject"; }
};

// Process-wide worker: every test starts from the same settings, with decorations off so
// that messages compare as plain texts, and with repeat folding reset.
class LogPipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitMainThread();
        // Takes one hold on each library for the whole suite and doesn't give it back.
        // CallbackFollowsTheUtilityLibrary relies on this being the only hold on avUtil in its
        // suite.
        ASSERT_TRUE(FFLoader().Load(TLibraries{avUtil, myUtil})) << FFLoader().LastErrMsg();
    }

    void SetUp() override {
        ResetSettings();
        Worker().SetOnLog(Sink.Handler());
        // Repeat folding compares with the last library line of the process: make it one
        // that no test writes.
        static int reset = 0;
        // The counter keeps two reset lines in a row from being equal, which happens when a test
        // writes no library line; the second would then be folded. It also pushes out any repeats
        // still held from the test before.
        AvLog(nullptr, AV_LOG_INFO, "#reset %d\n", ++reset);
        // Waits until the reset line has been delivered, so that Clear removes it and it can't
        // turn up in the test's own results.
        Sink.Barrier();
        Sink.Clear();
    }

    void TearDown() override {
        // Queued lines have to reach the sink while it still exists. ResetSettings then detaches
        // the handler before the fixture and its Sink are destroyed.
        Sink.Barrier();
        ResetSettings();
        SetInformationHandler(nullptr);
    }

    static void ResetSettings() {
        TFFLogWorker& w = Worker();
        w.SetOnLog(nullptr);
        w.SetActive(true);
        w.SetLogToFile(false);
        w.SetLogFile("");
        w.SetLogWithTime(false);
        w.SetLogWithThreadID(false);
        // Also switches the level decoration off, since that is one of these flags and the call
        // replaces the whole set.
        w.SetLogFlags(LogFlagSkipRepeated);
        w.SetLogLevel(llInfo);
        w.SetSynchronous(false);
        w.SetTriggerEventInMainThread(false);
    }

    static TFFLogWorker& Worker() { return FFLogger(); }

    // Belongs to the single test, while the worker is shared by the process; SetUp connects the
    // two and TearDown parts them.
    TLogSink Sink;
};

} // namespace

TEST(LogLevels, OrdinalsMapToLibraryLevelsAndBack) {
    const struct {
        TLogLevel level;
        int library;
        const char* name;
    } cases[] = {
        {llQuiet, -8, "Quiet"},  {llPanic, 0, "Panic"},     {llFatal, 8, "Fatal"},
        {llError, 16, "Error"},  {llWarning, 24, "Warning"}, {llInfo, 32, "Info"},
        {llVerbose, 40, "Verbose"}, {llDebug, 48, "Debug"},   {llTrace, 56, "Trace"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LibraryLevelOf(c.level), c.library);
        EXPECT_EQ(LogLevelOf(c.library), c.level);
        // The names are indexed by the ordinal, so the enumeration and the table must keep the
        // same order.
        EXPECT_STREQ(LevelNames[c.level], c.name);
    }
    // In-between values truncate towards zero; out-of-range values clamp.
    EXPECT_EQ(LogLevelOf(31), llWarning);
    // -1 / 8 truncates to 0, and adding 1 gives llPanic. Rounding down would give llQuiet instead.
    EXPECT_EQ(LogLevelOf(-1), llPanic);
    // -100 / 8 + 1 is -11, below llQuiet at 0, and is raised to it.
    EXPECT_EQ(LogLevelOf(-100), llQuiet);
    EXPECT_EQ(LogLevelOf(1000), llTrace);
}

TEST(LogQueue, FullRingDropsTheOldestAndTakeByThreadClosesTheGap) {
    TLogQueue queue;
    auto push = [&](uint32_t thread, const std::string& text) {
        TLogItem item;
        item.ThreadID = thread;
        item.SetText(text.data(), text.size(), ComponentLongTextSize);
        queue.Push(std::move(item));
    };
    // Threads 1, 2 and 3 take turns: text 45 belongs to thread 1, 46 to thread 2, 47 to thread 3.
    for (int i = 0; i < 300; ++i)
        push(i % 3 + 1, std::to_string(i));
    // The ring holds one item fewer than it has slots, here 255. Of 300 pushed items the first 45
    // have been dropped.
    EXPECT_EQ(queue.Count(), TLogQueue::SlotCount - 1);

    // 45..299 are left; the first of thread 2 is 46, taken from the middle of the ring.
    TLogItem item;
    ASSERT_TRUE(queue.TakeByThread(item, 2));
    EXPECT_STREQ(item.Data(), "46");
    EXPECT_FALSE(queue.TakeByThread(item, 9));

    std::vector<std::string> rest;
    while (queue.Pop(item))
        rest.push_back(item.Data());
    std::vector<std::string> expected;
    for (int i = 45; i < 300; ++i)
        if (i != 46)
            expected.push_back(std::to_string(i));
    // Comparing the full sequence shows that closing the gap neither lost nor swapped a neighbour
    // of 46.
    EXPECT_EQ(rest, expected);
    // A zero timeout only polls. An event left set on an empty ring would wake the consumer for
    // nothing.
    EXPECT_FALSE(queue.WaitFor(0)) << "event still signalled on an empty ring";
}

TEST(LogQueue, TakeByThreadAtBothEndsAndLongTextsMoveWithTheItem) {
    TLogQueue queue;
    // The long text goes to the newest item, so it has to survive both the move into the ring and
    // the removal from its end.
    const std::string longText(5000, 'x');
    for (uint32_t thread : {1u, 2u, 3u}) {
        TLogItem item;
        item.ThreadID = thread;
        const std::string text = thread == 3 ? longText : std::to_string(thread);
        item.SetText(text.data(), text.size(), ComponentLongTextSize);
        queue.Push(std::move(item));
    }
    TLogItem item;
    ASSERT_TRUE(queue.TakeByThread(item, 3)); // newest
    EXPECT_EQ(item.Data(), longText);
    ASSERT_TRUE(queue.TakeByThread(item, 1)); // oldest
    EXPECT_STREQ(item.Data(), "1");
    // With both ends taken out, a wrong adjustment of either end would lose this item or report it
    // twice.
    ASSERT_TRUE(queue.Pop(item));
    EXPECT_STREQ(item.Data(), "2");
    EXPECT_FALSE(queue.Pop(item));
}

// The log thread's end: the lines still queued are formatted first, in order, also when
// the formatter hands each line to the main thread that is waiting for the end (which
// serves it); a thread that went idle after its lines is woken by the stop.
TEST(LogThread, StopFormatsTheQueuedLinesAndServesTheMainThreadMeanwhile) {
    InitMainThread();
    struct TCase {
        const char* Name;
        int Lines;             // queued before the stop
        bool OnTheMainThread;  // the formatter hands the line to the main thread
        bool Idle;             // the stop comes once the lines are formatted
    };
    const TCase cases[] = {
        {"nothing queued", 0, false, false},
        {"one line", 1, false, false},
        {"a full batch", 40, false, false},
        {"lines handed to the main thread", 40, true, false},
        {"idle after its line", 1, false, true},
        {"idle after its line on the main thread", 1, true, true},
    };
    const auto mainId = std::this_thread::get_id();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogQueue queue;
        std::vector<std::string> formatted;  // on the main thread, or the log thread alone
        bool offMain = false;
        TEvent allFormatted(true, false);
        auto keep = [&](TLogItem& AItem) {
            if (c.OnTheMainThread && std::this_thread::get_id() != mainId) offMain = true;
            formatted.push_back(AItem.Data());
            if (static_cast<int>(formatted.size()) == c.Lines) allFormatted.SetEvent();
        };
        {
            TLogThread thread(queue, [&](TLogItem& AItem) {
                if (c.OnTheMainThread)
                    RunInMainThread([&] { keep(AItem); });
                else
                    keep(AItem);
            });
            std::vector<std::string> expected;
            for (int i = 0; i < c.Lines; ++i) {
                TLogItem item;
                const std::string text = "line " + std::to_string(i);
                item.SetText(text.data(), text.size(), ComponentLongTextSize);
                queue.Push(std::move(item));
                expected.push_back(text);
            }
            if (c.Idle) WaitServingMainThread(allFormatted);
            thread.Stop();
            EXPECT_EQ(formatted, expected);
        }
        EXPECT_FALSE(offMain);
    }
}

TEST_F(LogPipelineTest, SecondWorkerIsRefused) {
    try {
        // The process-wide worker already exists, since SetUp has used it, so the constructor must
        // throw.
        TFFLogWorker second;
        FAIL() << "a second worker was created";
    } catch (const EAssertionFailed& e) {
        EXPECT_THAT(e.what(), HasSubstr("Allow creating only one instance of TFFLogWorker."));
    }
    // The process-wide one still works.
    Worker().Log(nullptr, llInfo, "still here");
    EXPECT_THAT(Sink.Barrier(), ElementsAre("still here"));
}

// Several threads write library lines in pieces at once; every line arrives whole and
// each thread's lines in order.  Asynchronously the total stays below the ring size, so
// no line may be lost.
class LibraryLinesFromThreads : public LogPipelineTest,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(LibraryLinesFromThreads, ArriveWholeAndComplete) {
    Worker().SetSynchronous(GetParam());
    // 4 * 60 is 240 lines, below the 255 the ring can hold, even if the log thread delivers
    // nothing until the writers have finished. Keep the product under that limit when changing
    // either number.
    constexpr int Threads = 4, Lines = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < Lines; ++i) {
                // One line takes three calls and only the last carries the line feed, so the
                // pieces of four threads mix unless each thread has its own pending text.
                AvLog(nullptr, AV_LOG_INFO, "thread %d ", t);
                AvLog(nullptr, AV_LOG_INFO, "line %d", i);
                AvLog(nullptr, AV_LOG_INFO, " end\n");
            }
        });
    for (auto& th : threads)
        th.join();
    const auto messages = Sink.Barrier();
    ASSERT_EQ(messages.size(), size_t(Threads * Lines));
    std::vector<int> next(Threads, 0);
    std::regex form(R"(thread (\d+) line (\d+) end)");
    for (const auto& m : messages) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(m, match, form)) << "torn line: " << m;
        const int t = std::stoi(match[1]);
        // Order is checked within a thread only; how the threads' lines interleave is left open.
        EXPECT_EQ(std::stoi(match[2]), next[t]++) << "out of order for thread " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LibraryLinesFromThreads, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Synchronous" : "Queued"; });

TEST_F(LogPipelineTest, PartialMessagesAreCompletedPerThread) {
    // Two threads interleave unfinished lines, in a fixed order; each keeps its own.
    std::atomic<int> step{0};
    // Each writer takes two turns, two steps apart. A writes its head at 0 and its tail at 2, B at
    // 1 and 3, so both lines are unfinished at the same time and A's is completed first.
    auto writer = [&step](int AFirstTurn, const char* AHead, const char* ATail) {
        auto turn = [&step](int n) {
            while (step.load() != n)
                std::this_thread::yield();
        };
        turn(AFirstTurn);
        AvLog(nullptr, AV_LOG_INFO, "%s", AHead);
        step.store(AFirstTurn + 1);
        turn(AFirstTurn + 2);
        AvLog(nullptr, AV_LOG_INFO, "%s", ATail);
        step.store(AFirstTurn + 3);
    };
    std::thread a(writer, 0, "first half of A", ", rest of A\n");
    std::thread b(writer, 1, "B starts", " and ends\n");
    a.join();
    b.join();
    // Text after the last line feed stays pending and starts the thread's next line;
    // inner line feeds stay inside the line as CR LF.
    AvLog(nullptr, AV_LOG_INFO, "one\ntwo\nthree begins");
    AvLog(nullptr, AV_LOG_INFO, " here\n");
    // The text up to the last line feed arrives as one message, not as two, which is why "one" and
    // "two" share an entry.
    EXPECT_THAT(Sink.Barrier(), ElementsAre("first half of A, rest of A", "B starts and ends",
                                            "one\r\ntwo", "three begins here"));
}

TEST_F(LogPipelineTest, RepeatedLibraryLinesAreFolded) {
    // The first "x" is delivered at once and later ones are held. With three, the two held ones
    // come out as one line with a count; with two, the single held one comes out as plain "x".
    // FlushRepeats delivers one plain "x" whatever the count.
    const struct {
        const char* name;
        int flags;
        int repeats;
        bool flush; // FlushRepeats instead of a different line
        std::vector<std::string> beforeNext; // after the repeats, before anything else
        std::vector<std::string> afterNext;  // after the next line or the flush
    } cases[] = {
        {"three", LogFlagSkipRepeated, 3, false, {"x"}, {"x (repeated 2 times)", "y"}},
        {"two", LogFlagSkipRepeated, 2, false, {"x"}, {"x", "y"}},
        {"three flushed", LogFlagSkipRepeated, 3, true, {"x"}, {"x"}},
        {"two flushed", LogFlagSkipRepeated, 2, true, {"x"}, {"x"}},
        {"folding off", 0, 3, false, {"x", "x", "x"}, {"y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Worker().SetLogFlags(c.flags);
        for (int i = 0; i < c.repeats; ++i)
            AvLog(nullptr, AV_LOG_INFO, "x\n");
        // Barrier doesn't release held repeats, so at this point they must still be missing.
        EXPECT_THAT(Sink.Barrier(), ElementsAreArray(c.beforeNext));
        Sink.Clear();
        if (c.flush)
            Worker().FlushRepeats();
        else
            AvLog(nullptr, AV_LOG_INFO, "y\n");
        EXPECT_THAT(Sink.Barrier(), ElementsAreArray(c.afterNext));
        Sink.Clear();
        // Nothing is held any more.
        Worker().FlushRepeats();
        // Makes "z" the last library line, so the first "x" of the next case counts as new, even
        // after a flush that ended on "x".
        AvLog(nullptr, AV_LOG_INFO, "z %s\n", c.name);
        EXPECT_THAT(Sink.Barrier(), ElementsAre(std::string("z ") + c.name));
        Sink.Clear();
    }
}

TEST_F(LogPipelineTest, SameTextFromAnotherContextOrThreadIsNotFolded) {
    const AVClass cls = MakeClass("Fake");
    TFakeContext ctx{&cls, "c", nullptr};
    Worker().SetLogFlags(LogFlagSkipRepeated);
    AvLog(nullptr, AV_LOG_INFO, "same\n");
    AvLog(&ctx, AV_LOG_INFO, "same\n");
    std::thread([] { AvLog(nullptr, AV_LOG_INFO, "same\n"); }).join();
    // Counted rather than compared, because the second line carries a prefix with the address of
    // ctx.
    EXPECT_EQ(Sink.Barrier().size(), 3u);
}

TEST_F(LogPipelineTest, LevelsAreFilteredAndQuietAlwaysPasses) {
    TTestObject sender;
    // Lower ordinals are more severe: with the limit at llError, 3, llFatal at 2 and llQuiet at 0
    // pass, while llWarning at 4 is dropped.
    Worker().SetLogLevel(llError);
    // The setting is handed on to the library as well, so both sides filter by the same limit.
    EXPECT_EQ(av::util.av_log_get_level(), AV_LOG_ERROR);
    EXPECT_EQ(Worker().LogLevel(), llError);
    Worker().Log(&sender, llWarning, "component warning");
    Worker().Log(&sender, llError, "component error");
    Worker().Log(&sender, llQuiet, "component quiet");
    Worker().Log(&sender, llDebug, "formatted %d", 1);
    Worker().Log(&sender, llFatal, "formatted %d", 2);
    AvLog(nullptr, AV_LOG_WARNING, "library warning\n");
    AvLog(nullptr, AV_LOG_ERROR, "library error\n");
    EXPECT_THAT(Sink.Barrier(),
                ElementsAre("[TTestObject] component error", "[TTestObject] component quiet",
                            "[TTestObject] formatted 2", "library error"));
    for (const auto& l : Sink.Lines()) {
        if (l.msg == "library error") {
            // The sink gets the worker's own ordinal, not the library's number 16.
            EXPECT_EQ(l.level, llError);
        }
    }
}

// Synchronous, so that a line that gets through is in the file or the event at once.
TEST_F(LogPipelineTest, NothingIsQueuedWithoutADestination) {
    // "skip" is the expected answer of Skip(): true when the worker is inactive, or has neither a
    // handler nor a file that is both named and switched on.
    const struct {
        const char* name;
        bool active;
        bool withHandler;
        bool toFile;
        bool named;
        bool skip;
    } cases[] = {
        {"inactive", false, true, false, false, true},
        {"no handler, no file", true, false, false, false, true},
        {"file switched on without a name", true, false, true, false, true},
        {"file named but switched off", true, false, false, true, true},
        {"inactive with file", false, false, true, true, true},
        {"file only", true, false, true, true, false},
        {"handler only", true, true, false, false, false},
    };
    Worker().SetSynchronous(true);
    TempDir dir;
    const std::string path = dir.File("x.log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file left by an earlier case would make the existence check below pass or fail for the
        // wrong reason.
        std::filesystem::remove(path);
        Sink.Clear();
        Worker().SetActive(c.active);
        Worker().SetLogFile(c.named ? path : "");
        Worker().SetLogToFile(c.toFile);
        Worker().SetOnLog(c.withHandler ? Sink.Handler() : nullptr);
        EXPECT_EQ(Worker().Skip(), c.skip);
        Worker().Log(nullptr, llInfo, "component line");
        // The case name keeps the text different from the previous case's line, which would
        // otherwise be folded and held back.
        AvLog(nullptr, AV_LOG_INFO, "library line %s\n", c.name);
        // Switches file output off before the checks, and so before the next round removes the
        // file.
        Worker().SetLogToFile(false);
        const bool through = c.active && !c.skip;
        // Two lines when delivered: one from the component and one from the library.
        EXPECT_EQ(Sink.Lines().size(), through && c.withHandler ? 2u : 0u);
        EXPECT_EQ(std::filesystem::exists(path), through && c.toFile);
    }
    // Leaves the worker active and connected whichever case comes last, as TearDown's Barrier
    // sends a marker line through it.
    Worker().SetActive(true);
    Worker().SetOnLog(Sink.Handler());
}

TEST_F(LogPipelineTest, LinesAreDecorated) {
    Worker().SetLogWithTime(true);
    Worker().SetLogWithThreadID(true);
    Worker().SetLogWithLevel(true);
    // The level decoration is a log flag, so switching it on adds to the flags already set.
    EXPECT_EQ(Worker().LogFlags(), LogFlagSkipRepeated | LogFlagPrintLevel);
    TTestComponent component;
    component.SetName("Comp1");
    TTestObject object;

    Worker().Log(&component, llWarning, "from a component");
    Worker().Log(&object, llInfo, "from an object");
    Worker().Log(nullptr, llInfo, "from nobody");
    // The overload without sender and level writes a banner: no time, thread or level in front, no
    // sender, and llQuiet as its level.
    Worker().Log("plain banner\nsecond line");
    AvLog(nullptr, AV_LOG_ERROR, "from the library\n");
    uint32_t otherID = 0;
    std::thread([&] {
        // Written on the other thread and read after join, so no lock is needed.
        otherID = CurrentThreadID();
        Worker().Log(&object, llInfo, "from another thread");
    }).join();
    Sink.Barrier();
    // Lines() is used because Barrier's result holds only the texts, while sender, level and
    // thread are checked here too.
    const auto lines = Sink.Lines();
    ASSERT_EQ(lines.size(), 7u); // with the marker

    const std::string time = R"(\d\d:\d\d:\d\d\.\d\d\d )";
    // Brackets and the star have a meaning in a regex, so each gets a backslash: "[0000002a]* "
    // becomes "\[0000002a\]\* ".
    const std::string main = std::regex_replace(ThreadTag(CurrentThreadID(), true),
                                                std::regex(R"([\[\]*])"), R"(\$&)");
    const std::string other = std::regex_replace(ThreadTag(otherID, false),
                                                 std::regex(R"([\[\]*])"), R"(\$&)");
    // A null pattern marks the banner, which is compared as a whole. A library line without a
    // context has the worker itself as its sender.
    const struct {
        const char* pattern;
        TObject* sender;
        TLogLevel level;
    } expected[] = {
        {R"(\[TTestComponent\.Comp1\] \[Warning\] from a component)", &component, llWarning},
        {R"(\[TTestObject\] \[Info\] from an object)", &object, llInfo},
        {R"(\[Info\] from nobody)", nullptr, llInfo},
        {nullptr, nullptr, llQuiet},
        {R"(\[Error\] from the library)", &Worker(), llError},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(lines[i].msg);
        if (expected[i].pattern)
            EXPECT_TRUE(std::regex_match(lines[i].msg, std::regex(time + main + expected[i].pattern)));
        else
            EXPECT_EQ(lines[i].msg, "plain banner\r\nsecond line");
        EXPECT_EQ(lines[i].sender, expected[i].sender);
        EXPECT_EQ(lines[i].level, expected[i].level);
        // The ID is that of the thread that wrote the line, not of the log thread that delivers
        // it.
        EXPECT_EQ(static_cast<uint32_t>(lines[i].threadID), CurrentThreadID());
    }
    EXPECT_TRUE(std::regex_match(lines[5].msg,
                                 std::regex(time + other + R"(\[TTestObject\] \[Info\] from another thread)")))
        << lines[5].msg;
    EXPECT_EQ(static_cast<uint32_t>(lines[5].threadID), otherID);
}

TEST_F(LogPipelineTest, LibraryPrefixesNameTheContext) {
    const AVClass plain = MakeClass("Fake");
    // This class name gets a shorter prefix: the item's name without an address, as in "[engine]
    // b".
    const AVClass host = MakeClass("HostObject");
    // Tells the library where in the object the parent pointer lies; on a 64-bit build it follows
    // two 8-byte pointers, at 16.
    const AVClass child = MakeClass("Child", offsetof(TFakeContext, parent));
    TFakeContext parent{&plain, "demuxer", nullptr};
    TFakeContext hostCtx{&host, "engine", nullptr};
    TFakeContext childCtx{&child, "decoder", &parent};
    TFakeContext orphan{&child, "orphan", nullptr};
    // A context whose class pointer is null. It is valid to pass, and the line gets no prefix.
    const AVClass* none = nullptr;

    AvLog(&parent, AV_LOG_INFO, "a\n");
    AvLog(&hostCtx, AV_LOG_INFO, "b\n");
    AvLog(&childCtx, AV_LOG_INFO, "c\n");
    AvLog(&orphan, AV_LOG_INFO, "d\n");
    AvLog(&none, AV_LOG_INFO, "e\n");
    // The parent's prefix comes before the context's own. A null parent is left out, so "orphan"
    // shows one prefix.
    EXPECT_THAT(Sink.Barrier(),
                ElementsAre("[demuxer @ " + Pointer(&parent) + "] a", "[engine] b",
                            "[demuxer @ " + Pointer(&parent) + "] [decoder @ " +
                                Pointer(&childCtx) + "] c",
                            "[orphan @ " + Pointer(&orphan) + "] d", "e"));
}

TEST_F(LogPipelineTest, ControlCharactersBecomeQuestionMarks) {
    // The tab is kept, while 07, 1B and 01 each become one question mark. The escape \x07 ends at
    // the "h"; a letter from a to f in its place would be read as part of the number.
    AvLog(nullptr, AV_LOG_INFO, "bell\x07here\ttab\x1b[0m\x01\n");
    EXPECT_THAT(Sink.Barrier(), ElementsAre("bell?here\ttab?[0m?"));
}

TEST_F(LogPipelineTest, LongLinesArriveWholeUpToTheLimit) {
    const std::string component(5000, 'c');
    const std::string library(7000, 'l');
    const std::string huge(20000, 'h');
    Worker().Log(nullptr, llInfo, component);
    // 3000 characters without a line feed, then the other 4000: the pending text has to grow
    // across calls to reach 7000.
    AvLog(nullptr, AV_LOG_INFO, "%s", library.substr(0, 3000).c_str());
    AvLog(nullptr, AV_LOG_INFO, "%s\n", library.substr(3000).c_str());
    // A line longer than the limit is cut; the rest of its message is lost, and the
    // thread's next line is not held back by it.
    AvLog(nullptr, AV_LOG_INFO, "%s", huge.c_str());
    AvLog(nullptr, AV_LOG_INFO, "next\n");
    // The rest of a message after a long line starts a long pending line of its own.
    AvLog(nullptr, AV_LOG_INFO, "short\n%s", library.c_str());
    AvLog(nullptr, AV_LOG_INFO, "!\n");
    EXPECT_THAT(Sink.Barrier(), ElementsAre(component, library, std::string(10239, 'h'),
                                            "next", "short", library + "!"));
}

TEST_F(LogPipelineTest, FullRingLosesTheOldestLinesWhileTheHandlerBlocks) {
    TEvent entered(true, false), release(true, false);
    std::atomic<bool> first{true};
    auto inner = Sink.Handler();
    Worker().SetOnLog([&](TObject* s, int t, TLogLevel l, const std::string& m) {
        // exchange lets just the first call block; the rest go straight to the sink.
        if (first.exchange(false)) {
            entered.SetEvent();
            release.WaitFor();
        }
        inner(s, t, l, m);
    });
    Worker().Log(nullptr, llInfo, "line 0");
    ASSERT_TRUE(entered.WaitFor(20000));
    for (int i = 1; i <= 300; ++i)
        Worker().Log(nullptr, llInfo, "line " + std::to_string(i));
    release.SetEvent();
    // Wait for the last line before the marker goes in: it would push out one more.
    ASSERT_TRUE(Sink.WaitForCount(1 + 255));
    std::vector<std::string> expected{"line 0"};
    for (int i = 46; i <= 300; ++i)
        expected.push_back("line " + std::to_string(i));
    EXPECT_EQ(Sink.Barrier(), expected);
    // The blocking handler refers to local variables, so it has to be replaced before they go out
    // of scope; TearDown would be too late.
    Worker().SetOnLog(Sink.Handler());
}

TEST_F(LogPipelineTest, LogFileHoldsTheDeliveredLines) {
    TempDir dir;
    const std::string path = dir.File("vexmo.log");
    Worker().SetLogWithThreadID(true);
    Worker().SetLogWithLevel(true);
    Worker().SetLogFile(path);
    Worker().SetLogToFile(true);
    TTestObject sender;
    Worker().Log(&sender, llInfo, "component line");
    AvLog(nullptr, AV_LOG_WARNING, "library line\n");
    Worker().Log("plain line");
    Sink.Barrier();
    // The file holds the same decorated texts the handler gets, each ended by CR LF. Lines()
    // includes Barrier's marker, so the marker must be in the file by the time the handler sees
    // it.
    auto fileText = [&] {
        std::string expected;
        for (const auto& l : Sink.Lines())
            expected += l.msg + "\r\n";
        return expected;
    };
    EXPECT_EQ(ReadFile(path), fileText());

    // Cleared while open: truncated, and later lines start the file again.
    Worker().ClearLogFile();
    EXPECT_EQ(ReadFile(path), "");
    // Restricts fileText to the lines written after the clearing.
    Sink.Clear();
    Worker().Log(&sender, llInfo, "after clearing");
    Sink.Barrier();
    EXPECT_EQ(ReadFile(path), fileText());
    // Guards against an empty sink and an empty file passing as equal.
    EXPECT_THAT(ReadFile(path), HasSubstr("after clearing"));

    // Closed (LogToFile off): clearing deletes the file; switching on again appends.
    Worker().SetLogToFile(false);
    Worker().ClearLogFile();
    EXPECT_FALSE(std::filesystem::exists(path));
    // Puts text in place of the deleted file, so that opening it again with truncation would be
    // noticed.
    dir.WriteFile("vexmo.log", "older content\r\n");
    Worker().SetLogToFile(true);
    Sink.Clear();
    Worker().Log(nullptr, llInfo, "appended");
    Sink.Barrier();
    EXPECT_EQ(ReadFile(path), "older content\r\n" + fileText());
    EXPECT_EQ(Sink.Lines().at(0).msg, ThreadTag(CurrentThreadID(), true) + "[Info] appended");
}

TEST_F(LogPipelineTest, FileWriteFailureSwitchesFileOutputOffAndStillDelivers) {
    std::vector<std::string> shown;
    std::mutex shownLock;
    // The handler may run on the log thread while the test reads the list, hence the lock on both
    // sides.
    SetInformationHandler([&](const std::string& text) {
        std::lock_guard<std::mutex> lock(shownLock);
        shown.push_back(text);
    });
    const std::string path = "/nonexistent-folder-of-vexmo/x.log";
    Worker().SetLogFile(path);
    Worker().SetLogToFile(true);
    Worker().Log(nullptr, llInfo, "first");
    Worker().Log(nullptr, llInfo, "second");
    EXPECT_THAT(Sink.Barrier(), ElementsAre("first", "second"));
    EXPECT_FALSE(Worker().LogToFile());
    std::lock_guard<std::mutex> lock(shownLock);
    // Two lines but one message: the first failure switches file output off, so the second line
    // never tries the file.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_THAT(shown[0], HasSubstr(path));
}

TEST_F(LogPipelineTest, SynchronousLinesAreDeliveredBeforeLogReturns) {
    Worker().SetSynchronous(true);
    // Looks at the sink without Barrier, which would wait and so hide a late delivery.
    auto countIs = [&](size_t n) { return Sink.Lines().size() == n; };
    Worker().Log(nullptr, llInfo, "component");
    EXPECT_TRUE(countIs(1));
    AvLog(nullptr, AV_LOG_INFO, "library\n");
    EXPECT_TRUE(countIs(2));
    std::thread([&] {
        Worker().Log(nullptr, llInfo, "from a worker");
        EXPECT_TRUE(countIs(3));
    }).join();
    const auto lines = Sink.Lines();
    ASSERT_EQ(lines.size(), 3u);
    // In synchronous mode the handler runs on the thread that logs: the main thread here, the
    // other thread for the third line.
    EXPECT_EQ(lines[0].handlerThread, CurrentThreadID());
    EXPECT_EQ(lines[2].handlerThread, static_cast<uint32_t>(lines[2].threadID));
    EXPECT_NE(lines[2].handlerThread, CurrentThreadID());
}

TEST_F(LogPipelineTest, EventsRunOnTheMainThreadWhenAsked) {
    Worker().SetTriggerEventInMainThread(true);
    // The writer can be joined before any event has run only because the mode is queued.
    // Synchronously it would wait for the main thread, which sits in join.
    std::thread([] {
        Worker().Log(nullptr, llInfo, "queued from a worker");
        AvLog(nullptr, AV_LOG_INFO, "library from a worker\n");
    }).join();
    EXPECT_THAT(Sink.Barrier(), ElementsAre("queued from a worker", "library from a worker"));
    for (const auto& l : Sink.Lines())
        EXPECT_EQ(l.handlerThread, CurrentThreadID());
}

// A worker logging synchronously waits for the main thread to run the event; the main
// thread meanwhile writes lines of its own and waits for the worker.  Neither may hang.
TEST_F(LogPipelineTest, SynchronousMainThreadDeliveryDoesNotDeadlock) {
    Worker().SetSynchronous(true);
    Worker().SetTriggerEventInMainThread(true);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            Worker().Log(nullptr, llInfo, "worker " + std::to_string(i));
            AvLog(nullptr, AV_LOG_INFO, "worker library %d\n", i);
        }
        done.store(true);
    });
    int mine = 0;
    // The worker's events run only while this thread processes messages, so it has to keep looping
    // until done is set; joining first would hang.
    while (!done.load()) {
        Worker().Log(nullptr, llInfo, "main " + std::to_string(mine++));
        // mine has already been raised, so the texts read "main 0" and "main library 1". The
        // changing number keeps library lines from being folded.
        AvLog(nullptr, AV_LOG_INFO, "main library %d\n", mine);
        ProcessPendingMessages();
    }
    worker.join();
    const auto lines = Sink.Lines();
    // The worker writes 20 * 2 lines and the main thread two per round, however many rounds there
    // were.
    EXPECT_EQ(lines.size(), 40u + 2u * mine);
    for (const auto& l : lines)
        EXPECT_EQ(l.handlerThread, CurrentThreadID());
}

// The callback goes in whenever the utility library is loaded and out before it goes.
TEST_F(LogPipelineTest, CallbackFollowsTheUtilityLibrary) {
    Sink.Barrier();
    // Lets go of the suite's only hold on avUtil, so the library really goes.
    FFLoader().Unload(avUtil);
    try {
        Worker().InstallAVLogCallback();
        FAIL() << "installed without the library";
    } catch (const EAssertionFailed& e) {
        EXPECT_THAT(e.what(), HasSubstr("Assertion failure"));
    }
    // Settings changed while the library is away reach it when it comes back.
    Worker().SetLogLevel(llWarning);
    // Takes the hold back for the tests that follow, besides reinstalling the callback.
    ASSERT_TRUE(FFLoader().Load(avUtil));
    EXPECT_EQ(av::util.av_log_get_level(), AV_LOG_WARNING);
    AvLog(nullptr, AV_LOG_WARNING, "after reload\n");
    EXPECT_THAT(Sink.Barrier(), ElementsAre("after reload"));
}

// Lines still queued when the process ends are written to the log file.  The writing
// half runs in a child process (this program again, with only that test enabled): its
// event handler holds the log thread on the first line until exit() has begun, so the
// other lines are still queued when the pipeline ends.
namespace {
// At namespace scope because atexit takes a plain function without captures, and because both
// flags must stay usable while the process is ending.
std::atomic<bool> HandlerEntered{false};
std::atomic<bool> ExitBegun{false};
} // namespace

TEST_F(LogPipelineTest, DISABLED_WriteLinesAndExit) {
    const char* path = std::getenv("VEXMO_EXIT_LOG");
    ASSERT_NE(path, nullptr);
    Worker().SetOnLog([](TObject*, int, TLogLevel, const std::string&) {
        // The first call finds false and goes on to wait; later ones find true and return at once.
        if (HandlerEntered.exchange(true))
            return;
        while (!ExitBegun.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    Worker().SetLogFile(path);
    Worker().SetLogToFile(true);
    // 100 lines fit in the ring, so none is pushed out while the log thread is held.
    for (int i = 0; i < 100; ++i)
        Worker().Log(nullptr, llInfo, "before exit " + std::to_string(i));
    // Leaving before the log thread is inside the handler would not guarantee that it is held on
    // the first line when exit begins.
    while (!HandlerEntered.load())
        std::this_thread::yield();
    // Exit handlers run in reverse order of registration, so this one releases the log thread
    // before the statics constructed earlier are destroyed.
    std::atexit([] { ExitBegun.store(true); });
    // Ends the process inside the test: TearDown and its Barrier don't run, so nothing but the end
    // of the pipeline can write the queued lines.
    std::exit(0);
}

TEST_F(LogPipelineTest, QueuedLinesReachTheFileAtExit) {
    TempDir dir;
    const std::string path = dir.File("exit.log");
    // Finds the running test program whatever the working directory or the name it was started by.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "VEXMO_EXIT_LOG='" + path + "' '" + self +
                                "' --gtest_also_run_disabled_tests "
                                "--gtest_filter=LogPipelineTest.DISABLED_WriteLinesAndExit "
                                ">/dev/null";
    // The child leaves with 0 through its own exit call; a failed assertion before that makes the
    // test program return a nonzero status.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += "before exit " + std::to_string(i) + "\r\n";
    EXPECT_EQ(ReadFile(path), expected);
}
