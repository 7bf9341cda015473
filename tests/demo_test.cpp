// scripts/demo.sh, the job ./run.sh shows without a display, run against this build: its
// three sample clips differ in size and rate and one has no sound, and the joined file it
// ends with lasts as long as the clips together, read back by the decoder component and
// by mediainfo.  A second run in the same folder joins again over the first one's file.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "components/FFDecode.h"
#include "runtime/FFLoader.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

using namespace vexmo;
using namespace vexmo::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* DemoScript = VEXMO_SOURCE_DIR "/scripts/demo.sh";
constexpr double OneFrame = 0.04;  // s, at the joined rate of 25 fps

struct TDescription {
    double Seconds = -1;
    int Width = 0, Height = 0;
    AVRational Rate{0, 1};
    int AudioStreams = 0;
};

TDescription Describe(const std::string& APath) {
    TDERevedor decoder;
    TDescription d;
    if (!decoder.LoadFile(APath)) {
        ADD_FAILURE() << APath << ": " << decoder.LastErrMsg();
        return d;
    }
    d.Seconds = static_cast<double>(decoder.FileStreamInfo().Duration) / 1e6;
    const TVideoStreamInfo video = decoder.FirstVideoStreamInfo();
    d.Width = video.Width;
    d.Height = video.Height;
    d.Rate = video.FrameRate;
    d.AudioStreams = decoder.AudioStreamCount();
    return d;
}

// mediainfo's duration of the file, in seconds; -1 when it tells none.
double MediainfoSeconds(const std::string& APath) {
    const TChildRun run = RunChild({"/usr/bin/mediainfo", "--Inform=General;%Duration%", APath}, 60);
    if (run.ExitCode != 0 || run.Out.empty()) return -1;
    return std::stod(run.Out) / 1000;
}

class DemoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastErrMsg(); }
    TempDir Dir;
};

} // namespace

TEST_F(DemoTest, JoinsThreeDifferentClipsIntoOneFileAsLongAsTheyAre) {
    ASSERT_TRUE(fs::exists("/usr/bin/mediainfo")) << "mediainfo is missing (scripts/setup-deps.sh installs it)";
    const std::string folder = Dir.File("demo");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("run " + std::to_string(round));
        const TChildRun run = RunChild({DemoScript, VEXMO_BUILD_DIR, folder}, 240);
        ASSERT_EQ(run.ExitCode, 0) << run.Outcome() << "\n" << run.Out << run.Err;
        const std::string joined = fs::canonical(folder + "/joined.mp4").string();
        EXPECT_NE(run.Out.find("all files can be joined\n"), std::string::npos) << run.Out;
        EXPECT_NE(run.Out.find("File Name: " + folder + "/joined.mp4\n"), std::string::npos) << run.Out;
        EXPECT_TRUE(run.Out.ends_with("The joined file: " + joined + "\n")) << run.Out;
        EXPECT_NE(run.Err.find("joined 3 files: "), std::string::npos) << run.Err;

        std::vector<TDescription> clips;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            if (entry.path().filename() != "joined.mp4") clips.push_back(Describe(entry.path().string()));
        ASSERT_EQ(clips.size(), 3u);
        std::set<std::pair<int, int>> sizes;
        std::set<double> rates;
        int silent = 0;
        double total = 0;
        for (const TDescription& clip : clips) {
            ASSERT_GT(clip.Seconds, 0);
            total += clip.Seconds;
            sizes.insert({clip.Width, clip.Height});
            rates.insert(av_q2d(clip.Rate));
            silent += clip.AudioStreams == 0;
        }
        EXPECT_EQ(sizes.size(), 3u);
        EXPECT_EQ(rates.size(), 3u);
        EXPECT_EQ(silent, 1);

        const TDescription out = Describe(joined);
        EXPECT_NEAR(out.Seconds, total, OneFrame);
        EXPECT_EQ(out.Width, 320);
        EXPECT_EQ(out.Height, 240);
        EXPECT_EQ(out.AudioStreams, 1);
        EXPECT_NEAR(MediainfoSeconds(joined), total, OneFrame);
    }
}

TEST_F(DemoTest, ABuildWithoutTheProgramsIsReportedAndNothingIsMade) {
    const std::string folder = Dir.File("demo");
    const TChildRun run = RunChild({DemoScript, Dir.File("no-build"), folder}, 60);
    EXPECT_EQ(run.ExitCode, 1) << run.Outcome();
    EXPECT_EQ(run.Err, "demo: " + Dir.File("no-build") + "/bin/vexmo is not built (cmake --build " +
                           Dir.File("no-build") + ")\n");
    EXPECT_FALSE(fs::exists(folder));
}
