// Damaged media fed to the programs: copies of generated mp4, mkv, avi and wav files with
// flipped bits, cut at random places, with zeroed blocks and with swapped chunks.  vexmo
// convert of each to the null output and vexmo join of mixes of them end in bounded time
// without a crash or a sanitizer report; a failure says why; a join that succeeds leaves
// a file that reads back.
//
// The damage comes from a fixed seed, so a failure names a file that the same seed makes
// again.  VEXMO_DAMAGE_SEED and VEXMO_DAMAGE_COPIES (damaged copies per source and kind of
// damage) change the corpus for longer runs (scripts/stress.sh).
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/DamagedMedia.h"
#include "support/MediaReadBack.h"
#include "support/TempDir.h"

using namespace vexmo::test;

namespace {

constexpr int ConvertLimitSeconds = 90;
constexpr int JoinLimitSeconds = 180;

uint32_t Seed() {
    const char* text = std::getenv("VEXMO_DAMAGE_SEED");
    return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 20261215u;
}

int Copies(int ADefault) {
    const char* text = std::getenv("VEXMO_DAMAGE_COPIES");
    return text ? std::max(1, std::atoi(text)) : ADefault;
}

std::string Describe(const TDamagedFile& AFile) {
    return AFile.Path + " (" + AFile.What + ", seed " + std::to_string(Seed()) + ")";
}

// The run ended by itself, without a sanitizer report, and a failure says why.
void ExpectCleanEnd(const TChildRun& ARun, const std::string& AWhat) {
    EXPECT_TRUE(ARun.Exited()) << AWhat << ": " << ARun.Outcome() << "\n" << ARun.Err;
    EXPECT_FALSE(HasSanitizerReport(ARun.Err)) << AWhat << "\n" << ARun.Err;
    if (ARun.Exited() && ARun.ExitCode != 0) {
        EXPECT_EQ(ARun.ExitCode, 1) << AWhat << "\n" << ARun.Err;
        EXPECT_FALSE(ARun.Err.empty()) << AWhat << ": a failure without a message";
    }
}

class DamagedConvertTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedConvertTest, ConvertToNullEndsCleanlyForEveryDamagedFile) {
    TempDir dir;
    const std::vector<std::string> sources = MakeCorpusSources(dir.Folder(), {GetParam()});
    const std::vector<TDamagedFile> corpus = MakeDamagedCorpus(sources, Seed(), Copies(4));
    ASSERT_EQ(corpus.size(), static_cast<size_t>(4 * Copies(4)));
    // The intact file converts: the damage is what the runs below meet.
    const TChildRun intact = RunChild({VEXMO_BIN_DIR "/vexmo", "convert", "-hide_banner", "-nostats", "-i",
                                       sources[0], "-f", "null", "-"},
                                      ConvertLimitSeconds);
    ASSERT_EQ(intact.ExitCode, 0) << intact.Outcome() << "\n" << intact.Err;
    int failed = 0;
    for (const TDamagedFile& file : corpus) {
        const TChildRun run = RunChild({VEXMO_BIN_DIR "/vexmo", "convert", "-hide_banner", "-nostats", "-i",
                                        file.Path, "-f", "null", "-"},
                                       ConvertLimitSeconds);
        ExpectCleanEnd(run, "vexmo convert of " + Describe(file));
        failed += run.ExitCode != 0;
    }
    std::printf("%s: %zu damaged files, %d refused\n", GetParam(), corpus.size(), failed);
}

INSTANTIATE_TEST_SUITE_P(Containers, DamagedConvertTest, ::testing::Values("mp4", "mkv", "avi", "wav"),
                         [](const auto& AInfo) { return std::string(AInfo.param); });

TEST(DamagedJoinTest, JoinedMixesEndCleanlyAndWhatTheyWriteReadsBack) {
    // Each container in a folder of its own: the damaged copies are named by extension.
    std::vector<TempDir> dirs(4);
    const char* containers[] = {"mp4", "mkv", "avi", "wav"};
    std::vector<TDamagedFile> corpus;
    std::vector<std::string> intact;
    for (size_t i = 0; i < dirs.size(); ++i) {
        const std::vector<std::string> sources = MakeCorpusSources(dirs[i].Folder(), {containers[i]});
        intact.push_back(sources[0]);
        for (TDamagedFile& file : MakeDamagedCorpus(sources, Seed() + static_cast<uint32_t>(i), Copies(1)))
            corpus.push_back(std::move(file));
    }
    TempDir out;
    std::mt19937 random(Seed());
    const auto pick = [&] { return corpus[std::uniform_int_distribution<size_t>(0, corpus.size() - 1)(random)]; };
    constexpr int Mixes = 8;
    int joined = 0;
    for (int mix = 0; mix < Mixes; ++mix) {
        // Half the mixes start with an intact file, so that the join gets going before it
        // meets the damage.
        std::vector<std::string> files;
        std::string what = "vexmo join (seed " + std::to_string(Seed()) + ") of";
        if (mix % 2 == 0) {
            files.push_back(intact[static_cast<size_t>(mix / 2) % intact.size()]);
            what += " " + files.back();
        }
        for (int i = 0; i < 2; ++i) {
            const TDamagedFile file = pick();
            files.push_back(file.Path);
            what += " " + file.Path + " (" + file.What + ")";
        }
        const std::string output = out.File("joined" + std::to_string(mix) + ".mp4");
        std::vector<std::string> args = {VEXMO_BIN_DIR "/vexmo", "join", "-y", "--size", "96x64", "-o", output};
        args.insert(args.end(), files.begin(), files.end());
        const TChildRun run = RunChild(args, JoinLimitSeconds);
        ExpectCleanEnd(run, what);
        if (run.Exited() && run.ExitCode == 0) {
            ++joined;
            const TReadBack back = ReadBack(output);
            EXPECT_TRUE(back.Opened) << what << ": " << back.Error;
            EXPECT_GT(back.VideoPackets + back.AudioPackets, 0) << what;
        }
    }
    std::printf("%d of %d mixes joined\n", joined, Mixes);
}

} // namespace
