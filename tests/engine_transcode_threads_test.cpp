// Several transcoding engines running at once in one process, each on its own
// conversion thread with its demuxing and muxing threads: every output is exact.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "runtime/MainThread.h"
#include "support/EngineTaskSupport.h"
#include "support/MediaReadBack.h"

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

} // namespace
