// Running engine tasks: the terminate notification of every way a run can end, stop,
// pause, resume and single step on a running stream copy, Stop(True) serving the main
// thread, stream copy results read back independently, several engines at once, and the
// run's waits for a live input or for packets due at native rate.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/CustomFFmpeg.h"
#include "engine/FFmpegDecode.h"
#include "runtime/MainThread.h"
#include "support/WaitUntil.h"
#include "support/EngineTaskSupport.h"
#include "support/FifoFeed.h"
#include "support/MediaReadBack.h"
#include "support/Watchdog.h"

using namespace vexmo;
using namespace vexmo::test;
using namespace std::chrono_literals;

namespace {

// The media of these tests; each clip's pictures carry their frame index.
TMediaSet& RunMedia() {
    static TMediaSet* media = [] {
        auto* set = new TMediaSet();
        set->Add("av.mp4");  // 25 frames, 1 s of audio
        TMediaSpec slow;
        slow.FrameCount = 75;  // 3 s: long enough to be stopped while -re holds it back
        set->Add("slow.mkv", slow);
        TMediaSpec sparse;
        sparse.FrameRate = {5, 1};
        sparse.FrameCount = 5;  // 1 s at five pictures a second
        sparse.Audio.clear();
        set->Add("sparse.mkv", sparse);
        for (int i = 0; i < 8; ++i) {
            TMediaSpec clip;
            clip.FrameCount = 10 + 3 * i;
            clip.Audio.clear();
            set->Add("clip" + std::to_string(i) + ".mkv", clip);
        }
        return set;
    }();
    return *media;
}

// What the terminate notification saw, read inside the handler.
struct TTermination {
    // Atomic because a run started with StartConvert(true) raises it on another thread while the
    // test polls it. The plain fields below need no lock as long as they are read after Count has
    // been seen above zero.
    std::atomic<int> Count{0};
    bool Finished = false;
    bool Fatal = false;
    std::string Message;
    std::thread::id Thread;
};

// The handler keeps a reference to ATerm, so ATerm has to exist whenever the engine can still
// notify. Call this before StartConvert; a run without its own thread notifies before that call
// returns.
void Observe(TCustomFFmpeg& AEngine, TTermination& ATerm) {
    AEngine.OnTerminate = [&ATerm](TObject* ASender) {
        auto* engine = static_cast<TCustomFFmpeg*>(ASender);
        ATerm.Finished = engine->Finished();
        ATerm.Fatal = engine->FatalException();
        ATerm.Message = engine->FatalMessage();
        ATerm.Thread = std::this_thread::get_id();
        // Raised last on purpose: a waiting test that sees the new count also sees the four fields
        // written before it. Moving this line up would let the test read half-filled results.
        ++ATerm.Count;
    };
}

class EngineRunTest : public TEngineTest {
protected:
    void SetUp() override {
        TEngineTest::SetUp();
        InitMainThread();
    }

public:
    // In and Out are public because the case tables call them from lambdas through an
    // EngineRunTest&. Protected members would be out of reach there, since the test body belongs
    // to a class derived from this one. In ends with a space, so options can be appended directly.
    std::string In(const std::string& AName) { return "-i " + Quoted(RunMedia().File(AName)) + " "; }
    std::string Out(const std::string& AName) { return Quoted(Dir.File(AName)); }

protected:
    // Lines of the -debug_ts packet trace so far; with AVideoOnly those of video packets.
    int TracedPackets(bool AVideoOnly = false) {
        // Each call scans the captured messages again from the beginning, so the result is a
        // running total and not the number since the last call. Callers take a value first and
        // compare a later one with it.
        int count = 0;
        for (const std::string& msg : Sink.Messages())
            if (msg.find("demuxer+rurorerev ->") != std::string::npos &&
                (!AVideoOnly || msg.find("type:video") != std::string::npos))
                ++count;
        return count;
    }

    // A fixture member outlives the engines, which are locals of the test body. An engine that
    // closes its output in its destructor therefore still finds the folder.
    TempDir Dir;
};

TEST_F(EngineRunTest, OneTerminateNotificationPerRunWithItsOutcome) {
    // The action says how a case is driven after parsing: on its own thread, on the caller's
    // thread, stopped half way, with its output folder removed, or not started at all.
    enum TAction { acRun, acRunStopped, acRemoveOutputFolder, acNeverStarted, acRunWithoutThread };
    struct TCase {
        const char* name;
        // A function instead of a string, because the paths come from the fixture that is passed
        // in when the case runs.
        std::function<std::string(EngineRunTest&)> options;
        TAction action;
        // parses is the expected success of ParseOptions; finished and fatal are compared with
        // what the engine reported inside the handler, not with its state afterwards.
        bool parses, finished, fatal;
        std::string message;  // part of FatalMessage
    } cases[] = {
        {"finished", [](EngineRunTest& t) { return t.In("av.mp4") + "-c copy -y " + t.Out("ok.mkv"); }, acRun, true,
         true, false, ""},
        {"finished on the caller's thread",
         [](EngineRunTest& t) { return t.In("av.mp4") + "-c copy -y " + t.Out("ok2.mkv"); }, acRunWithoutThread, true,
         true, false, ""},
        {"stopped", [](EngineRunTest& t) { return "-re " + t.In("slow.mkv") + "-c copy -y " + t.Out("stop.mkv"); },
         acRunStopped, true, false, false, ""},
        {"transcoded", [](EngineRunTest& t) { return t.In("av.mp4") + "-y " + t.Out("enc.mkv"); }, acRun, true,
         true, false, ""},
        {"decoder refused its options",
         [](EngineRunTest& t) { return "-skip_frame:v bogus " + t.In("av.mp4") + "-y " + t.Out("dec.mkv"); }, acRun,
         true, false, true, "Error while opening decoder for input stream #0:0"},
        {"failed input",
         [](EngineRunTest& t) {
             // -f rawvideo forces the demuxer, so the mp4 file is taken as bare 64x48 yuv420p
             // pictures of 64 * 48 * 3 / 2 = 4608 bytes. With -xerror the case expects the
             // resulting read error to end the run as fatal.
             return "-xerror -f rawvideo -s 64x48 -pix_fmt yuv420p " + t.In("av.mp4") + "-c copy -frames:v 1000 -y " +
                    t.Out("raw.mkv");
         },
         acRun, true, false, true, "av.mp4: Invalid data found when processing input"},
        {"failed output", [](EngineRunTest& t) { return t.In("av.mp4") + "-c copy -y " + t.Out("gone/out.mkv"); },
         acRemoveOutputFolder, true, false, true, "gone/out.mkv: No such file or directory"},
        {"never started", [](EngineRunTest& t) { return t.In("av.mp4") + "-c copy -y " + t.Out("never.mkv"); },
         acNeverStarted, true, false, false, ""},
        {"no output", [](EngineRunTest& t) { return t.In("av.mp4"); }, acRunWithoutThread, false, false, true,
         "At least one output file must be specified"},
    };
    // The folder has to exist while the options are parsed and is removed just before the start of
    // the "failed output" case. That way the error comes from the run and not from ParseOptions.
    std::filesystem::create_directory(Dir.File("gone"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the inner block so that it outlives the engine. The checks after the
        // block then also cover whatever the destructor might notify.
        TTermination term;
        {
            TCustomFFmpeg engine;
            Observe(engine, term);
            EXPECT_EQ(engine.ParseOptions(c.options(*this)) == 0, c.parses) << engine.LastErrMsg();
            switch (c.action) {
            case acRun: engine.StartConvert(true); break;
            // The "no output" case comes here although its parsing failed: starting such an engine
            // still has to give one notification, with the parse error as the fatal message.
            case acRunWithoutThread:
                engine.StartConvert(false);
                EXPECT_EQ(term.Count, 1) << "notified before StartConvert returns";
                EXPECT_EQ(term.Thread, std::this_thread::get_id());
                break;
            case acRunStopped:
                engine.StartConvert(true);
                // Stop has to hit a run that is really under way, so the test first waits for
                // Converting. The 300 ms that follow are a tenth of the 3 s clip, which -re holds
                // to its native rate, so the end is still far off.
                ASSERT_TRUE(WaitUntil([&] { return engine.Converting(); }));
                std::this_thread::sleep_for(300ms);
                engine.Stop(true);
                EXPECT_FALSE(engine.Converting());
                break;
            case acRemoveOutputFolder:
                std::filesystem::remove_all(Dir.File("gone"));
                engine.StartConvert(true);
                break;
            // Nothing was started here, yet StopOrTerminate still has to deliver the one
            // notification, with neither Finished nor Fatal set. Plain Stop does not do this, as
            // ControlBeforeTheStartChangesNothing shows.
            case acNeverStarted: engine.StopOrTerminate(true); break;
            }
            ASSERT_TRUE(WaitUntil([&] { return term.Count > 0; }));
            // The count rises inside the handler, so the wait above can end before the run's
            // thread has left it. Stop(true) comes first so that the restart below meets a run
            // that is over.
            engine.Stop(true);
            // A terminated instance never runs or notifies again.
            engine.StartConvert(true);
            engine.StopOrTerminate(true);
            EXPECT_TRUE(engine.Terminated());
            EXPECT_FALSE(engine.Converting());
        }
        // Checked after the engine is gone: the second start, the second StopOrTerminate and the
        // destructor must not have added to the count.
        EXPECT_EQ(term.Count, 1);
        EXPECT_EQ(term.Finished, c.finished);
        EXPECT_EQ(term.Fatal, c.fatal);
        if (c.fatal)
            EXPECT_NE(term.Message.find(c.message), std::string::npos) << term.Message;
        else
            EXPECT_EQ(term.Message, "");
    }
}

TEST_F(EngineRunTest, ARunRefusedAtItsStartLeavesTheOutputAlone) {
    // A decoder that cannot be opened ends the run before any output is created or
    // emptied.
    const std::string existing = Dir.WriteFile("existing.mkv", "keep me");
    // One path does not exist yet and the other holds text. -y would allow overwriting, so the
    // text survives only if the run ends before the output is opened.
    for (const std::string& out : {Dir.File("fresh.mkv"), existing}) {
        TCustomFFmpeg engine;
        ASSERT_EQ(engine.ParseOptions("-skip_frame:v bogus " + In("av.mp4") + "-y " + Quoted(out)), 0)
            << engine.LastErrMsg();
        engine.StartConvert(false);
        EXPECT_TRUE(engine.FatalException());
        // rfind with position 0 can match only at the very start, so this asks whether the message
        // begins with the text. The rest of the message is left open.
        EXPECT_EQ(engine.FatalMessage().rfind("Error while opening decoder for input stream #0:0 ", 0), 0u)
            << engine.FatalMessage();
    }
    EXPECT_FALSE(std::filesystem::exists(Dir.File("fresh.mkv")));
    EXPECT_EQ(ReadFile(existing), "keep me");
}

// The names in a folder, sorted: a new file left beside a target shows here.
std::vector<std::string> FolderNames(const std::string& AFolder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(AFolder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An existing output is replaced only by a run that wrote its trailer; a run that fails
// leaves the old file as it was, with nothing left beside it.  Links keep pointing at the
// replaced file and the file keeps its permissions.
TEST_F(EngineRunTest, AnExistingOutputIsReplacedOnlyByACompleteRun) {
    const struct {
        const char* name;
        const char* options;
        bool link;      // the output is a link to the existing file
        bool replaced;  // the run completes
        std::string file = "old.out";
    } cases[] = {
        {"complete", "-c copy -f matroska", false, true},
        {"complete through a link", "-c copy -f matroska", true, true},
        {"header refused", "-c:v mpeg4 -an -f webm", false, false},
        {"header refused through a link", "-c:v mpeg4 -an -f webm", true, false},
        {"complete under a name as long as the file system takes", "-c copy -f matroska", false, true,
         std::string(251, 'n') + ".out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string old = dir.WriteFile(c.file, "keep me");
        std::filesystem::permissions(old, std::filesystem::perms(0640));
        std::string out = old;
        if (c.link) {
            out = dir.File("link.out");
            std::filesystem::create_symlink(old, out);
        }
        TCustomFFmpeg engine;
        ASSERT_EQ(engine.ParseOptions(In("av.mp4") + c.options + " -y " + Quoted(out)), 0) << engine.LastErrMsg();
        engine.StartConvert(false);
        EXPECT_EQ(engine.FatalException(), !c.replaced) << engine.FatalMessage();
        EXPECT_EQ(ReadFile(old) != "keep me", c.replaced);
        if (c.replaced) {
            EXPECT_EQ(ReadBack(old).FrameIndices, IndexRange(0, 25));
        }
        EXPECT_EQ(std::filesystem::status(old).permissions(), std::filesystem::perms(0640));
        EXPECT_EQ(std::filesystem::is_symlink(out), c.link);
        const std::vector<std::string> names =
            c.link ? std::vector<std::string>{"link.out", c.file} : std::vector<std::string>{c.file};
        EXPECT_EQ(FolderNames(dir.Path().string()), names);
    }
}

// A run that fails after its first output began (the second output's encoder refuses
// the picture size when its first picture, the tenth, comes) closes the first output
// with its trailer: what was written stays readable.  A file that got only its header
// is removed, and an existing file is replaced only by a complete run.
TEST_F(EngineRunTest, ARunThatFailsLaterClosesTheOutputsItBegan) {
    const std::string failing = " -an -vf select=gte(n\\,10) -c:v h263 -s 100x100 ";
    const struct {
        const char* name;
        const char* first;  // the first output's options
        bool existed;       // the first output existed before the run
        bool kept;          // the first output holds the pictures written before the failure
    } cases[] = {
        {"pictures written", "-an -c:v mpeg4", false, true},
        // The encoder holds its first pictures back for its look-ahead.
        {"only the header written", "-an -c:v libx264", false, false},
        {"an existing file", "-an -c:v mpeg4", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string first = dir.File("first.mkv");
        if (c.existed) dir.WriteFile("first.mkv", "keep me");
        TCustomFFmpeg engine;
        ASSERT_EQ(engine.ParseOptions(In("av.mp4") + c.first + " -y " + Quoted(first) + failing + "-y " +
                                      Quoted(dir.File("second.mkv"))),
                  0)
            << engine.LastErrMsg();
        engine.StartConvert(false);
        EXPECT_TRUE(engine.FatalException());
        EXPECT_NE(engine.FatalMessage().find("Error while opening encoder for output stream #1:0"), std::string::npos)
            << engine.FatalMessage();
        if (c.kept) {
            const TReadBack back = ReadBack(first);
            ASSERT_TRUE(back.Opened) << back.Error;
            ASSERT_FALSE(back.FrameIndices.empty());
            EXPECT_EQ(back.FrameIndices, IndexRange(0, static_cast<int>(back.FrameIndices.size())));
            EXPECT_EQ(FolderNames(dir.Path().string()), std::vector<std::string>{"first.mkv"});
        } else if (c.existed) {
            EXPECT_EQ(ReadFile(first), "keep me");
            EXPECT_EQ(FolderNames(dir.Path().string()), std::vector<std::string>{"first.mkv"});
        } else {
            EXPECT_TRUE(FolderNames(dir.Path().string()).empty());
        }
    }
}

// A new output is created exclusively: a file that appeared under its name after the
// task was configured without -y is refused and kept; pipes and devices are written
// where they are.
TEST_F(EngineRunTest, ANewOutputIsCreatedExclusively) {
    const std::string out = Dir.File("race.mkv");
    TCustomFFmpeg engine;
    ASSERT_EQ(engine.ParseOptions(In("av.mp4") + "-c copy " + Quoted(out)), 0) << engine.LastErrMsg();
    Dir.WriteFile("race.mkv", "the other run's");
    engine.StartConvert(false);
    EXPECT_TRUE(engine.FatalException());
    EXPECT_NE(engine.FatalMessage().find("File '" + out + "' already exists."), std::string::npos)
        << engine.FatalMessage();
    EXPECT_EQ(ReadFile(out), "the other run's");

    TCustomFFmpeg device;
    ASSERT_EQ(device.ParseOptions(In("av.mp4") + "-c copy -f matroska -y /dev/null"), 0) << device.LastErrMsg();
    device.StartConvert(false);
    EXPECT_FALSE(device.FatalException()) << device.FatalMessage();
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// A FIFO output: the run waits for its reader, however the two come together, and a stop
// ends a wait for a reader that does not come (the kernel's open of a FIFO without a
// reader would hold the run, and its stop, for ever).
TEST_F(EngineRunTest, AFifoOutputWaitsForItsReaderAndAStopEndsTheWait) {
    const std::string fifo = Dir.File("out.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string options = In("av.mp4") + "-c copy -f matroska -y " + Quoted(fifo);
    TWatchdog watchdog;
    {
        TCustomFFmpeg engine;
        ASSERT_EQ(engine.ParseOptions(options), 0) << engine.LastErrMsg();
        watchdog.Arm("the stop of a run waiting for the reader of its FIFO", 60s);
        engine.StartConvert(true);
        // Time for the run to reach its wait; a stop before it must end the run as well.
        std::this_thread::sleep_for(300ms);
        engine.Stop(true);
        watchdog.Disarm();
        EXPECT_FALSE(engine.Finished());
        EXPECT_FALSE(engine.Converting());
    }
    for (const bool readerFirst : {true, false}) {
        SCOPED_TRACE(readerFirst ? "the reader opens first" : "the run opens first");
        watchdog.Arm(readerFirst ? "a FIFO output whose reader came first" : "a FIFO output whose reader came later", 60s);
        TCustomFFmpeg engine;
        TTermination term;
        Observe(engine, term);
        ASSERT_EQ(engine.ParseOptions(options), 0) << engine.LastErrMsg();
        std::string received;
        std::thread reader;
        if (readerFirst) reader = std::thread([&] { received = ReadFile(fifo); });
        engine.StartConvert(true);
        if (!readerFirst) reader = std::thread([&] { received = ReadFile(fifo); });
        reader.join();
        ASSERT_TRUE(WaitUntil([&] { return term.Count > 0; }));
        engine.Stop(true);
        watchdog.Disarm();
        EXPECT_TRUE(term.Finished) << term.Message;
        const std::string copy = Dir.WriteFile("received.mkv", received);
        EXPECT_EQ(ReadBack(copy).FrameIndices, IndexRange(0, 25));
    }
}

// An input that stops giving data for the read timeout fails the task, with the input
// and the timeout named; what came before is written.
TEST_F(EngineRunTest, AnInputThatStopsGivingDataFailsTheTaskAfterTheReadTimeout) {
    const std::string ts = Dir.File("part.ts");
    {
        TCustomFFmpeg convert;
        ASSERT_EQ(convert.ParseOptions(In("slow.mkv") + "-an -c:v mpeg4 -f mpegts " + Quoted(ts)), 0) << convert.LastErrMsg();
        convert.StartConvert(false);
        ASSERT_FALSE(convert.FatalException()) << convert.FatalMessage();
    }
    const std::string bytes = ReadFile(ts);
    const std::string fifo = Dir.File("stalled");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The writer gives half of the stream, then holds the pipe open until the task ended.
    std::promise<void> ended;
    std::thread writer([&, done = ended.get_future()]() mutable {
        std::FILE* pipe = std::fopen(fifo.c_str(), "wb");
        if (!pipe) return;
        std::fwrite(bytes.data(), 1, bytes.size() / 2, pipe);
        std::fflush(pipe);
        done.wait();
        std::fclose(pipe);
    });
    Sink.Barrier();
    Sink.Clear();
    TCustomFFmpeg engine;
    engine.FReadTimeout = 300;
    const int parsed = engine.ParseOptions("-f mpegts -i " + Quoted(fifo) + " -map 0:v -c:v mpeg4 -y " + Out("out.mkv"));
    if (parsed == 0) engine.StartConvert(false);
    ended.set_value();
    writer.join();
    ASSERT_EQ(parsed, 0) << engine.LastErrMsg();
    EXPECT_TRUE(engine.FatalException());
    EXPECT_EQ(engine.FatalMessage(), fifo + ": no data for 300 ms, reading timed out");
    // The time-out is the one error reported.
    Sink.Barrier();
    std::vector<std::string> errors;
    for (const TLoggedLine& line : Sink.Lines())
        if (line.level != llQuiet && line.level <= llError) errors.push_back(line.msg);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_NE(errors[0].find(fifo + ": no data for 300 ms, reading timed out"), std::string::npos) << errors[0];
    EXPECT_GT(ReadBack(Dir.File("out.mkv")).VideoPackets, 0);
}

TEST_F(EngineRunTest, ControlBeforeTheStartChangesNothing) {
    TCustomFFmpeg engine;
    ASSERT_EQ(engine.ParseOptions(In("av.mp4") + "-c copy -y " + Out("out.mkv")), 0) << engine.LastErrMsg();
    // All three calls come after parsing but before a start, when there is no run to hold. None of
    // them may leave a flag behind that would affect a later start.
    engine.Pause();
    engine.Step();
    engine.Resume();
    EXPECT_FALSE(engine.Paused());
    EXPECT_FALSE(engine.Stepping());
    engine.Stop(true);  // returns at once: nothing runs
    EXPECT_FALSE(engine.Converting());
    // Stop on an idle engine must not use it up: Terminated stays false, unlike after
    // StopOrTerminate.
    EXPECT_FALSE(engine.Terminated());
}

TEST_F(EngineRunTest, PauseResumeStepAndStopOnARunningCopy) {
    TCustomFFmpeg engine;
    TTermination term;
    Observe(engine, term);
    const std::string out = Dir.File("control.mkv");
    ASSERT_EQ(engine.ParseOptions("-debug_ts -re " + In("slow.mkv") + "-c copy -y " + Quoted(out)), 0)
        << engine.LastErrMsg();
    engine.StartConvert(true);
    // Three traced video packets show that the copy loop is running. At 25 pictures a second under
    // -re that takes about a tenth of a second, which leaves most of the 75 pictures for the steps
    // below.
    ASSERT_TRUE(WaitUntil([&] { return TracedPackets(true) >= 3; }));

    // Resume or Step while running normally: nothing changes.
    engine.Resume();
    EXPECT_FALSE(engine.Paused());

    engine.Pause();
    EXPECT_TRUE(engine.Paused());
    std::this_thread::sleep_for(100ms);  // the step in progress completes
    const int paused = TracedPackets();
    std::this_thread::sleep_for(400ms);  // -re would have read about ten packets
    EXPECT_EQ(TracedPackets(), paused) << "a paused run reads nothing";

    // A step from the pause copies exactly one more video packet, then holds again.
    const int videoBefore = TracedPackets(true);
    engine.Step();
    EXPECT_TRUE(engine.Stepping());
    // The first wait proves that the step does something. The 400 ms after it give a wrongly
    // resumed run time for about ten more packets, so the exact comparison below would notice it.
    ASSERT_TRUE(WaitUntil([&] { return TracedPackets(true) > videoBefore; }));
    std::this_thread::sleep_for(400ms);
    // Counts video only, because the clip has sound too and audio packets may pass on the way to
    // the next picture.
    EXPECT_EQ(TracedPackets(true), videoBefore + 1);

    engine.Resume();
    EXPECT_FALSE(engine.Stepping());
    const int resumed = TracedPackets();
    // Any packet counts here, audio or video. More than three new ones cannot come from a single
    // step's video packet, so the run is flowing again.
    ASSERT_TRUE(WaitUntil([&] { return TracedPackets() > resumed + 3; }));
    // The hold before the step lasted at least 100 + 400 ms, and the one after it nearly 400 ms
    // more. A limit of 400000 microseconds therefore leaves room for how the step itself is
    // counted.
    EXPECT_GT(engine.TotalPauseTime(), 400000);

    // A stop during a pause ends the run; the output is closed properly.
    engine.Pause();
    engine.Stop(true);
    // There is no waiting here: Stop(true) may return only after the notification has been
    // delivered, even when the run was paused.
    EXPECT_EQ(term.Count, 1);
    EXPECT_FALSE(term.Finished);
    EXPECT_FALSE(term.Fatal);
    const TReadBack back = ReadBack(out);
    ASSERT_TRUE(back.Opened) << back.Error;
    EXPECT_GT(back.VideoPackets, 3);
    EXPECT_LT(back.VideoPackets, 75);
    // The indices must run from 0 without a gap or a repeat, so neither the pause nor the step may
    // lose a packet or copy one twice.
    EXPECT_EQ(back.FrameIndices, IndexRange(0, back.VideoPackets));
}

TEST_F(EngineRunTest, StopTrueServesTheMainThreadWhileTheRunWaitsForIt) {
    TCustomFFmpeg engine;
    std::atomic<bool> handled{false};
    std::thread::id handlerThread;
    // The terminate handler hands work to the main thread and waits for it: the main
    // thread, blocked in Stop(True), must run it.
    engine.OnTerminate = [&](TObject*) {
        // RunInMainThread returns after the work is done, so the run's thread stands still here
        // until the main thread serves it. If Stop(true) merely waited for the thread, both would
        // wait for each other for ever.
        RunInMainThread([&] {
            handlerThread = std::this_thread::get_id();
            handled = true;
        });
    };
    ASSERT_EQ(engine.ParseOptions("-re " + In("slow.mkv") + "-c copy -y " + Out("main.mkv")), 0)
        << engine.LastErrMsg();
    engine.StartConvert(true);
    std::this_thread::sleep_for(200ms);
    engine.Stop(true);
    // Read straight after Stop(true): the work handed over must be finished by the time that call
    // returns, and the next line checks that it ran on the thread that called Stop.
    EXPECT_TRUE(handled);
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_FALSE(engine.Finished());
}

TEST_F(EngineRunTest, DestroyingARunningEngineNotifiesFirstThenStopsTheRun) {
    TTermination term;
    std::atomic<int> destroyed{0};
    bool convertingAtDestroy = false;
    // Starts at -1 so that the 0 expected below can come only from the destroy handler having read
    // the count, and not from a handler that was never called.
    int terminationsAtDestroy = -1;
    const std::string out = Dir.File("destroyed.mkv");
    {
        TCustomFFmpeg engine;
        Observe(engine, term);
        engine.OnDestroy = [&](TObject* ASender) {
            convertingAtDestroy = static_cast<TCustomFFmpeg*>(ASender)->Converting();
            terminationsAtDestroy = term.Count;
            ++destroyed;
        };
        ASSERT_EQ(engine.ParseOptions("-re " + In("slow.mkv") + "-c copy -y " + Quoted(out)), 0)
            << engine.LastErrMsg();
        engine.StartConvert(true);
        // The block ends with no call to Stop, about 200 ms into a 3 s copy, so the destructor
        // meets a running engine and has to end the run itself.
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(destroyed, 1);
    // Together the next three checks fix the order: the destroy handler sees a run still
    // converting and no terminate notification, and the single terminate notification comes after
    // it.
    EXPECT_TRUE(convertingAtDestroy);
    EXPECT_EQ(terminationsAtDestroy, 0);
    EXPECT_EQ(term.Count, 1);
    EXPECT_FALSE(term.Finished);
    const TReadBack back = ReadBack(out);
    ASSERT_TRUE(back.Opened) << back.Error;
    EXPECT_EQ(back.FrameIndices, IndexRange(0, back.VideoPackets));
}

TEST_F(EngineRunTest, NativeRateReadingCanBeSwitchedOffWhileRunning) {
    TCustomFFmpeg engine;
    TTermination term;
    Observe(engine, term);
    ASSERT_EQ(engine.ParseOptions("-re " + In("slow.mkv") + "-c copy -y " + Out("fast.mkv")), 0)
        << engine.LastErrMsg();
    const auto start = std::chrono::steady_clock::now();
    engine.StartConvert(true);
    std::this_thread::sleep_for(200ms);
    // Switching on what -re already switched on must do no harm, and the last call must win. After
    // it the rest of the clip is read as fast as it can be.
    engine.SetRateEmuOnTheFly(1);
    engine.SetRateEmuOnTheFly(0);
    ASSERT_TRUE(WaitUntil([&] { return term.Count > 0; }));
    // The 3 s clip would take 3 s at its native rate.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(term.Finished) << term.Message;
    const TReadBack back = ReadBack(Dir.File("fast.mkv"));
    // All 75 pictures in order: dropping the pacing in the middle of a run must not skip any
    // input.
    EXPECT_EQ(back.FrameIndices, IndexRange(0, 75));
}

// A run waits for a live input (a FIFO read alongside a file, so read without blocking)
// until its demuxing thread queues a packet or ends, and for a packet due at native rate
// until that time: each wait ends at such an event, never by polling, so a source that
// gives nothing for a while does not spin the run, and a stop ends the wait.  Every
// packet arrives, in order.
TEST_F(EngineRunTest, TheRunWaitsForALiveInputUntilItsNextPacketOrAStop) {
    std::string stream;
    {
        TCustomFFmpeg convert;
        ASSERT_EQ(convert.ParseOptions(In("clip0.mkv") + "-c:v mpeg4 -f mpegts " + Out("live.ts")), 0)
            << convert.LastErrMsg();
        convert.StartConvert(false);
        ASSERT_TRUE(convert.Finished()) << convert.FatalMessage();
        stream = ReadFile(Dir.File("live.ts"));
    }
    const TReadBack file = ReadBack(RunMedia().File("clip1.mkv"));
    ASSERT_TRUE(file.Opened) << file.Error;
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped while the source holds" : "the source goes on");
        const std::string fifo = Dir.File(stopped ? "held" : "resumed");
        const std::string out = Dir.File(stopped ? "held.mkv" : "resumed.mkv");
        TFifoFeed feed(fifo, stream, stream.size() / 2);
        Sink.Barrier();
        Sink.Clear();
        TCustomFFmpeg engine;
        TTermination term;
        Observe(engine, term);
        // The stream's parameters are found in its first half.
        ASSERT_EQ(engine.ParseOptions("-nostats -probesize 32 -analyzeduration 0 -f mpegts -i " + Quoted(fifo) + " " +
                                      In("clip1.mkv") +
                                      "-map 0:v -map 1:v -c copy -y " + Quoted(out)),
                  0)
            << engine.LastErrMsg();
        engine.StartConvert(true);
        ASSERT_TRUE(WaitUntil([&] { return feed.Held(); }));
        // The source gives nothing for a while; a polling run would look about a hundred
        // times meanwhile.
        std::this_thread::sleep_for(1s);
        if (stopped)
            engine.Stop(true);
        else
            feed.Release();
        ASSERT_TRUE(WaitUntil([&] { return term.Count > 0; }));
        EXPECT_EQ(term.Finished, !stopped) << term.Message;
        // A stop that ends the blocked read is no error of the input.
        Sink.Barrier();
        for (const TLoggedLine& line : Sink.Lines()) {
            if (stopped && line.level != llQuiet) {
                EXPECT_GT(line.level, llError) << line.msg;
            }
        }
        // At most one wait per packet queued and per end of an input, and one for a
        // wake-up left from before.
        EXPECT_LE(engine.FInputWaits.load(), 10 + file.VideoPackets + 3);
        const TReadBack back = ReadBack(out);
        ASSERT_TRUE(back.Opened) << back.Error;
        if (stopped) {
            ASSERT_FALSE(back.FrameIndices.empty());
            EXPECT_LT(back.FrameIndices.size(), 10u);
            EXPECT_EQ(back.FrameIndices, IndexRange(0, static_cast<int>(back.FrameIndices.size())));
        } else {
            EXPECT_EQ(back.VideoPackets, 10 + file.VideoPackets);
            EXPECT_EQ(back.FrameIndices, IndexRange(0, 10));
        }
    }
}

TEST_F(EngineRunTest, NativeRateReadingWaitsUntilEachPacketIsDue) {
    TCustomFFmpeg engine;
    ASSERT_EQ(engine.ParseOptions("-nostats -re " + In("sparse.mkv") + "-c copy -y " + Out("sparse.mkv")), 0)
        << engine.LastErrMsg();
    engine.StartConvert(false);
    EXPECT_TRUE(engine.Finished()) << engine.FatalMessage();
    // A wait per packet and one for the end, against a hundred looks of a polling run over
    // the clip's second.
    EXPECT_LE(engine.FInputWaits.load(), 2 * 5 + 2);
    EXPECT_GT(engine.FInputWaits.load(), 0);  // -re held the packets back
    EXPECT_EQ(ReadBack(Dir.File("sparse.mkv")).FrameIndices, IndexRange(0, 5));
}

TEST_F(EngineRunTest, FilterCommandsWithoutConfiguredGraphsReachNothing) {
    TCustomFFmpeg engine;
    ASSERT_EQ(engine.ParseOptions(In("av.mp4") + "-c copy -y " + Out("cmd.mkv")), 0) << engine.LastErrMsg();
    // The engine is only parsed, and a stream copy sets up no filter graph. Both calls then count
    // as successful with nobody to receive the command, and they must leave no error text.
    EXPECT_TRUE(engine.SendFilterCommand("all", "volume", "0.5", 0));
    EXPECT_TRUE(engine.QueueFilterCommand("all", "volume", "", 0, 1.5));
    EXPECT_EQ(engine.LastErrMsg(), "");
}

TEST_F(EngineRunTest, StreamCopyKeepsEveryPacket) {
    // The source goes through the same reader as the copies, so the audio comparison below sets
    // like against like and needs no fixed number of samples.
    const TReadBack source = ReadBack(RunMedia().File("av.mp4"));
    ASSERT_TRUE(source.Opened) << source.Error;
    struct TCase {
        std::string options, output;
        // Frame numbers follow from 25 pictures a second: -t 0.48 keeps the pictures that start
        // before 480 ms. Number 11 starts at 440 ms and stays, number 12 starts at 480 ms and
        // goes, which leaves 12.
        int firstFrame, frames;
        double audioShare;  // of the source's samples
    } cases[] = {
        {"-c copy", "copy.mkv", 0, 25, 1.0},
        {"-c copy -map 0:v", "video.mkv", 0, 25, 0.0},
        {"-c copy -t 0.48", "t.mkv", 0, 12, 0.48},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        TCustomFFmpeg engine;
        const std::string out = Dir.File(c.output);
        ASSERT_EQ(engine.ParseOptions(In("av.mp4") + c.options + " -y " + Quoted(out)), 0) << engine.LastErrMsg();
        engine.StartConvert(false);
        EXPECT_TRUE(engine.Finished()) << engine.FatalMessage();
        const TReadBack back = ReadBack(out);
        ASSERT_TRUE(back.Opened) << back.Error;
        EXPECT_EQ(back.FrameIndices, IndexRange(c.firstFrame, c.frames));
        // A copy can cut sound only between packets, so the sample count may miss the exact share
        // by up to 2048. For the case without sound this demands a count close to zero.
        EXPECT_NEAR(static_cast<double>(back.AudioSamples), c.audioShare * source.AudioSamples, 2048.0);
    }
}

TEST_F(EngineRunTest, SeveralEnginesCopyAtOnce) {
    constexpr int Count = 8;
    std::vector<std::unique_ptr<TCustomFFmpeg>> engines;
    // Created at its full size, because the atomic member makes the elements impossible to copy or
    // move. The handlers also keep references to them, so the vector must not be reallocated.
    std::vector<TTermination> terms(Count);
    for (int i = 0; i < Count; ++i) {
        engines.push_back(std::make_unique<TCustomFFmpeg>());
        Observe(*engines[i], terms[i]);
        const std::string name = "clip" + std::to_string(i) + ".mkv";
        ASSERT_EQ(engines[i]->ParseOptions(In(name) + "-c copy -y " + Out("out" + std::to_string(i) + ".mkv")), 0)
            << engines[i]->LastErrMsg();
    }
    // Starting is a loop of its own, after all engines have been parsed, so that the runs overlap
    // as much as possible.
    for (auto& engine : engines) engine->StartConvert(true);
    for (int i = 0; i < Count; ++i) ASSERT_TRUE(WaitUntil([&] { return terms[i].Count > 0; }));
    // Destroys the engines before the counts are checked, so a second notification from a
    // destructor would show up as a count of 2.
    engines.clear();
    for (int i = 0; i < Count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(terms[i].Count, 1);
        EXPECT_FALSE(terms[i].Fatal) << terms[i].Message;
        const TReadBack back = ReadBack(Dir.File("out" + std::to_string(i) + ".mkv"));
        ASSERT_TRUE(back.Opened) << back.Error;
        // The length tells the outputs apart: engine 0 must give 10 pictures and engine 7 must
        // give 31. Packets that strayed from one engine to another would break the sequence.
        EXPECT_EQ(back.FrameIndices, IndexRange(0, 10 + 3 * i));
    }
}

} // namespace
