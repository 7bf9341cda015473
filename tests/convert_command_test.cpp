// vexmo convert, run as a program.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/MediaReadBack.h"
#include "support/MediaSet.h"
#include "support/TempDir.h"

using namespace vexmo::test;

namespace {

using TRun = TChildRun;

std::vector<std::string> ConvertArgs(const std::vector<std::string>& AArgs) {
    std::vector<std::string> args = {VEXMO_BIN_DIR "/vexmo", "convert"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    return args;
}

// "vexmo convert" with exactly these arguments, running, its stdout and stderr going
// to files.
class TConvertProcess : public TChildProcess {
public:
    explicit TConvertProcess(const std::vector<std::string>& AArgs) : TChildProcess(ConvertArgs(AArgs)) {}
};

TRun Convert(const std::vector<std::string>& AArgs) { return TConvertProcess(AArgs).Wait(); }

// "vexmo convert" with its stderr on a pseudo-terminal (stdout to a file); Err is what
// the terminal received, with the terminal's line ends ("\r\n") as they come.
TRun ConvertOnTerminal(const std::vector<std::string>& AArgs) {
    TChildOptions options;
    options.Terminal = true;
    return TChildProcess(ConvertArgs(AArgs), options).Wait();
}

// Lines of AText (split at line feeds) that are progress lines.
std::vector<std::string> ProgressLines(const std::string& AText) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < AText.size()) {
        size_t end = AText.find('\n', start);
        if (end == std::string::npos) end = AText.size();
        const std::string line = AText.substr(start, end - start);
        if (line.find("size=") != std::string::npos && line.find(" bitrate=") != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string JoinedFlags(const std::vector<std::string>& AFlags) {
    std::string text;
    for (const std::string& flag : AFlags) text += flag + " ";
    return text;
}

size_t CountOf(const std::string& AText, const std::string& APart) {
    size_t count = 0;
    for (size_t at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1)) ++count;
    return count;
}

// Clips whose pictures carry their frame index.
TMediaSet& Media() {
    static TMediaSet* media = [] {
        auto* set = new TMediaSet();
        set->Add("av.mp4");  // 25 frames at 25 fps, 1 s of stereo audio
        set->Add("av.mkv");
        TMediaSpec video;
        video.Audio.clear();
        set->Add("video.mkv", video);
        TMediaSpec tone;
        tone.Video = false;
        tone.AudioSeconds = 2;
        tone.Audio[0].Codec = "pcm_s16le";
        set->Add("tone.wav", tone);
        TMediaSpec slow;
        slow.FrameCount = 100;
        set->Add("slow.mkv", slow);
        return set;
    }();
    return *media;
}

std::string In(const std::string& AName) { return Media().File(AName); }

bool Contains(const std::string& AText, const std::string& APart) {
    return AText.find(APart) != std::string::npos;
}

bool EndsWith(const std::string& AText, const std::string& AEnd) {
    return AText.size() >= AEnd.size() && AText.compare(AText.size() - AEnd.size(), AEnd.size(), AEnd) == 0;
}

} // namespace

TEST(ConvertCommandTest, InformationGoesToStdoutAndExitsZero) {
    const TRun run = Convert({"-hide_banner", "-encoders"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_TRUE(Contains(run.Out, " mpeg4 "));
    EXPECT_TRUE(Contains(run.Out, " aac "));
    EXPECT_FALSE(Contains(run.Out, "\r"));
    EXPECT_FALSE(Contains(run.Out, "ParseOptions"));
    EXPECT_TRUE(Contains(run.Err, "ParseOptions: -hide_banner -encoders"));

    const TRun version = Convert({"--options", "-hide_banner -version"});
    EXPECT_EQ(version.ExitCode, 0) << version.Err;
    EXPECT_EQ(version.Out.rfind("Vexmo 10.1\n", 0), 0u) << version.Out;
    EXPECT_TRUE(Contains(version.Err, "ParseOptions: -hide_banner -version"));

    // Control characters of the echoed option text (a tag value here) reach stderr escaped.
    const TRun tagged = Convert({"-hide_banner", "-metadata", "title=\x1b[31mred\r\nStream #9: fake", "-version"});
    EXPECT_EQ(tagged.ExitCode, 0) << tagged.Err;
    EXPECT_TRUE(Contains(tagged.Err, "title=\\x1b[31mred\\r\\nStream #9: fake")) << tagged.Err;
    EXPECT_FALSE(Contains(tagged.Err, "\x1b"));
    EXPECT_FALSE(Contains(tagged.Err, "\r"));
}

TEST(ConvertCommandTest, ArgumentsReachTheEngineUnchanged) {
    // Spaces, quotes and a trailing backslash survive the way through one option string.
    const TRun run = Convert({"-hide_banner", "-h", "filter=no such \"filter\"\\"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_TRUE(Contains(run.Err, "[Error] Unknown filter 'no such \"filter\"\\'.\n")) << run.Err;

    const TRun input = Convert({"-hide_banner", "-y", "-i", "/no such dir/a \"b\".mp4", "out.mp4"});
    EXPECT_EQ(input.ExitCode, 1);
    EXPECT_TRUE(Contains(input.Err, "/no such dir/a \"b\".mp4")) << input.Err;
}

TEST(ConvertCommandTest, FailuresPrintTheEnginesErrorAndExitNonZero) {
    const TRun bad = Convert({"-hide_banner", "-stats_period", "0"});
    EXPECT_EQ(bad.ExitCode, 1);
    EXPECT_TRUE(Contains(bad.Err, "stats_period 0 must be positive."));
    EXPECT_TRUE(EndsWith(bad.Err, "] Error parsing global options: Invalid argument\n")) << bad.Err;
    EXPECT_EQ(bad.Out, "");

    // The usage line names the command, not the library routine the text goes to.
    const TRun empty = Convert({"-hide_banner"});
    EXPECT_EQ(empty.ExitCode, 1);
    EXPECT_TRUE(Contains(empty.Out, "usage: vexmo convert [options] [[infile options] -i infile]... "
                                    "{[outfile options] outfile}...\n"))
        << empty.Out;
    EXPECT_FALSE(Contains(empty.Out + empty.Err, "AddTask")) << empty.Out << empty.Err;
    EXPECT_TRUE(EndsWith(empty.Err, "Please refer to the demos and/or Docs/GettingStarted/Encoder.txt\n"));
    const std::string refer = "Please refer to the demos and/or Docs/GettingStarted/Encoder.txt";
    EXPECT_EQ(empty.Err.find(refer), empty.Err.rfind(refer)) << "once: " << empty.Err;

    for (const std::vector<std::string>& args : {std::vector<std::string>{"--options"}, std::vector<std::string>{}}) {
        const TRun usage = Convert(args);
        EXPECT_EQ(usage.ExitCode, 2);
        EXPECT_TRUE(Contains(usage.Err, "Usage: vexmo convert")) << usage.Err;
        EXPECT_EQ(usage.Out, "");
    }

    const TRun help = Convert({"-hide_banner", "-h"});
    EXPECT_EQ(help.ExitCode, 0) << help.Err;
    EXPECT_EQ(help.Out.rfind("Vexmo - Vexmo\nusage: vexmo convert [options] ", 0), 0u) << help.Out;
}

// Each error reaches stderr exactly once, whether the log shows it or is silenced.
TEST(ConvertCommandTest, EachErrorIsPrintedOnce) {
    TempDir dir;
    const std::string missing = dir.File("missing.mp4");
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"-hide_banner", "-i", missing, "-f", "null", "-"},
         {missing + ": No such file or directory", "Error opening input files: No such file or directory"}},
        {{"-hide_banner", "-v", "quiet", "-i", missing, "-f", "null", "-"},
         {missing + ": No such file or directory", "Error opening input files: No such file or directory"}},
        {{"-hide_banner", "-stats_period", "0"}, {"Error parsing global options: Invalid argument"}},
        {{"-hide_banner", "-h", "filter=nosuch"}, {"Unknown filter 'nosuch'."}},
        {{"-hide_banner", "-h", "encoder=nosuch"}, {"Codec 'nosuch' is not recognized by FFmpeg."}},
        {{"-hide_banner", "-h", "muxer=nosuch"}, {"Unknown format 'nosuch'."}},
        // Failures of the run, after the options were taken.
        {{"-hide_banner", "-i", In("video.mkv"), "-vf", "nosuch", "-f", "null", "-"},
         {"Error while processing the decoded data for stream #0:0: Invalid argument"}},
        {{"-hide_banner", "-v", "quiet", "-i", In("video.mkv"), "-vf", "nosuch", "-f", "null", "-"},
         {"Error while processing the decoded data for stream #0:0: Invalid argument"}},
        // A message of two lines.
        {{"-hide_banner", "-i", In("video.mkv"), "-map", "0:a", "-f", "null", "-"},
         {"Stream map '0:a' matches no streams.", "To ignore this, add a trailing '?' to the map."}},
        {{"-hide_banner", "-v", "quiet", "-i", In("video.mkv"), "-map", "0:a", "-f", "null", "-"},
         {"Stream map '0:a' matches no streams.", "To ignore this, add a trailing '?' to the map."}},
        // A failure of the run; the statistics file would have replaced the input.
        {{"-hide_banner", "-i", In("av.mp4"), "-vstats_file", In("av.mp4"), "-c:v", "mpeg4", "-f", "null", "-"},
         {"vstats file " + In("av.mp4") + " same as Input #0"}},
        {{"-hide_banner", "-progress", In("av.mp4"), "-i", In("av.mp4"), "-f", "null", "-"},
         {"Progress file " + In("av.mp4") + " same as Input #0"}},
    };
    const std::string input = ReadFile(In("av.mp4"));
    for (const auto& c : cases) {
        const TRun run = Convert(c.args);
        EXPECT_EQ(run.ExitCode, 1) << c.args[2];
        EXPECT_EQ(run.Out, "") << c.args[2];
        for (const std::string& line : c.lines) {
            const size_t first = run.Err.find(line + "\n");
            ASSERT_NE(first, std::string::npos) << line << "\n" << run.Err;
            EXPECT_EQ(run.Err.find(line + "\n", first + 1), std::string::npos) << line << "\n" << run.Err;
        }
    }
    EXPECT_EQ(ReadFile(In("av.mp4")), input);
}

// An output format that cannot be had ends the run with a message naming it, given once,
// not with a bare error code.
TEST(ConvertCommandTest, AnOutputFormatThatCannotBeHadIsNamed) {
    TempDir dir;
    const struct {
        std::vector<std::string> output;
        std::string message;
    } cases[] = {
        {{"-f", "nosuchformat", dir.File("out")},
         "Requested output format 'nosuchformat' is not a suitable output format"},
        {{dir.File("out.nosuchext")}, "Unable to choose an output format for '" + dir.File("out.nosuchext") +
                                          "'; use a standard extension for the filename or specify the format manually."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-hide_banner", "-i", In("av.mp4")};
        args.insert(args.end(), c.output.begin(), c.output.end());
        const TRun run = Convert(args);
        EXPECT_EQ(run.ExitCode, 1) << run.Err;
        EXPECT_TRUE(EndsWith(run.Err, c.message + "\n")) << run.Err;
        EXPECT_EQ(run.Err.find(c.message), run.Err.rfind(c.message)) << "once: " << run.Err;
        EXPECT_TRUE(std::filesystem::is_empty(dir.Folder())) << "nothing written";
    }
}

// A full disk ends the run with its reason, given once, as the last word.
TEST(ConvertCommandTest, AFullDiskIsReportedOnce) {
    const TRun run = Convert({"-hide_banner", "-i", In("av.mp4"), "-c", "copy", "-y", "-f", "matroska", "/dev/full"});
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    EXPECT_TRUE(EndsWith(run.Err, "No space left on device\n")) << run.Err;
    EXPECT_EQ(run.Err.find("No space left on device"), run.Err.rfind("No space left on device")) << run.Err;
}

// Endless inputs and scripts end soon with a message naming the limit.  A run that
// does not end within the time limit is killed, so that a regression fails instead of
// hanging the suite.
TEST(ConvertCommandTest, EndlessInputsAndScriptsEndAtTheirLimits) {
    TempDir dir;
    const std::string zeros = dir.File("z.mp3");
    std::filesystem::create_symlink("/dev/zero", zeros);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-i", zeros, "-f", "null", "-"}, zeros + ": no media found in the first 32 MiB read (the opening's limit)\n"},
        {{"-filter_complex_script", "/dev/zero", "-i", In("av.mp4"), "-f", "null", "-"},
         "Script file /dev/zero is larger than 16 MiB.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"-hide_banner"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TConvertProcess process(args);
        const bool said = process.WaitForErr(c.message, 60);
        if (!said) process.Signal(SIGKILL);
        const TRun run = process.Wait();
        EXPECT_TRUE(said) << run.Err;
        EXPECT_EQ(run.ExitCode, 1) << run.Err;
    }
}

// Output that cannot be written is an error, not a silent success.
TEST(ConvertCommandTest, AFailedWriteToStdoutIsReported) {
    TempDir dir;
    const std::string err = dir.File("err.txt");
    const struct {
        std::string args;
        std::string name;  // the command the message names
    } cases[] = {
        {"convert -hide_banner -formats", "convert"},
        {"help", "help"},
        {"--help", "help"},
        {"", "help"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string command = "\"" VEXMO_BIN_DIR "/vexmo\" " + c.args + " >/dev/full 2>\"" + err + "\"";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_TRUE(EndsWith(ReadFile(err), "vexmo " + c.name + ": error writing to standard output: No space left on device\n"))
            << ReadFile(err);
    }
}

TEST(ConvertCommandTest, StreamCopyKeepsEveryPacket) {
    TempDir dir;
    const TReadBack av = ReadBack(In("av.mp4"));
    const TReadBack tone = ReadBack(In("tone.wav"));
    ASSERT_TRUE(av.Opened && tone.Opened) << av.Error << tone.Error;
    const int64_t avSamples = av.AudioSamples, toneSamples = tone.AudioSamples;
    struct TCase {
        std::vector<std::string> args;  // before the output name
        std::string output;
        std::vector<int> frames;
        int64_t samples;
        int64_t tolerance = 0;  // samples
    } cases[] = {
        {{"-i", In("av.mp4"), "-c", "copy"}, "mp4.mkv", IndexRange(0, 25), avSamples},
        {{"-i", In("av.mkv"), "-c", "copy"}, "mkv.mkv", IndexRange(0, 25), avSamples},
        {{"-i", In("tone.wav"), "-c", "copy"}, "tone.wav", {}, toneSamples},
        // Output start and length: the copy starts at the key frame 12 (0.48 s).
        {{"-i", In("video.mkv"), "-c", "copy", "-ss", "0.48"}, "ss.mkv", IndexRange(12, 13), 0},
        {{"-i", In("av.mkv"), "-c", "copy", "-t", "0.48"}, "t.mkv", IndexRange(0, 12), avSamples * 48 / 100, 1024},
        {{"-i", In("video.mkv"), "-c", "copy", "-to", "0.6"}, "to.mkv", IndexRange(0, 15), 0},
        {{"-stream_loop", "1", "-i", In("video.mkv"), "-c", "copy"}, "loop.mkv",
         [] {
             std::vector<int> twice = IndexRange(0, 25);
             twice.insert(twice.end(), twice.begin(), twice.end());
             return twice;
         }(),
         0},
        // Two inputs into one output.
        {{"-i", In("video.mkv"), "-i", In("tone.wav"), "-map", "0:v", "-map", "1:a", "-c", "copy"}, "two.mkv",
         IndexRange(0, 25), toneSamples},
        // The output ends with its shortest stream: 1 s of video, 2 s of audio.
        {{"-i", In("video.mkv"), "-i", In("tone.wav"), "-map", "0:v", "-map", "1:a", "-c", "copy", "-shortest"},
         "shortest.mkv", IndexRange(0, 25), toneSamples / 2, 4096},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> args = {"-hide_banner"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string out = dir.File(c.output);
        args.insert(args.end(), {"-y", out});
        SCOPED_TRACE(c.output);
        const TRun run = Convert(args);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out, "");
        const TReadBack back = ReadBack(out);
        ASSERT_TRUE(back.Opened) << back.Error;
        EXPECT_EQ(back.FrameIndices, c.frames);
        EXPECT_NEAR(static_cast<double>(back.AudioSamples), static_cast<double>(c.samples),
                    static_cast<double>(c.tolerance));
    }
}

TEST(ConvertCommandTest, ShortestCutsEveryStreamAtTheShortestOnesEnd) {
    TempDir dir;
    const TReadBack tone = ReadBack(In("tone.wav"));
    ASSERT_TRUE(tone.Opened) << tone.Error;
    const int64_t toneSamples = tone.AudioSamples;  // 2 s
    struct TCase {
        std::vector<std::string> inputs;
        std::string output;
        int frames;       // video frames up to the shortest stream's end, give or take one
        int64_t samples;  // audio samples up to it, give or take one packet
    } cases[] = {
        // 4 s of video cut at the end of 2 s of audio; the audio's time base differs
        // from the one the muxer chooses.
        {{"-i", In("slow.mkv"), "-i", In("tone.wav")}, "video_cut.mkv", 50, toneSamples},
        // 1 s of video from an input whose time base differs from the output's.
        {{"-i", In("av.mp4"), "-i", In("tone.wav")}, "audio_cut.mkv", 25, toneSamples / 2},
    };
    for (const TCase& c : cases) {
        // The demuxing threads race each other: every run must give the same cut.
        for (int attempt = 0; attempt < 5; ++attempt) {
            SCOPED_TRACE(c.output + " run " + std::to_string(attempt));
            std::vector<std::string> args = {"-hide_banner"};
            args.insert(args.end(), c.inputs.begin(), c.inputs.end());
            const std::string out = dir.File(c.output);
            args.insert(args.end(), {"-map", "0:v", "-map", "1:a", "-c", "copy", "-shortest", "-y", out});
            const TRun run = Convert(args);
            ASSERT_EQ(run.ExitCode, 0) << run.Err;
            const TReadBack back = ReadBack(out);
            ASSERT_TRUE(back.Opened) << back.Error;
            const int frames = static_cast<int>(back.FrameIndices.size());
            EXPECT_NEAR(frames, c.frames, 1);
            EXPECT_EQ(back.FrameIndices, IndexRange(0, frames));
            EXPECT_NEAR(static_cast<double>(back.AudioSamples), static_cast<double>(c.samples), 4096.0);
        }
    }
}

TEST(ConvertCommandTest, StdoutCarriesOnlyTheOutput) {
    TempDir dir;
    // The banner and the log go to stderr, also with -v quiet.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-i", In("av.mp4"), "-c", "copy", "-y", dir.File("a.mkv")},
          std::vector<std::string>{"-v", "quiet", "-i", In("av.mp4"), "-c", "copy", "-y", dir.File("b.mkv")},
          std::vector<std::string>{"-i", In("av.mp4"), "-c", "copy", "-f", "null", "-"}}) {
        const TRun run = Convert(args);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out, "");
        EXPECT_TRUE(Contains(run.Err, "Vexmo 10.1\n")) << run.Err;
    }

    // An output to stdout is the media and nothing else.
    for (const char* name : {"-", "pipe:1"}) {
        TConvertProcess process({"-i", In("av.mp4"), "-c", "copy", "-f", "matroska", name});
        const TRun run = process.Wait();
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        const TReadBack back = ReadBack(process.OutFile());
        ASSERT_TRUE(back.Opened) << back.Error;
        EXPECT_EQ(back.FrameIndices, IndexRange(0, 25));
    }
}

TEST(ConvertCommandTest, FailedRunsExitWithOneAndTheirMessage) {
    TempDir dir;
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-c:v", "h263", "-s", "100x100", "-y", dir.File("encoded.mkv")},
         "Error while opening encoder for output stream #0:0 (video)"},
        // A single picture file refuses the second picture.
        {{"-y", dir.File("x.jpg")}, "Error writing output file " + dir.File("x.jpg") + ": Invalid argument"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-hide_banner", "-i", In("av.mp4")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const TRun run = Convert(args);
        EXPECT_EQ(run.ExitCode, 1) << run.Err;
        EXPECT_TRUE(Contains(run.Err, c.message)) << run.Err;
        EXPECT_FALSE(Contains(run.Err, "Please check")) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
}

// A header that fails half-way leaves bytes behind; a file the run created is removed,
// a file that existed before is left in place.
TEST(ConvertCommandTest, AHeaderThatCannotBeWrittenLeavesNoFileTheRunCreated) {
    TempDir dir;
    std::string wav = ReadFile(In("tone.wav"));
    ASSERT_GT(wav.size(), 24u);
    wav.replace(20, 4, "\xff\xff\xff\xff");  // format tag and channel count of the fmt chunk
    const std::string input = dir.WriteFile("bad header.wav", wav);
    const std::string output = dir.File("out.mkv");
    const TRun run = Convert({"-hide_banner", "-i", input, "-c", "copy", output});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(Contains(run.Err, "Could not write header")) << run.Err;
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST(ConvertCommandTest, SignalsStopTheRunWithItsOutputClosed) {
    TempDir dir;
    const struct {
        int signal, status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string out = dir.File("stopped" + std::to_string(c.status) + ".mkv");
        TConvertProcess process({"-hide_banner", "-re", "-i", In("slow.mkv"), "-c", "copy", "-y", out});
        // -re reads the 4 s clip at its own pace: the signal comes in the middle, once the
        // run has started (a slow start, e.g. in a sanitizer build, must not let the signal
        // arrive before the program handles it).
        ASSERT_TRUE(process.WaitForErr("Stream mapping:", 60));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        process.Signal(c.signal);
        const TRun run = process.Wait();
        EXPECT_EQ(run.ExitCode, c.status) << run.Err;
        const TReadBack back = ReadBack(out);
        ASSERT_TRUE(back.Opened) << back.Error;
        EXPECT_GT(back.VideoPackets, 0);
        EXPECT_LT(back.VideoPackets, 100);
        EXPECT_EQ(back.FrameIndices, IndexRange(0, back.VideoPackets));
    }
}

TEST(ConvertCommandTest, ProgressLinesGoToStderrOnePerReport) {
    TempDir dir;
    struct TCase {
        std::vector<std::string> flags;
        size_t least, most;  // progress lines
    } cases[] = {
        {{"-stats_period", "0.1"}, 5, 20},
        {{"-stats_period", "0.1", "-stats"}, 5, 20},
        {{"-stats_period", "0.1", "-nostats"}, 1, 1},
        // Below the info level the line goes with the other information, unless asked for.
        {{"-stats_period", "0.1", "-v", "warning"}, 0, 0},
        {{"-stats_period", "0.1", "-v", "warning", "-stats"}, 5, 20},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> args = {"-hide_banner"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.insert(args.end(), {"-re", "-i", In("av.mkv"), "-c", "copy", "-y", dir.File("progress.mkv")});
        SCOPED_TRACE(JoinedFlags(c.flags));
        const TRun run = Convert(args);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err.find('\r'), std::string::npos) << "not a terminal: no redrawing";
        // Each of these options is taken as it is: nothing is refused, and below the info
        // level no information line shows (the echo of the options included).
        EXPECT_FALSE(Contains(run.Err, "[Error]")) << run.Err;
        const bool belowInfo = std::find(c.flags.begin(), c.flags.end(), "warning") != c.flags.end();
        EXPECT_EQ(Contains(run.Err, "[Info]"), !belowInfo) << run.Err;
        const std::vector<std::string> lines = ProgressLines(run.Err);
        EXPECT_GE(lines.size(), c.least) << run.Err;
        EXPECT_LE(lines.size(), c.most) << run.Err;
        if (lines.empty()) continue;
        EXPECT_EQ(lines.back().rfind("frame=   25 fps=", 0), 0u) << lines.back();
        EXPECT_NE(lines.back().find(" q=-1.0 Lsize="), std::string::npos) << lines.back();
        EXPECT_EQ(CountOf(run.Err, "Lsize="), 1u);
        // The closing summary follows the last line.
        EXPECT_LT(run.Err.find("Lsize="), run.Err.find("video:"));
    }
}

TEST(ConvertCommandTest, OnATerminalTheProgressLineIsRedrawnInPlace) {
    TempDir dir;
    const std::string out = dir.File("terminal.mkv");
    const TRun run = ConvertOnTerminal(
        {"-hide_banner", "-stats_period", "0.1", "-re", "-i", In("av.mkv"), "-c", "copy", "-y", out});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "");
    const size_t first = run.Err.find("\rsize=") < run.Err.find("\rframe=") ? run.Err.find("\rsize=")
                                                                            : run.Err.find("\rframe=");
    const size_t last = run.Err.find("\rframe=   25 fps=");
    ASSERT_NE(first, std::string::npos) << run.Err;
    ASSERT_NE(last, std::string::npos) << run.Err;
    EXPECT_GE(CountOf(run.Err, "\rframe=") + CountOf(run.Err, "\rsize="), 5u) << run.Err;
    // Every report overwrites the one before on the same line ...
    EXPECT_EQ(run.Err.substr(first, last - first).find('\n'), std::string::npos) << run.Err;
    // ... and the last one ends it before the closing summary.
    const size_t lineEnd = run.Err.find('\n', last);
    ASSERT_NE(lineEnd, std::string::npos);
    EXPECT_NE(run.Err.substr(last, lineEnd - last).find(" Lsize="), std::string::npos);
    EXPECT_LT(lineEnd, run.Err.find("video:"));
    const TReadBack back = ReadBack(out);
    EXPECT_EQ(back.FrameIndices, IndexRange(0, 25));
}

TEST(ConvertCommandTest, ProgressTextGoesToTheGivenFile) {
    TempDir dir;
    const std::string progress = dir.File("progress.txt");
    const TRun run = Convert({"-hide_banner", "-nostats", "-progress", progress, "-i", In("av.mp4"), "-c", "copy",
                              "-y", dir.File("p.mkv")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::string text = ReadFile(progress);
    EXPECT_TRUE(EndsWith(text, "progress=end\n")) << text;
    EXPECT_TRUE(Contains(text, "frame=25\n")) << text;
    EXPECT_TRUE(Contains(text, "total_size=" + std::to_string(std::filesystem::file_size(dir.File("p.mkv"))) + "\n"))
        << text;
}

// Devices made from the command line on the CPU implementations of OpenCL (pocl) and
// Vulkan (lavapipe) filter real pictures; devices that cannot be made here end the run.
TEST(ConvertCommandTest, HardwareDevicesFilterPicturesOrFailClearly) {
    TempDir dir;
    const std::string opencl = "format=yuv420p,hwupload,avgblur_opencl=sizeX=3,hwdownload,format=yuv420p";
    const std::string vulkan = "format=yuv420p,hwupload,avgblur_vulkan=sizeX=3,hwdownload,format=yuv420p";
    struct TCase {
        const char* name;
        std::vector<std::string> args;  // before the output options
        int status;
        const char* logged;  // a text stderr must hold, or ""
    } cases[] = {
        {"OpenCL filter", {"-init_hw_device", "opencl=cl", "-filter_hw_device", "cl", "-i", In("video.mkv"), "-vf", opencl}, 0, ""},
        {"Vulkan filter", {"-init_hw_device", "vulkan=vk", "-filter_hw_device", "vk", "-i", In("video.mkv"), "-vf", vulkan}, 0, ""},
        // Unnamed devices are named after their type and a number.
        {"automatic names",
         {"-init_hw_device", "opencl", "-init_hw_device", "opencl", "-filter_hw_device", "opencl1", "-i", In("video.mkv"), "-vf", opencl},
         0, ""},
        // Without -filter_hw_device the graph takes the last device, with a warning.
        {"default filter device",
         {"-init_hw_device", "opencl=a", "-init_hw_device", "vulkan=b", "-i", In("video.mkv"), "-vf", vulkan},
         0, "device b of type vulkan is picked for filters by default"},
        {"derived device",
         {"-init_hw_device", "vulkan=vk", "-init_hw_device", "vulkan=derived@vk", "-filter_hw_device", "derived", "-i", In("video.mkv"), "-vf", vulkan},
         0, ""},
        {"automatic decoding falls back to software", {"-hwaccel", "auto", "-i", In("video.mkv")}, 0,
         "Auto hwaccel disabled: no device found."},
        {"CUDA is not there", {"-init_hw_device", "cuda", "-i", In("video.mkv")}, 1, "Device creation failed"},
        {"no VA-API node", {"-init_hw_device", "vaapi=va:/dev/dri/no-such-node", "-i", In("video.mkv")}, 1,
         "Device creation failed"},
        {"unknown filter device", {"-init_hw_device", "opencl=cl", "-filter_hw_device", "gpu", "-i", In("video.mkv")}, 1,
         "Invalid filter device gpu."},
        {"unknown type", {"-init_hw_device", "nosuch", "-i", In("video.mkv")}, 1,
         "Invalid device specification \"nosuch\": unknown device type"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.File("hw.mkv");
        std::remove(out.c_str());
        std::vector<std::string> args = {"-hide_banner"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-c:v", "mpeg4", "-y", out});
        const TRun run = Convert(args);
        EXPECT_EQ(run.ExitCode, c.status) << run.Err;
        if (*c.logged) {
            EXPECT_TRUE(Contains(run.Err, c.logged)) << run.Err;
        }
        if (c.status == 0) {
            const TReadBack back = ReadBack(out);
            ASSERT_TRUE(back.Opened) << back.Error;
            EXPECT_EQ(back.FrameIndices, IndexRange(0, 25));
        } else {
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}
