// The library as another program uses it: the join_files example joins generated clips
// and prints its progress, built in this tree and built again against an installed copy
// of the library, once through pkg-config and once through the CMake package; the other
// examples build against the installed copy too.  The
// installed headers must compile on their own, and the engine's private headers must
// not be installed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/MediaReadBack.h"
#include "support/MediaSet.h"
#include "support/TempDir.h"

using namespace vexmo::test;
namespace fs = std::filesystem;

extern char** environ;

namespace {

struct TRun {
    int Status = -1;  // exit status; -1 when killed or not started
    std::string Out;
    std::string Err;
};

// Runs AArgs[0] (searched on PATH) with the environment plus AEnv ("NAME=value"), its
// output going to files; a program still running after ASeconds is killed.
TRun RunProgram(const std::vector<std::string>& AArgs, const std::vector<std::string>& AEnv = {}, int ASeconds = 240) {
    TempDir dir;
    const std::string out = dir.File("out.txt"), err = dir.File("err.txt");
    std::vector<std::string> args = AArgs, env = AEnv;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);  // the first of a name wins
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    TRun run;
    if (started) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    run.Out = ReadFile(out);
    run.Err = ReadFile(err);
    return run;
}

// A shell command line, for the $(pkg-config ...) expansions.
TRun Shell(const std::string& ACommand, const std::vector<std::string>& AEnv = {}) {
    return RunProgram({"/bin/sh", "-c", ACommand}, AEnv);
}

std::string Quoted(const std::string& AText) { return "'" + AText + "'"; }

// Two clips of other sizes, rates and sound codecs; their pictures carry the indices
// 1000... and 2000..., so the joined output shows which clip each picture came from.
TMediaSet& Media() {
    static const std::unique_ptr<TMediaSet> media = [] {
        auto set = std::make_unique<TMediaSet>();
        TMediaSpec first;
        first.Width = 160;
        first.Height = 120;
        first.VideoCodec = "mpeg4";
        first.IndexOffset = 1000;
        set->Add("first.mp4", first);
        TMediaSpec second;
        second.Width = 128;
        second.Height = 72;
        second.FrameRate = {30, 1};
        second.FrameCount = 30;
        second.IndexOffset = 2000;
        second.Audio[0].Codec = "mp2";
        second.Audio[0].SampleRate = 32000;
        set->Add("second.mkv", second);
        return set;
    }();
    return *media;
}

// Runs the example program AProgram on both clips into a new file and checks its report
// and the joined file: every picture of the first clip, then pictures of the second in
// order, and sound.
// AOptions go before the output's name.
void ExpectJoinsClips(const std::string& AProgram, const std::vector<std::string>& AEnv = {},
                      const std::vector<std::string>& AOptions = {}) {
    const std::string output = Media().File("joined by " + fs::path(AProgram).filename().string() +
                                            (AOptions.empty() ? "" : " with options") + ".mp4");
    fs::remove(output);
    std::vector<std::string> args = {AProgram};
    args.insert(args.end(), AOptions.begin(), AOptions.end());
    args.insert(args.end(), {output, Media().File("first.mp4"), Media().File("second.mkv")});
    const TRun run = RunProgram(args, AEnv);
    ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
    std::istringstream lines(run.Out);
    int progressLines = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("progress: ", 0) == 0 && line.find(" of ") != std::string::npos) ++progressLines;
    EXPECT_GE(progressLines, 1) << run.Out;
    EXPECT_NE(run.Out.find("joined 2 files into " + output), std::string::npos) << run.Out;

    const TReadBack back = ReadBack(output);
    ASSERT_TRUE(back.Opened) << back.Error;
    EXPECT_GT(back.AudioPackets, 0);
    ASSERT_FALSE(back.FrameIndices.empty());
    EXPECT_TRUE(std::is_sorted(back.FrameIndices.begin(), back.FrameIndices.end()));
    const std::vector<int> firstClip = IndexRange(1000, 25);
    ASSERT_GE(back.FrameIndices.size(), firstClip.size());
    EXPECT_EQ(std::vector<int>(back.FrameIndices.begin(), back.FrameIndices.begin() + 25), firstClip);
    EXPECT_GE(back.FrameIndices.back(), 2020);  // the second clip's end was reached
    EXPECT_LT(back.FrameIndices.back(), 2030);
}

const std::string Example = VEXMO_BIN_DIR "/join_files";

TEST(LibraryExample, JoinsClipsAndPrintsProgress) {
    if (!fs::exists(Example)) GTEST_SKIP() << "the examples are not built (VEXMO_EXAMPLES off)";
    ExpectJoinsClips(Example);
    // Pictures that keep their shape, padded with a colour.
    ExpectJoinsClips(Example, {}, {"--pad", "black"});
}

TEST(LibraryExample, RefusesWhatItCannotJoin) {
    if (!fs::exists(Example)) GTEST_SKIP() << "the examples are not built (VEXMO_EXAMPLES off)";
    const std::string output = Media().File("refused.mp4");
    const std::string notMedia = Media().Dir().WriteFile("notes.txt", "no media here\n");
    struct TCase {
        std::vector<std::string> Args;
        int Status;
        std::string Message;
    };
    const TCase cases[] = {
        {{}, 2, "Usage: "},
        {{output}, 2, "Usage: "},
        {{output, Media().File("missing.mp4")}, 1, "cannot add " + Media().File("missing.mp4")},
        {{output, Media().File("first.mp4"), notMedia}, 1, "cannot add " + notMedia},
        {{"--pad", "black", output}, 2, "Usage: "},
        // The joiner's exception, caught by the program.
        {{"--pad", "no-such-colour", output, Media().File("first.mp4")}, 1,
         "cannot pad with no-such-colour: Invalid 0xRRGGBB[AA] color string: 'no-such-colour'"},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> args = {Example};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TRun run = RunProgram(args);
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        EXPECT_FALSE(fs::exists(output));
    }
}

// Installs the build into a temporary prefix and builds the example against it.
TEST(LibraryInstall, ExampleBuildsAgainstTheInstalledTree) {
#if defined(VEXMO_SANITIZED)
    GTEST_SKIP() << "the installed library of a sanitizer build needs the sanitizer runtime in "
                    "every program linked to it; the install is checked in the normal build";
#endif
    TempDir dir;
    const std::string prefix = dir.File("usr");
    const std::string libdir = prefix + "/" VEXMO_INSTALL_LIBDIR;
    const TRun install = RunProgram({VEXMO_CMAKE_COMMAND, "--install", VEXMO_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.Status, 0) << install.Out << install.Err;

    // The library by its SONAME, the programs, the headers, both package descriptions;
    // no private header of the engine or of the joiner's reader.
    for (const std::string& file :
         {libdir + "/libvexmo.so", libdir + "/" VEXMO_SONAME, prefix + "/bin/vexmo",
          prefix + "/include/vexmo/components/FFEncode.h", prefix + "/include/vexmo/components/FFJoin.h",
          prefix + "/include/vexmo/components/FFLog.h", prefix + "/include/vexmo/runtime/FFLoader.h",
          prefix + "/include/vexmo/options/FFmpegException.h",
          libdir + "/pkgconfig/vexmo.pc", libdir + "/cmake/Vexmo/VexmoConfig.cmake",
          libdir + "/cmake/Vexmo/VexmoConfigVersion.cmake"})
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(fs::exists(prefix + "/bin/vexmo-joiner"), VEXMO_HAS_WINDOW != 0) << "the window's program";
    for (const char* file :
         {"components/JoinerReader.h", "components/DecoderState.h", "components/JoinerState.h",
          "components/FFmpegTask.h", "engine/CustomFFmpeg.h", "engine/FFmpegTranscode.h", "engine/FFmpegMux.h",
          "runtime/LibEntries.h", "runtime/SDLEntries.h", "runtime/AVPtr.h", "runtime/LogWorker.h",
          "threads/ThreadQueue.h"})
        EXPECT_FALSE(fs::exists(prefix + "/include/vexmo/" + std::string(file))) << file;
    const TRun soname = Shell("readelf -d " + Quoted(libdir + "/libvexmo.so"));
    EXPECT_NE(soname.Out.find("Library soname: [" VEXMO_SONAME "]"), std::string::npos) << soname.Out << soname.Err;

    const std::vector<std::string> pkgEnv = {"PKG_CONFIG_PATH=" + libdir + "/pkgconfig"};
    const std::string cxx = Quoted(VEXMO_CXX_COMPILER) + " -std=c++20 ";

    // Every installed header compiles with nothing but the installed tree and the media
    // libraries' headers.
    std::string allHeaders;
    for (const auto& entry : fs::recursive_directory_iterator(prefix + "/include/vexmo"))
        if (entry.path().extension() == ".h")
            allHeaders += "#include \"" + fs::relative(entry.path(), prefix + "/include/vexmo").string() + "\"\n";
    const std::string headersSource = dir.WriteFile("all_headers.cpp", allHeaders);
    const TRun headers = Shell(cxx + "-fsyntax-only -Wall -Wextra $(pkg-config --cflags vexmo) " + Quoted(headersSource), pkgEnv);
    EXPECT_EQ(headers.Status, 0) << headers.Err;

    // pkg-config: the program finds the library through LD_LIBRARY_PATH.
    const std::string pcProgram = dir.File("pc/join_files");
    fs::create_directories(dir.File("pc"));
    const TRun pcBuild = Shell(cxx + Quoted(VEXMO_SOURCE_DIR "/examples/join_files/join_files.cpp") +
                                   " $(pkg-config --cflags --libs vexmo) -o " + Quoted(pcProgram),
                               pkgEnv);
    ASSERT_EQ(pcBuild.Status, 0) << pcBuild.Out << pcBuild.Err;
    ExpectJoinsClips(pcProgram, {"LD_LIBRARY_PATH=" + libdir});
    // The installed headers give the program the library's exception type to catch.
    const TRun padRefused =
        RunProgram({pcProgram, "--pad", "no-such-colour", dir.File("padded.mp4"), Media().File("first.mp4")},
                   {"LD_LIBRARY_PATH=" + libdir});
    EXPECT_EQ(padRefused.Status, 1) << padRefused.Err;
    EXPECT_NE(padRefused.Err.find("cannot pad with no-such-colour: Invalid 0xRRGGBB[AA] color string"), std::string::npos)
        << padRefused.Err;

    // The other examples build the same way, and one of them runs on the installed
    // library: they use only what is installed.
    for (const std::string example : {"convert_with_progress", "thumbnails", "frame_hook"}) {
        const TRun build = Shell(cxx + Quoted(VEXMO_SOURCE_DIR "/examples/" + example + "/" + example + ".cpp") +
                                     " $(pkg-config --cflags --libs vexmo) -o " + Quoted(dir.File("pc/" + example)),
                                 pkgEnv);
        EXPECT_EQ(build.Status, 0) << example << "\n" << build.Out << build.Err;
    }
    const TRun thumbnails = RunProgram({dir.File("pc/thumbnails"), Media().File("first.mp4"), dir.File("thumb")},
                                       {"LD_LIBRARY_PATH=" + libdir});
    EXPECT_EQ(thumbnails.Status, 0) << thumbnails.Err;
    EXPECT_TRUE(fs::exists(dir.File("thumb001.png"))) << thumbnails.Out << thumbnails.Err;

    // find_package(Vexmo): the example's own CMake project, alone.
    const std::string cmakeBuild = dir.File("cmake");
    const TRun configure = RunProgram({VEXMO_CMAKE_COMMAND, "-S", VEXMO_SOURCE_DIR "/examples/join_files", "-B", cmakeBuild,
                                "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" VEXMO_CXX_COMPILER});
    ASSERT_EQ(configure.Status, 0) << configure.Out << configure.Err;
    const TRun build = RunProgram({VEXMO_CMAKE_COMMAND, "--build", cmakeBuild});
    ASSERT_EQ(build.Status, 0) << build.Out << build.Err;
    ExpectJoinsClips(cmakeBuild + "/join_files");

    // The package's version file turns down a request for another minor version.
    const std::string otherVersion = dir.File("other-version");
    fs::create_directories(otherVersion);
    dir.WriteFile("other-version/CMakeLists.txt",
                  "cmake_minimum_required(VERSION 3.25)\nproject(other_version NONE)\nfind_package(Vexmo 0.1 REQUIRED)\n");
    const TRun refused = RunProgram({VEXMO_CMAKE_COMMAND, "-S", otherVersion, "-B", otherVersion + "/build",
                                     "-DCMAKE_PREFIX_PATH=" + prefix});
    EXPECT_NE(refused.Status, 0);
    EXPECT_NE(refused.Err.find(VEXMO_VERSION), std::string::npos) << refused.Err;
}

} // namespace
