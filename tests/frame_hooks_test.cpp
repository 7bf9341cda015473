// The encoder's hook events over real conversions: output and input video hooks that
// draw into the bitmap (and what Update, StopHook and a raising handler do to the encoded
// pictures, read back from the output), frame hooks with every picture and its time,
// audio hooks with every block, the preview bitmap at its interval and the preview
// window interface (a closed window stops the preview, the run goes on).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "components/FFEncode.h"
#include "preview/Bitmap.h"
#include "preview/Previewer.h"
#include "runtime/MainThread.h"
#include "support/EngineTaskSupport.h"
#include "support/MediaReadBack.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

constexpr int Frames = 25;  // of "av.mp4", 25 fps
constexpr int64_t FrameMicros = 40000;

// Paints AIndex into a 32-bit bitmap the way test media carry their frame index: two
// rows of eight cells over the whole picture, most significant bit top left.
void PaintIndex(TBitmap& ABitmap, int AIndex) {
    for (int y = 0; y < ABitmap.Height(); ++y) {
        uint8_t* row = ABitmap.ScanLine(y);
        const int cellRow = y * 2 / ABitmap.Height();
        for (int x = 0; x < ABitmap.Width(); ++x) {
            const int bit = 15 - (cellRow * 8 + x * 8 / ABitmap.Width());
            const uint8_t v = (AIndex >> bit & 1) ? 255 : 0;
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
            row[4 * x + 3] = 255;
        }
    }
}

int BitmapIndex(const TBitmap& ABitmap) {
    return ReadFrameIndex(ABitmap.ScanLine(0), ABitmap.BytesPerLine(), ABitmap.Width(), ABitmap.Height(), 4, 1);
}

class FrameHooksTest : public TEngineTest {
protected:
    void SetUp() override {
        TEngineTest::SetUp();
        InitMainThread();
        Encoder.SetTriggerEventInMainThread(false);
    }
    void TearDown() override {
        SetPreviewerFactory(nullptr);
        TEngineTest::TearDown();
    }

    // Converts av.mp4 losslessly (so the painted indices survive) on the calling thread.
    void Run(const TEventOptions* AOptions, const std::string& AExtra = "", const std::string& AInput = "") {
        Finished = false;
        const std::string options = AInput + " -i " + Quoted(TaskMedia().File("av.mp4")) + " " + AExtra +
                                    " -c:v ffv1 -c:a pcm_s16le -y " + Quoted(Out());
        ASSERT_EQ(Encoder.AddTask(options, AOptions), 0) << Encoder.LastErrMsg();
        Encoder.SetOnTerminate([this](TObject*, const TTerminateInfo& AInfo) {
            if (AInfo.TaskIndex == 0) Finished = AInfo.Finished;
        });
        Encoder.Start(0);
    }
    std::string Out() { return Dir.File("out.mkv"); }
    std::vector<int> OutputIndices() {
        const TReadBack back = ReadBack(Out());
        EXPECT_TRUE(back.Opened) << back.Error;
        return back.FrameIndices;
    }
    bool Logged(const std::string& AText) {
        for (const std::string& m : Sink.Messages())
            if (m.find(AText) != std::string::npos) return true;
        return false;
    }

    TempDir Dir;
    TRURorerev Encoder;
    bool Finished = false;
};

TEST_F(FrameHooksTest, OutputVideoHookDecidesWhatIsEncoded) {
    // The handler paints 1000 + frame number; what else it does per case.  Output
    // frames are numbered from 1, so output frame i carries number i + 1.
    struct TCase {
        const char* name;
        std::function<void(THookInfo&)> act;
        int expectedCalls;
        std::function<int(int)> expectedIndex;  // of output frame i
    } cases[] = {
        {"update", [](THookInfo&) {}, Frames, [](int i) { return 1000 + i + 1; }},
        {"update false", [](THookInfo& h) { h.Update = false; }, Frames, [](int i) { return i; }},
        {"stop at the third frame", [](THookInfo& h) { h.StopHook = h.FrameNumber == 3; }, 3,
         [](int i) { return i < 3 ? 1000 + i + 1 : i; }},
        {"raises at the sixth frame",
         [](THookInfo& h) {
             if (h.FrameNumber == 6) throw std::runtime_error("painted badly");
         },
         Frames, [](int i) { return i == 5 ? 5 : 1000 + i + 1; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Encoder.ClearTasks();
        Sink.Clear();
        std::vector<int> numbers;
        std::vector<int64_t> times;
        Encoder.SetOnOutputVideoHook([&](TObject* ASender, PHookInfo AInfo) {
            EXPECT_EQ(ASender, &Encoder);
            EXPECT_TRUE(AInfo->Update);
            EXPECT_FALSE(AInfo->StopHook);
            ASSERT_EQ(AInfo->Bitmap->Width(), 64);
            ASSERT_EQ(AInfo->Bitmap->Height(), 48);
            // The bitmap holds the picture about to be encoded.
            EXPECT_EQ(BitmapIndex(*AInfo->Bitmap), AInfo->FrameNumber - 1);
            numbers.push_back(AInfo->FrameNumber);
            times.push_back(AInfo->PTS);
            PaintIndex(*AInfo->Bitmap, 1000 + AInfo->FrameNumber);
            c.act(*AInfo);
        });
        TEventOptions options;
        options.VideoOutputHook = true;
        Run(&options);
        EXPECT_TRUE(Finished);
        ASSERT_EQ(numbers.size(), static_cast<size_t>(c.expectedCalls));
        for (int i = 0; i < c.expectedCalls; ++i) {
            EXPECT_EQ(numbers[i], i + 1);
            EXPECT_EQ(times[i], i * FrameMicros);
        }
        std::vector<int> expected;
        for (int i = 0; i < Frames; ++i) expected.push_back(c.expectedIndex(i));
        EXPECT_EQ(OutputIndices(), expected);
        EXPECT_EQ(Logged("Error occurs VideoHook event: painted badly"), std::string(c.name) == "raises at the sixth frame");
    }
}

TEST_F(FrameHooksTest, InputVideoHookChangesWhatGoesToTheFilters) {
    std::vector<int> numbers;
    Encoder.SetOnInputVideoHook([&](TObject*, PHookInfo AInfo) {
        numbers.push_back(AInfo->FrameNumber);
        PaintIndex(*AInfo->Bitmap, 2000 + BitmapIndex(*AInfo->Bitmap));
    });
    TEventOptions options;
    options.VideoInputHook = true;
    // A filter after the hook: the filters see the painted pictures.
    Run(&options, "-vf hflip,hflip");
    EXPECT_TRUE(Finished);
    EXPECT_EQ(numbers, IndexRange(1, Frames));  // decoded frames count from 1
    EXPECT_EQ(OutputIndices(), IndexRange(2000, Frames));
}

TEST_F(FrameHooksTest, FrameHooksSeeEveryPictureWithItsTime) {
    struct TSeenFrame {
        int number;
        int64_t pts;
        int index;  // read from the picture's luma plane
    };
    std::vector<TSeenFrame> in, out;
    auto recorder = [](std::vector<TSeenFrame>& ASeen) {
        return [&ASeen](TObject*, PFrameHookInfo AInfo) {
            EXPECT_EQ(AInfo->PixFmt, AV_PIX_FMT_YUV420P);
            EXPECT_EQ(AInfo->Width, 64);
            EXPECT_EQ(AInfo->Height, 48);
            const AVFrame* p = static_cast<const AVFrame*>(AInfo->Picture);
            ASeen.push_back({AInfo->FrameNumber, AInfo->PTS,
                             ReadFrameIndex(p->data[0], p->linesize[0], AInfo->Width, AInfo->Height)});
        };
    };
    Encoder.SetOnInputFrameHook(recorder(in));
    Encoder.SetOnOutputFrameHook(recorder(out));
    TEventOptions options;
    options.FrameInputHook = options.FrameOutputHook = true;
    Run(&options);
    EXPECT_TRUE(Finished);
    ASSERT_EQ(in.size(), static_cast<size_t>(Frames));
    ASSERT_EQ(out.size(), static_cast<size_t>(Frames));
    for (int i = 0; i < Frames; ++i) {
        // Both sides count their pictures from 1.
        EXPECT_EQ(in[i].number, i + 1);
        EXPECT_EQ(out[i].number, i + 1);
        EXPECT_EQ(in[i].pts, i * FrameMicros);
        EXPECT_EQ(out[i].pts, i * FrameMicros);
        EXPECT_EQ(in[i].index, i);
        EXPECT_EQ(out[i].index, i);
    }
}

TEST_F(FrameHooksTest, AudioHooksSeeEveryBlock) {
    struct TBlock {
        int64_t pts;
        int size;
        int rate;
        int channels;
        AVSampleFormat format;
    };
    std::vector<TBlock> in, out;
    auto recorder = [](std::vector<TBlock>& ASeen) {
        return [&ASeen](TObject*, int ATask, int64_t APTS, const uint8_t* AFrame, int ASize, int ARate, int AChannels,
                        AVSampleFormat AFormat) {
            EXPECT_EQ(ATask, 0);
            EXPECT_NE(AFrame, nullptr);
            ASeen.push_back({APTS, ASize, ARate, AChannels, AFormat});
        };
    };
    Encoder.SetOnInputAudioHook(recorder(in));
    Encoder.SetOnOutputAudioHook(recorder(out));
    TEventOptions options;
    options.AudioInputHook = options.AudioOutputHook = true;
    Run(&options);
    EXPECT_TRUE(Finished);
    const TReadBack back = ReadBack(Out());
    ASSERT_GT(back.AudioSamples, 40000);

    // Output blocks: interleaved 16-bit stereo, back to back in time, together the
    // whole written sound.
    ASSERT_FALSE(out.empty());
    int64_t samples = 0;
    for (const TBlock& b : out) {
        EXPECT_EQ(b.rate, 44100);
        EXPECT_EQ(b.channels, 2);
        EXPECT_EQ(b.format, AV_SAMPLE_FMT_S16);
        EXPECT_EQ(b.pts, (samples * 1000000 + 22050) / 44100);
        samples += b.size / 4;
    }
    EXPECT_EQ(samples, back.AudioSamples);

    // Input blocks: the decoder's planar float; one plane per block, in time order, all
    // decoded samples (the encoder passes them through unchanged in number).
    ASSERT_FALSE(in.empty());
    int64_t inSamples = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(in[i].format, AV_SAMPLE_FMT_FLTP);
        EXPECT_EQ(in[i].channels, 2);
        if (i > 0) {
            EXPECT_GT(in[i].pts, in[i - 1].pts);
        }
        inSamples += in[i].size / 4;
    }
    EXPECT_EQ(inSamples, back.AudioSamples);
}

TEST_F(FrameHooksTest, PreviewBitmapComesAtItsInterval) {
    std::vector<int> numbers;
    Encoder.SetPreviewBitmap(true);
    Encoder.SetPreviewInterval(100);
    Encoder.SetOnPreviewBitmap([&](TObject*, const TPreviewInfo& AInfo) {
        EXPECT_EQ(AInfo.TaskIndex, 0);
        EXPECT_EQ(AInfo.PTS, (AInfo.FrameNumber - 1) * FrameMicros);
        EXPECT_EQ(BitmapIndex(*AInfo.Bitmap), AInfo.FrameNumber - 1);
        numbers.push_back(AInfo.FrameNumber);
    });
    // Native rate: one second for the 25 frames, so about every third frame is shown.
    Run(nullptr, "", "-re");
    EXPECT_TRUE(Finished);
    ASSERT_GE(numbers.size(), 5u);
    EXPECT_LE(numbers.size(), 12u);
    EXPECT_EQ(numbers.front(), 1);
    for (size_t i = 1; i < numbers.size(); ++i) EXPECT_GE(numbers[i] - numbers[i - 1], 2);
}

TEST_F(FrameHooksTest, ThePreviewShowsWhatTheVideoHookLeftInThePicture) {
    // With Update the preview shows the painted picture (the hook's bitmap is reused);
    // without it the hook's drawing must not reach the preview.
    for (bool update : {true, false}) {
        SCOPED_TRACE(update);
        Encoder.ClearTasks();
        std::vector<std::pair<int, int>> shown;  // frame number, index in the bitmap
        Encoder.SetPreviewBitmap(true);
        Encoder.SetPreviewInterval(10);
        Encoder.SetOnPreviewBitmap([&](TObject*, const TPreviewInfo& AInfo) {
            shown.emplace_back(AInfo.FrameNumber, BitmapIndex(*AInfo.Bitmap));
        });
        Encoder.SetOnOutputVideoHook([&](TObject*, PHookInfo AInfo) {
            PaintIndex(*AInfo->Bitmap, 3000 + AInfo->FrameNumber);
            AInfo->Update = update;
        });
        TEventOptions options;
        options.VideoOutputHook = true;
        Run(&options, "", "-re");
        EXPECT_TRUE(Finished);
        ASSERT_GE(shown.size(), 5u);
        for (const auto& [number, index] : shown) EXPECT_EQ(index, update ? 3000 + number : number - 1);
    }
}

// A preview window stand-in: counts pictures, closed by the user at the second one.
class TClosingPreviewer : public TPreviewer {
public:
    explicit TClosingPreviewer(std::atomic<int>& AAlive) : FAlive(AAlive) { ++FAlive; }
    ~TClosingPreviewer() override { --FAlive; }
    bool PaintFrame(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS) override {
        EXPECT_EQ(BitmapIndex(ABitmap), AFrameNumber - 1);
        EXPECT_EQ(APTS, (AFrameNumber - 1) * FrameMicros);
        return ++Painted < 2;
    }
    int Painted = 0;

private:
    std::atomic<int>& FAlive;
};

TEST_F(FrameHooksTest, AClosedPreviewStopsShowingAndTheRunGoesOn) {
    std::atomic<int> alive{0};
    std::vector<TClosingPreviewer*> made;
    SetPreviewerFactory([&] {
        auto p = std::make_shared<TClosingPreviewer>(alive);
        made.push_back(p.get());
        return p;
    });
    Encoder.SetPreviewVideo(true);
    Encoder.SetPreviewInterval(10);
    int outputs = 0;
    Encoder.SetOnOutputFrameHook([&](TObject*, PFrameHookInfo) {
        ++outputs;
        if (outputs == 20) {
            EXPECT_EQ(alive.load(), 0);  // freed once closed
        }
    });
    TEventOptions options;
    options.FrameOutputHook = true;
    Run(&options, "", "-re");
    EXPECT_TRUE(Finished);
    EXPECT_EQ(outputs, Frames);
    ASSERT_EQ(made.size(), 1u);  // not made again after the close
    EXPECT_EQ(alive.load(), 0);
    EXPECT_EQ(OutputIndices(), IndexRange(0, Frames));
}

TEST_F(FrameHooksTest, WithoutAWindowToolkitThePreviewShowsNothing) {
    Encoder.SetPreviewVideo(true);
    Encoder.SetPreviewInterval(10);
    Run(nullptr);
    EXPECT_TRUE(Finished);
    EXPECT_EQ(OutputIndices(), IndexRange(0, Frames));
}

} // namespace
