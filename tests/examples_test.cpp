// The example programs of examples/, run as a user runs them on generated clips, their
// outputs read back with the decoder: the conversion with progress (to its end, stopped
// by Ctrl-C, refused), the thumbnails as PNG files at their times, and the time bar that
// the video hook draws on every encoded picture.
#include <signal.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "components/FFDecode.h"
#include "preview/Bitmap.h"
#include "support/ChildProcess.h"
#include "support/MediaGenerator.h"
#include "support/MediaReadBack.h"
#include "support/MediaSet.h"

using namespace vexmo;
using namespace vexmo::test;
namespace fs = std::filesystem;

namespace {

const std::string ConvertExample = VEXMO_BIN_DIR "/convert_with_progress";
const std::string ThumbnailsExample = VEXMO_BIN_DIR "/thumbnails";
const std::string HookExample = VEXMO_BIN_DIR "/frame_hook";

// Clips of 160x120 pictures at 25 per second that carry their frame index.
TMediaSet& Media() {
    static const std::unique_ptr<TMediaSet> media = [] {
        auto set = std::make_unique<TMediaSet>();
        TMediaSpec clip;
        clip.Width = 160;
        clip.Height = 120;
        clip.VideoCodec = "mpeg4";
        clip.FrameCount = 75;
        set->Add("clip.mp4", clip);
        TMediaSpec longClip = clip;
        longClip.FrameCount = 250;
        set->Add("long.mp4", longClip);
        TMediaSpec sound;
        sound.Video = false;
        sound.AudioSeconds = 1;
        set->Add("sound.m4a", sound);
        return set;
    }();
    return *media;
}

// Counts how often AText occurs in AIn.
int Occurrences(const std::string& AIn, const std::string& AText) {
    int count = 0;
    for (size_t at = AIn.find(AText); at != std::string::npos; at = AIn.find(AText, at + 1)) ++count;
    return count;
}

// The option string of a conversion of AInput into AOutput with a quality that keeps the
// frame index readable.
std::string ConvertOptions(const std::string& AInput, const std::string& AOutput, const std::string& AInputOptions = "") {
    return AInputOptions + "-i \"" + AInput + "\" -c:v mpeg4 -q:v 2 -c:a aac -y \"" + AOutput + "\"";
}

// A run that the program refuses: its exit code and the message it must print once.
struct TRefusal {
    std::vector<std::string> Args;
    int ExitCode;
    std::string Message;
};

// Runs AProgram on every case; none may leave ANoFile behind.
void ExpectRefusals(const std::string& AProgram, const std::vector<TRefusal>& ACases, const std::string& ANoFile) {
    for (const TRefusal& c : ACases) {
        std::vector<std::string> args = {AProgram};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TChildRun run = RunChild(args, 120);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Outcome() << run.Err;
        EXPECT_EQ(Occurrences(run.Err, c.Message), 1) << run.Err;
        EXPECT_FALSE(fs::exists(ANoFile)) << ANoFile;
    }
}

#define SKIP_WITHOUT(AProgram) \
    if (!fs::exists(AProgram)) GTEST_SKIP() << "the examples are not built (VEXMO_EXAMPLES off)"

TEST(ConvertExample, ConvertsToTheEndWithProgress) {
    SKIP_WITHOUT(ConvertExample);
    const std::string output = Media().File("converted.mp4");
    const TChildRun run = RunChild({ConvertExample, ConvertOptions(Media().File("clip.mp4"), output)}, 240);
    ASSERT_EQ(run.ExitCode, 0) << run.Outcome() << run.Err;
    EXPECT_GE(Occurrences(run.Err, "progress: "), 1) << run.Err;
    EXPECT_NE(run.Err.find(" of 3.00s"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("done\n"), std::string::npos) << run.Err;
    const TReadBack back = ReadBack(output);
    ASSERT_TRUE(back.Opened) << back.Error;
    EXPECT_EQ(back.FrameIndices, IndexRange(0, 75));
    EXPECT_GT(back.AudioPackets, 0);
}

// Ctrl-C in the middle: the program says it stops, exits with 130, and the output holds
// the pictures converted so far, from the first on, as a file that plays.
TEST(ConvertExample, CtrlCStopsAndKeepsTheOutput) {
    SKIP_WITHOUT(ConvertExample);
    const std::string output = Media().File("interrupted.mp4");
    // Read at the clip's own rate: ten seconds, so the signal comes in the middle.
    TChildProcess program({ConvertExample, ConvertOptions(Media().File("long.mp4"), output, "-re ")});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForErr("progress: 2.", 120)) << "no progress past the second second";
    program.Signal(SIGINT);
    const TChildRun run = program.Wait();
    ASSERT_EQ(run.ExitCode, 130) << run.Outcome() << run.Err;
    EXPECT_EQ(Occurrences(run.Err, "stopping: the output keeps what was converted so far\n"), 1) << run.Err;
    EXPECT_NE(run.Err.find("stopped\n"), std::string::npos) << run.Err;
    const TReadBack back = ReadBack(output);
    ASSERT_TRUE(back.Opened) << back.Error;
    ASSERT_GE(back.FrameIndices.size(), 10u);
    EXPECT_LT(back.FrameIndices.size(), 250u);
    EXPECT_EQ(back.FrameIndices, IndexRange(0, static_cast<int>(back.FrameIndices.size())));
}

TEST(ConvertExample, RefusesWithOneMessage) {
    SKIP_WITHOUT(ConvertExample);
    const std::string output = Media().File("refused.mp4");
    const std::vector<TRefusal> cases = {
        {{}, 2, "Usage: "},
        {{"-i a.mp4", "b.mp4"}, 2, "Usage: "},
        {{ConvertOptions(Media().File("missing.mp4"), output)}, 1, "cannot set up the conversion: "},
        {{"-i \"" + Media().File("clip.mp4") + "\" -no-such-option 1 \"" + output + "\""}, 1,
         "cannot set up the conversion: "},
    };
    ExpectRefusals(ConvertExample, cases, output);
}

// Width and height from a PNG file's header chunk, 0x0 when it does not start like one.
std::pair<int, int> PngSize(const std::string& APath) {
    const std::string data = ReadFile(APath);
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || data.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto word = [&](size_t AAt) {
        int value = 0;
        for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(data[AAt + i]);
        return value;
    };
    return {word(16), word(20)};
}

// The clip is 3 s long: a picture at each multiple of the interval, the first one at or
// after it (frame 13 at 0.52 s for 0.5 s).
TEST(ThumbnailsExample, WritesAPictureEveryInterval) {
    SKIP_WITHOUT(ThumbnailsExample);
    struct TCase {
        std::vector<std::string> Options;
        std::vector<int> Indices;
    };
    const TCase cases[] = {
        {{}, {0, 25, 50}},
        {{"--every", "0.5"}, {0, 13, 25, 38, 50, 63}},
        {{"--every", "2"}, {0, 50}},
        {{"--every", "10"}, {0}},
    };
    int caseNumber = 0;
    for (const TCase& c : cases) {
        const std::string prefix = Media().File("case" + std::to_string(++caseNumber) + " thumb");
        std::vector<std::string> args = {ThumbnailsExample};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        args.insert(args.end(), {Media().File("clip.mp4"), prefix});
        const TChildRun run = RunChild(args, 120);
        ASSERT_EQ(run.ExitCode, 0) << run.Outcome() << run.Err;
        for (size_t i = 0; i < c.Indices.size() + 1; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%03zu.png", i + 1);
            const std::string file = prefix + name;
            if (i == c.Indices.size()) {
                EXPECT_FALSE(fs::exists(file)) << "one picture too many: " << file;
                break;
            }
            EXPECT_NE(run.Out.find(file + ": "), std::string::npos) << run.Out;
            EXPECT_EQ(PngSize(file), std::make_pair(160, 120)) << file;
            const TReadBack back = ReadBack(file);
            ASSERT_TRUE(back.Opened) << back.Error;
            EXPECT_EQ(back.FrameIndices, std::vector<int>{c.Indices[i]}) << file;
        }
    }
}

TEST(ThumbnailsExample, RefusesWhatHasNoPictures) {
    SKIP_WITHOUT(ThumbnailsExample);
    const std::string prefix = Media().File("refused thumb");
    const std::vector<TRefusal> cases = {
        {{}, 2, "Usage: "},
        {{Media().File("clip.mp4")}, 2, "Usage: "},
        {{"--every", "0", Media().File("clip.mp4"), prefix}, 2, "Usage: "},
        {{"--every", "soon", Media().File("clip.mp4"), prefix}, 2, "Usage: "},
        // Intervals that were taken: trailing text, and steps below a microsecond or
        // beyond any clip, which never advanced to the next picture.
        {{"--every", "1s", Media().File("clip.mp4"), prefix}, 2, "Usage: "},
        {{"--every", "1e-9", Media().File("clip.mp4"), prefix}, 2, "Usage: "},
        {{"--every", "inf", Media().File("clip.mp4"), prefix}, 2, "Usage: "},
        {{"--every", "1e300", Media().File("clip.mp4"), prefix}, 2, "Usage: "},
        {{Media().File("missing.mp4"), prefix}, 1, "cannot open " + Media().File("missing.mp4") + ": "},
        {{Media().File("sound.m4a"), prefix}, 1, Media().File("sound.m4a") + " has no video"},
    };
    ExpectRefusals(ThumbnailsExample, cases, prefix + "001.png");
}

// Where the bar of the bottom strip ends: the first pixel of the strip's middle row that
// is not white.
int BarEnd(const TBitmap& ABitmap) {
    const uint8_t* row = ABitmap.ScanLine(ABitmap.Height() - ABitmap.Height() / 16);
    int x = 0;
    while (x < ABitmap.Width() && row[3 * x + 1] >= 128) ++x;
    return x;
}

// The bar takes 2 s to cross the 160 pixels: picture k (at k / 25 s) carries a bar of
// 160 * k / 50 pixels, dark after it, and its own index above the strip.
TEST(HookExample, DrawsTheTimeBarOnEveryPicture) {
    SKIP_WITHOUT(HookExample);
    const std::string output = Media().File("hooked.mp4");
    const TChildRun run = RunChild({HookExample, ConvertOptions(Media().File("clip.mp4"), output), "2"}, 240);
    ASSERT_EQ(run.ExitCode, 0) << run.Outcome() << run.Err;
    const TReadBack back = ReadBack(output);  // loads the decoder's libraries too
    ASSERT_TRUE(back.Opened) << back.Error;
    ASSERT_EQ(back.FrameIndices, IndexRange(0, 75));

    TDERevedor decoder;
    ASSERT_TRUE(decoder.LoadFile(output)) << decoder.LastErrMsg();
    decoder.SetBitmapBitsPixel(24);
    TBitmap bitmap;
    int pictures = 0;
    for (int k = 0; decoder.Decode(-1); ++k, ++pictures) {
        ASSERT_TRUE(decoder.CopyToBitmap(bitmap)) << decoder.LastErrMsg();
        const int expected = std::min(160, 160 * k / 50);
        EXPECT_NEAR(BarEnd(bitmap), expected, 3) << "picture " << k;
        const uint8_t* row = bitmap.ScanLine(bitmap.Height() - bitmap.Height() / 16);
        for (int x = expected + 4; x < bitmap.Width(); ++x)
            ASSERT_NEAR(row[3 * x + 1], 48, 24) << "picture " << k << " at x " << x;
    }
    EXPECT_EQ(pictures, 75);
}

TEST(HookExample, RefusesWithOneMessage) {
    SKIP_WITHOUT(HookExample);
    const std::string output = Media().File("hook refused.mp4");
    const std::vector<TRefusal> cases = {
        {{}, 2, "Usage: "},
        {{ConvertOptions(Media().File("clip.mp4"), output), "0"}, 2, "SECONDS must be a positive number: 0"},
        {{ConvertOptions(Media().File("clip.mp4"), output), "2s"}, 2, "SECONDS must be a positive number: 2s"},
        {{ConvertOptions(Media().File("clip.mp4"), output), ""}, 2, "SECONDS must be a positive number: "},
        {{ConvertOptions(Media().File("missing.mp4"), output)}, 1, "cannot set up the conversion: "},
    };
    ExpectRefusals(HookExample, cases, output);
}

} // namespace
