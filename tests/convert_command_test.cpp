// vexmo convert, run as a program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"

using namespace vexmo::test;

extern char** environ;

namespace {

struct TRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Runs "vexmo convert" with exactly these arguments.
TRun Convert(const std::vector<std::string>& AArgs) {
    TempDir dir;
    const std::string out = dir.File("out.txt"), err = dir.File("err.txt");
    std::vector<std::string> args = {VEXMO_BIN_DIR "/vexmo", "convert"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    TRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.Out = ReadFile(out);
    run.Err = ReadFile(err);
    return run;
}

bool Contains(const std::string& AText, const std::string& APart) {
    return AText.find(APart) != std::string::npos;
}

bool EndsWith(const std::string& AText, const std::string& AEnd) {
    return AText.size() >= AEnd.size() && AText.compare(AText.size() - AEnd.size(), AEnd.size(), AEnd) == 0;
}

} // namespace

TEST(ConvertCommandTest, InformationGoesToStdoutAndExitsZero) {
    const TRun run = Convert({"-hide_banner", "-encoders"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(Contains(run.Out, " mpeg4 "));
    EXPECT_TRUE(Contains(run.Out, " aac "));
    EXPECT_FALSE(Contains(run.Out, "\r"));
    EXPECT_FALSE(Contains(run.Out, "ParseOptions"));
    EXPECT_TRUE(Contains(run.Err, "ParseOptions: -hide_banner -encoders"));

    const TRun version = Convert({"--options", "-hide_banner -version"});
    EXPECT_EQ(version.Status, 0) << version.Err;
    EXPECT_EQ(version.Out.rfind("Vexmo 10.1\n", 0), 0u) << version.Out;
    EXPECT_TRUE(Contains(version.Err, "ParseOptions: -hide_banner -version"));
}

TEST(ConvertCommandTest, ArgumentsReachTheEngineUnchanged) {
    // Spaces, quotes and a trailing backslash survive the way through one option string.
    const TRun run = Convert({"-hide_banner", "-h", "filter=no such \"filter\"\\"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "Unknown filter 'no such \"filter\"\\'.\n");

    const TRun input = Convert({"-hide_banner", "-y", "-i", "/no such dir/a \"b\".mp4", "out.mp4"});
    EXPECT_EQ(input.Status, 1);
    EXPECT_TRUE(Contains(input.Err, "/no such dir/a \"b\".mp4")) << input.Err;
}

TEST(ConvertCommandTest, FailuresPrintTheEnginesErrorAndExitNonZero) {
    const TRun bad = Convert({"-hide_banner", "-stats_period", "0"});
    EXPECT_EQ(bad.Status, 1);
    EXPECT_TRUE(Contains(bad.Err, "stats_period 0 must be positive."));
    EXPECT_TRUE(EndsWith(bad.Err, "\nError parsing global options: Invalid argument\n")) << bad.Err;
    EXPECT_EQ(bad.Out, "");

    const TRun empty = Convert({"-hide_banner"});
    EXPECT_EQ(empty.Status, 1);
    EXPECT_TRUE(Contains(empty.Out, "usage: RURorerev.AddTask("));
    EXPECT_TRUE(EndsWith(empty.Err, "Please refer to the demos and/or Docs/GettingStarted/Encoder.txt\n"));

    const TRun usage = Convert({"--options"});
    EXPECT_EQ(usage.Status, 2);
    EXPECT_TRUE(Contains(usage.Err, "Usage: vexmo convert"));
}
