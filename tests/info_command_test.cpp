// `vexmo info`: the built program run on generated media.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/MediaGenerator.h"
#include "support/MediaSet.h"
#include "support/TempDir.h"
#include "runtime/FFLoader.h"
#include "runtime/SizeTimeUtils.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// Runs the program through a shell and judges it by exit status, standard output and standard
// error, collected in one record per run. The media are generated once for the suite and shared by
// its tests. Both output streams go to fixed files in the media folder, which the next run
// overwrites, so runs must follow one another. A status of -1 means that the program did not end
// by itself.
struct TRun {
    int Status = -1;
    std::string Out, Err;
};

class InfoCommandTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Media = new TMediaSet();
        Media->Add("first clip.mp4");
        TMediaSpec wav;
        wav.Video = false;
        Media->Add("tone.wav", wav);
        MakeTextFile(Media->File("notes.mkv"));
        TMediaSpec tagged;
        tagged.Audio.clear();
        tagged.FrameCount = 2;
        tagged.Metadata = {{"title", "A\x1b[31mred\x1b[0m\rB\nStream #9: Video: fake"},
                           {"artist", "Zo\xc3\xab \xc2\x9b\x7f"}};
        Media->Add("tagged.mkv", tagged);
        TMediaSpec picture;
        picture.Audio.clear();
        picture.FrameCount = 1;
        picture.Container = "image2";
        picture.VideoCodec = "png";
        Media->Add("picture.png", picture);
        for (const int degrees : {90, -90, 180}) {
            TMediaSpec turned;
            turned.Audio.clear();
            turned.FrameCount = 2;
            turned.DisplayRotation = degrees;
            Media->Add("turned " + std::to_string(degrees) + ".mp4", turned);
        }
    }
    static void TearDownTestSuite() {
        delete Media;
        Media = nullptr;
    }

    // AStdin: a file given to the program as its standard input.
    // ASeconds > 0: the program is killed after that long (status -1).
    static TRun Run(const std::vector<std::string>& AArgs, const std::string& AStdin = "", int ASeconds = 0) {
        // KILL cannot be caught or ignored, so even a program stuck in a loop ends at the limit.
        std::string command = (ASeconds > 0 ? "timeout -s KILL " + std::to_string(ASeconds) + " " : std::string()) +
                              "\"" VEXMO_BIN_DIR "/vexmo\" info";
        // The double quotes keep a name with a space, such as "first clip.mp4", in one piece. The
        // shell still interprets quotes, dollar signs and backticks inside them, so arguments must
        // not contain any.
        for (const std::string& a : AArgs) command += " \"" + a + "\"";
        if (!AStdin.empty()) command += " <\"" + AStdin + "\"";
        command += " >\"" + Media->File("out.txt") + "\" 2>\"" + Media->File("err.txt") + "\"";
        TRun run;
        const int status = std::system(command.c_str());
        // A process ended by KILL is reported as 128 + 9 = 137, which is mapped to -1 like any
        // other end that is not a normal exit.
        run.Status = WIFEXITED(status) && WEXITSTATUS(status) != 137 ? WEXITSTATUS(status) : -1;
        run.Out = ReadFile(Media->File("out.txt"));
        run.Err = ReadFile(Media->File("err.txt"));
        return run;
    }

    static TMediaSet* Media;
};

TMediaSet* InfoCommandTest::Media = nullptr;

} // namespace

TEST_F(InfoCommandTest, DescribesEveryFile) {
    const TRun run = Run({Media->File("first clip.mp4"), Media->File("tone.wav")});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    const size_t first = run.Out.find("File Name: " + Media->File("first clip.mp4") + "\n");
    const size_t second = run.Out.find("File Name: " + Media->File("tone.wav") + "\n");
    ASSERT_NE(first, std::string::npos) << run.Out;
    ASSERT_NE(second, std::string::npos) << run.Out;
    // The descriptions must come in the order of the arguments.
    EXPECT_LT(first, second);
    EXPECT_NE(run.Out.find("Format Name: mov,mp4,m4a,3gp,3g2,mj2\n"), std::string::npos);
    EXPECT_NE(run.Out.find("  Stream #1(und): Audio: aac"), std::string::npos);
    EXPECT_NE(run.Out.find("Format Name: wav\n"), std::string::npos);
    EXPECT_NE(run.Out.find("  Stream #0: Audio: pcm_s16le"), std::string::npos);
}

// A phone's portrait clip is stored on its side with a display matrix: the description
// says how players turn it, under its video stream.
TEST_F(InfoCommandTest, TellsHowADisplayMatrixTurnsThePictures) {
    const struct {
        const char* file;
        const char* shown;  // empty: no display matrix line
    } cases[] = {
        {"turned 90.mp4", "turned 90 degrees clockwise"},
        {"turned -90.mp4", "turned 270 degrees clockwise"},
        {"turned 180.mp4", "turned 180 degrees clockwise"},
        {"first clip.mp4", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TRun run = Run({Media->File(c.file)});
        ASSERT_EQ(run.Status, 0) << run.Err;
        const size_t video = run.Out.find(": Video: ");
        const size_t line = run.Out.find("    Display matrix: shown ");
        ASSERT_NE(video, std::string::npos) << run.Out;
        if (!*c.shown) {
            EXPECT_EQ(line, std::string::npos) << run.Out;
            continue;
        }
        ASSERT_NE(line, std::string::npos) << run.Out;
        EXPECT_LT(video, line);
        EXPECT_EQ(run.Out.substr(line, run.Out.find('\n', line) - line),
                  std::string("    Display matrix: shown ") + c.shown);
    }
}

// A --libdir folder that lacks libraries gets them from the system search: each is named,
// and a set from two folders is warned about; the file is described all the same.
TEST_F(InfoCommandTest, ALibraryFolderThatLacksLibrariesIsWarnedAbout) {
    ASSERT_TRUE(FFLoader().Load(DecoderLibraries)) << FFLoader().LastErrMsg();
    const std::string systemUtil = FFLoader().LoadedFileName(avUtil);
    TempDir empty, onlyUtil;
    std::filesystem::copy_file(systemUtil, onlyUtil.File(FFLoader().LibraryNames(avUtil)));
    const struct {
        std::string libdir;
        int notInFolder;  // libraries named as not in the folder
        bool mixed;
    } cases[] = {
        {empty.Path().string(), 6, false},
        {onlyUtil.Path().string(), 5, true},
        {std::filesystem::path(systemUtil).parent_path().string(), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.libdir);
        const TRun run = Run({"--libdir", c.libdir, Media->File("first clip.mp4")});
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_NE(run.Out.find("File Name: " + Media->File("first clip.mp4") + "\n"), std::string::npos) << run.Out;
        int notIn = 0;
        const std::string warning = "vexmo info: warning: ";
        for (size_t at = 0; (at = run.Err.find(" is not in " + c.libdir + "; loaded from ", at)) != std::string::npos; ++at)
            ++notIn;
        EXPECT_EQ(notIn, c.notInFolder) << run.Err;
        EXPECT_EQ(run.Err.find("the libraries come from more than one folder") != std::string::npos, c.mixed) << run.Err;
        if (c.notInFolder) {
            EXPECT_EQ(run.Err.rfind(warning, 0), 0u) << run.Err;
        }
    }
}

TEST_F(InfoCommandTest, AFailingFileReportsItsErrorAndTheOthersStillPrint) {
    const std::string missing = Media->File("missing.avi");
    const std::string notes = Media->File("notes.mkv");
    const TRun run = Run({missing, Media->File("tone.wav"), notes});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Out.find("File Name: " + Media->File("tone.wav")), std::string::npos) << run.Out;
    // The failing file must not leave even a heading on standard output; it appears in the error
    // text only.
    EXPECT_EQ(run.Out.find("missing.avi"), std::string::npos);
    // The exact match also fixes the order of the messages and rules out further lines, for
    // instance from the libraries' own logging.
    EXPECT_EQ(run.Err, "vexmo info: " + missing + ": No such file or directory\n" + "vexmo info: " + notes +
                           ": Invalid data found when processing input\n");
}

// No file, or --libdir without its folder at the end (not a file of that name).
TEST_F(InfoCommandTest, WithoutFilesPrintsItsUsage) {
    const std::vector<std::string> cases[] = {
        {},
        {"--libdir"},
        {"--libdir", Media->Dir().Path().string()},
        {Media->File("tone.wav"), "--libdir"},
    };
    for (const auto& args : cases) {
        const TRun run = Run(args);
        EXPECT_EQ(run.Status, 2) << args.size();
        EXPECT_EQ(run.Out, "") << args.size();
        EXPECT_EQ(run.Err, "Usage: vexmo info [--libdir DIR] FILE...\n") << args.size();
    }
}

TEST_F(InfoCommandTest, ControlCharactersOfTagsAreShownEscaped) {
    const TRun run = Run({Media->File("tagged.mkv")});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("  title           : A\\x1b[31mred\\x1b[0m\\rB\\nStream #9: Video: fake\n"),
              std::string::npos)
        << run.Out;
    // Printable non-ASCII text stays as it is; C1 controls and DEL are escaped.
    EXPECT_NE(run.Out.find(": Zo\xc3\xab \\u009b\\x7f\n"), std::string::npos) << run.Out;
    // The cast is needed because bytes of non-ASCII text are negative where char is signed and
    // would fail the comparison. Line feed is the only control below 0x20 let through, so a tab
    // would fail too.
    for (const char c : run.Out)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    // Real stream lines are indented by two spaces. An unescaped line feed in the title would put
    // the forged one at the start of a line.
    EXPECT_EQ(run.Out.find("\nStream #9"), std::string::npos);
}

TEST_F(InfoCommandTest, FileSizeComesFromTheFileSystemAndIsUnknownForPipes) {
    const std::string picture = Media->File("picture.png");
    const std::string wav = Media->File("tone.wav");
    const struct {
        std::string arg, stdinFile, size;
    } cases[] = {
        // The image demuxer opens its files itself: the size still comes from the file.
        {picture, "", FormatFileSize(static_cast<int64_t>(std::filesystem::file_size(picture)))},
        {wav, "", FormatFileSize(static_cast<int64_t>(std::filesystem::file_size(wav)))},
        {"pipe:0", wav, "unknown"},
    };
    for (const auto& c : cases) {
        // For "pipe:0" standard input is redirected from tone.wav, a regular file, yet the
        // expected size is still "unknown".
        const TRun run = Run({c.arg}, c.stdinFile);
        ASSERT_EQ(run.Status, 0) << c.arg << ": " << run.Err;
        EXPECT_NE(run.Out.find("\nFile Size: " + c.size + "\n"), std::string::npos) << c.arg << "\n" << run.Out;
    }
}

TEST_F(InfoCommandTest, AFailedWriteToStdoutIsReported) {
    // Built by hand because Run sends standard output to a file. Writes to /dev/full fail with "No
    // space left on device", while the error text still reaches err.txt.
    const std::string command = "\"" VEXMO_BIN_DIR "/vexmo\" info \"" + Media->File("tone.wav") +
                                "\" >/dev/full 2>\"" + Media->File("err.txt") + "\"";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(Media->File("err.txt")), "vexmo info: error writing to standard output: No space left on device\n");
}

// Endless or huge inputs named like media files end soon, with a message that names the
// limit, in bounded memory.  The program runs under a time limit so that a regression
// fails instead of hanging the suite.
TEST_F(InfoCommandTest, EndlessAndHugeInputsEndWithinTheOpeningLimit) {
    const std::string zeros = Media->File("zeros.mp3");
    {
        // The file has to exist before it can be resized. 200u << 20 is 200 MiB, well past the 32
        // MiB at which the opening gives up.
        std::ofstream(zeros).close();
        std::filesystem::resize_file(zeros, 200u << 20);  // sparse: reads as zeros
    }
    const struct {
        std::string name;
        std::string target;  // a symbolic link to this, empty: the file as it is
    } cases[] = {
        {"z.mp3", "/dev/zero"}, {"z.h264", "/dev/zero"}, {"r.flac", "/dev/urandom"}, {"zeros.mp3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Media->File(c.name);
        if (!c.target.empty()) {
            // Creating a link fails if the path already exists. The link lends the endless device
            // a media file's extension.
            std::filesystem::remove(path);
            std::filesystem::create_symlink(c.target, path);
        }
        const auto start = std::chrono::steady_clock::now();
        // A run cut off after 60 seconds returns -1, so the status check below fails as well as
        // the time check.
        const TRun run = Run({path}, "", 60);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_EQ(run.Status, 1) << run.Err;
        EXPECT_EQ(run.Err, "vexmo info: " + path + ": no media found in the first 32 MiB read (the opening's limit)\n");
        EXPECT_EQ(run.Out, "");
    }
    // Peak memory of the largest program run so far (the runs above included).
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // Linux gives this value in KiB, so the bound is 1 GiB. It is the peak of the largest single
    // child waited for, not a sum over all runs.
    EXPECT_LT(usage.ru_maxrss, 1024 * 1024) << "KiB";
}
