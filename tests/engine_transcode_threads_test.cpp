// Several transcoding engines running at once in one process, each on its own
// conversion thread with its demuxing and muxing threads: every output is exact.  The
// encoders of one output on threads of their own write the same file as on one core.  A
// decoder's threads follow the usable cores.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "runtime/MainThread.h"
#include "support/EngineTaskSupport.h"
#include "support/MediaReadBack.h"
#include "threads/ThreadLayer.h"

using namespace vexmo;
using namespace vexmo::test;
using namespace std::chrono_literals;

namespace {

// Registers the test thread as the main thread and owns the directory for the outputs. Each engine
// is given its callback and options first, all are then started, and this same thread pumps
// messages until every OnTerminate has reported; only then are files read back.
class EngineTranscodeThreadsTest : public TEngineTest {
  protected:
    void SetUp() override {
        TEngineTest::SetUp();
        InitMainThread();
    }
    TempDir Dir;
};

TEST_F(EngineTranscodeThreadsTest, FourEnginesAtOnceEachWriteTheirWholeOutput) {
    TMediaSet media;
    struct TTask {
        std::string input, options, output;
        std::vector<int> indices;
        std::unique_ptr<TCustomFFmpeg> engine;
        // Set in the callback and polled by the test thread, hence atomic. Atomics make TTask
        // immovable, so the vector holds it by unique_ptr.
        std::atomic<int> terminated{0};
        std::atomic<bool> finished{false};
    };
    std::vector<std::unique_ptr<TTask>> tasks;
    const char* options[] = {"-c:v mpeg4 -c:a aac", "-c:v mpeg4 -r 10 -c:a libvorbis",
                             "-c:v mpeg4 -vf scale=32:24 -an", "-c:v libx264 -frames:v 5 -c:a aac"};
    const char* outputs[] = {"a.mp4", "b.mkv", "c.mkv", "d.mp4"};
    // 8 pictures at 25 a second; at 10 a second the pictures of their output times.
    const std::vector<int> indices[] = {
        IndexRange(0, 8), {0, 1, 2, 4, 7}, IndexRange(0, 8), IndexRange(0, 5)};
    for (int i = 0; i < 4; ++i) {
        TMediaSpec spec;
        spec.VideoCodec = "mpeg4";
        spec.Audio[0].Codec = "libvorbis";
        spec.FrameCount = 8;
        const std::string name = "in" + std::to_string(i) + ".mkv";
        media.Add(name, spec);
        auto task = std::make_unique<TTask>();
        task->input = media.File(name);
        task->options = options[i];
        task->output = Dir.File(outputs[i]);
        task->indices = indices[i];
        task->engine = std::make_unique<TCustomFFmpeg>();
        TTask* t = task.get();
        // Captures the raw pointer because task is moved into the vector below, while the object
        // keeps its address. finished is stored before terminated is raised, so a waiter that sees
        // the count also sees the final result.
        t->engine->OnTerminate = [t](TObject* ASender) {
            t->finished = static_cast<TCustomFFmpeg*>(ASender)->Finished();
            ++t->terminated;
        };
        ASSERT_EQ(t->engine->ParseOptions("-i " + Quoted(t->input) + " " + t->options + " -y " +
                                          Quoted(t->output)),
                  0)
            << t->engine->LastErrMsg();
        tasks.push_back(std::move(task));
    }
    for (auto& t : tasks)
        t->engine->StartConvert(true);
    // One deadline shared by all four engines, not 120 seconds for each.
    const auto end = std::chrono::steady_clock::now() + 120s;
    for (auto& t : tasks) {
        while (t->terminated == 0 && std::chrono::steady_clock::now() < end) {
            ProcessPendingMessages();
            std::this_thread::sleep_for(5ms);
        }
        // A timeout leaves the count at 0 and fails here, as would a second termination call.
        ASSERT_EQ(t->terminated, 1) << t->output;
        t->engine->Stop(true);
    }
    for (auto& t : tasks) {
        SCOPED_TRACE(t->output);
        EXPECT_TRUE(t->finished);
        // The engine is destroyed before its output is opened for reading.
        t->engine.reset();
        EXPECT_EQ(ReadBack(t->output).FrameIndices, t->indices);
    }
}

// The bytes of AOutput after a conversion with AOptions, run on the calling thread.
std::string ConvertedBytes(const std::string& AOptions, const std::string& AOutput) {
    TCustomFFmpeg engine;
    EXPECT_EQ(engine.ParseOptions(AOptions + " -y " + Quoted(AOutput)), 0) << engine.LastErrMsg();
    engine.StartConvert(false);
    EXPECT_TRUE(engine.Finished()) << engine.LastErrMsg();
    std::ifstream file(AOutput, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The offset of the first byte where A and B differ (their shorter length when one is the
// other's start); npos when they are equal.
size_t FirstDifference(const std::string& A, const std::string& B) {
    const size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i)
        if (A[i] != B[i]) return i;
    return A.size() == B.size() ? std::string::npos : n;
}

// With one usable core the encoders run on the conversion thread; with more each on a
// thread of its own, while the conversion thread filters the next frames.  Packets reach
// the muxer in the order of each encoder either way, and the file is the same to the
// byte: two encoders interleaved, an encoder that holds frames back (B-frames), frame
// rate conversion, a time limit, the end of the shortest stream and a two-pass log.
TEST_F(EngineTranscodeThreadsTest, EncodersOnThreadsOfTheirOwnWriteTheSameFileAsOnOneCore) {
    cpu_set_t own, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    if (CoreCount() < 2) GTEST_SKIP() << "one usable core: the encoders run on the conversion thread anyway";
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &own)) {
            CPU_SET(cpu, &one);
            break;
        }
    TMediaSet media;
    TMediaSpec spec;
    spec.VideoCodec = "mpeg4";
    spec.Audio[0].Codec = "libvorbis";
    spec.FrameCount = 60;
    spec.MovingTexture = true;
    media.Add("av.mkv", spec);
    spec.AudioSeconds = 1.2;  // shorter than the pictures
    media.Add("short-audio.mkv", spec);
    const std::string passlog = Dir.File("pass");
    struct TCase {
        const char* input;
        std::string options;
        const char* output;
    } cases[] = {
        {"av.mkv", "-c:v mpeg4 -b:v 300k -c:a aac", "mpeg4-aac.mp4"},
        {"av.mkv", "-c:v mpeg4 -bf 2 -c:a aac", "bframes-aac.mp4"},
        {"av.mkv", "-c:v mpeg4 -r 10 -c:a libvorbis -t 1.5", "rate-time.mkv"},
        {"short-audio.mkv", "-c:v mpeg4 -c:a aac -shortest", "shortest.mp4"},
        {"av.mkv", "-c:v mpeg4 -b:v 200k -pass 1 -passlogfile " + Quoted(passlog) + " -c:a flac", "pass1.mkv"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        // One thread per codec, so that only where the encoders run differs.
        const std::string options =
            "-i " + Quoted(media.File(c.input)) + " " + c.options + " -threads 1 -fflags +bitexact";
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        const std::string onOneCore = ConvertedBytes(options, Dir.File(std::string("one-") + c.output));
        std::string passOnOneCore;
        if (c.options.find("-pass") != std::string::npos) {
            std::ifstream log(passlog + "-0.log");
            passOnOneCore.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof own, &own), 0);
        const std::string onThreads = ConvertedBytes(options, Dir.File(std::string("all-") + c.output));
        ASSERT_GT(onOneCore.size(), 1000u);
        EXPECT_EQ(FirstDifference(onOneCore, onThreads), std::string::npos)
            << onOneCore.size() << " bytes on one core, " << onThreads.size() << " on threads";
        if (!passOnOneCore.empty()) {
            std::ifstream log(passlog + "-0.log");
            const std::string passOnThreads((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            EXPECT_EQ(passOnThreads, passOnOneCore);
        }
    }
}

// The first ACount cores of the mask AOwn.
cpu_set_t FirstCores(const cpu_set_t& AOwn, int ACount) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int cpu = 0; cpu < CPU_SETSIZE && ACount > 0; ++cpu)
        if (CPU_ISSET(cpu, &AOwn)) {
            CPU_SET(cpu, &mask);
            --ACount;
        }
    return mask;
}

// A decoder whose options give no thread count takes the usable cores, and on two of them
// a third thread, so that it has a packet in hand while the conversion thread filters and
// hands pictures to the encoders; an explicit -threads wins.
TEST_F(EngineTranscodeThreadsTest, DecoderThreadsFollowTheUsableCores) {
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    if (CoreCount() < 2) GTEST_SKIP() << "one usable core";
    TMediaSet media;
    TMediaSpec spec;
    spec.VideoCodec = "mpeg4";  // a decoder with frame threads
    spec.FrameCount = 10;
    spec.Audio.clear();
    media.Add("v.mkv", spec);
    const struct TCase {
        int cores;
        const char* inputOptions;
        int threads;
    } cases[] = {
        {1, "", 1},
        {2, "", 3},
        {2, "-threads 2 ", 2},
        {2, "-threads 1 ", 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.cores) + " cores, " + c.inputOptions);
        const cpu_set_t mask = FirstCores(own, c.cores);
        ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
        TCustomFFmpeg engine;
        // Read while the decoder is open: on the conversion thread, at each decoded picture.
        std::vector<int> threads;
        engine.OnInputFrameHook = [&](TObject*, AVFrame*, AVPixelFormat, int, int, int, int64_t) {
            threads.push_back(engine.Finput_files[0]->streams[0]->dec_ctx->thread_count);
        };
        const int parsed = engine.ParseOptions(std::string(c.inputOptions) + "-i " + Quoted(media.File("v.mkv")) +
                                               " -c:v mpeg4 -y " + Quoted(Dir.File("out.mkv")));
        if (parsed == 0) engine.StartConvert(false);
        ASSERT_EQ(sched_setaffinity(0, sizeof own, &own), 0);
        ASSERT_EQ(parsed, 0) << engine.LastErrMsg();
        EXPECT_TRUE(engine.Finished()) << engine.LastErrMsg();
        EXPECT_EQ(threads, std::vector<int>(10, c.threads));
    }
}

} // namespace
