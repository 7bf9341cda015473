// vexmo join's output settings, run as a program: every preset writes a file that
// mediainfo reads back with the preset's codecs, size, rate and the joined duration, and
// the shorthands change one setting of it; a chapter per file lands where the file starts,
// read back by our decoder and by mediainfo; a codec the container cannot hold, a missing
// encoder, a container without chapters or a bad value is refused before anything is
// written; --check and --presets tell the settings.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "components/JoinPresets.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"
#include "support/ChildProcess.h"
#include "support/MediaSet.h"
#include "support/TempDir.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

TChildRun Join(const std::vector<std::string>& AArgs) {
    std::vector<std::string> args = {VEXMO_BIN_DIR "/vexmo", "join"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    return TChildProcess(args).Wait();
}

// mediainfo's value of AField (its --Output template, "Video;%Width%") in APath.
std::string Mediainfo(const std::string& APath, const std::string& AField) {
    TChildRun run = TChildProcess({"/usr/bin/mediainfo", "--Output=" + AField, APath}).Wait();
    while (!run.Out.empty() && (run.Out.back() == '\n' || run.Out.back() == '\r')) run.Out.pop_back();
    return run.Out;
}

double Milliseconds(const std::string& APath, const std::string& AKind) {
    return std::atof(Mediainfo(APath, AKind + ";%Duration%").c_str());
}

constexpr int FramesPerClip = 10;

// Two clips at 25 fps of different shapes (4:3, then 16:9, which the joiner borders).
TMediaSet& Media() {
    static const std::unique_ptr<TMediaSet> media = [] {
        auto set = std::make_unique<TMediaSet>();
        TMediaSpec first;
        first.Width = 160;
        first.Height = 120;
        first.FrameCount = FramesPerClip;
        first.IndexOffset = 100;
        set->Add("first.mp4", first);
        TMediaSpec second;
        second.Width = 128;
        second.Height = 72;
        second.FrameCount = FramesPerClip;
        second.IndexOffset = 200;
        second.Audio[0].SampleRate = 48000;
        set->Add("second.mkv", second);
        TMediaSpec raw;  // an elementary stream: its duration is unknown
        raw.Container = "m4v";
        raw.FrameCount = 5;
        raw.Audio.clear();
        set->Add("nodur.m4v", raw);
        TMediaSpec voice;  // sound only
        voice.Video = false;
        voice.FrameCount = FramesPerClip;
        set->Add("voice.mka", voice);
        return set;
    }();
    return *media;
}

std::vector<std::string> WithClips(std::vector<std::string> AArgs) {
    AArgs.push_back(Media().File("first.mp4"));
    AArgs.push_back(Media().File("second.mkv"));
    return AArgs;
}

class JoinPresetsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastErrMsg(); }
    TempDir Dir;
};

// What mediainfo must find in the joined file; an empty video format: no pictures.
struct TWritten {
    std::vector<std::string> Args;
    const char* Output;
    const char* VideoFormat;
    int Width, Height;
    const char* FrameRate;
    const char* AudioFormat;
    const char* SamplingRate;
};

void ExpectWritten(const std::string& AOutput, const TWritten& AWant) {
    SCOPED_TRACE(AOutput);
    ASSERT_TRUE(std::filesystem::exists(AOutput));
    if (*AWant.VideoFormat) {
        EXPECT_EQ(Mediainfo(AOutput, "Video;%Format%"), AWant.VideoFormat);
        EXPECT_EQ(Mediainfo(AOutput, "Video;%Width%x%Height%"),
                  std::to_string(AWant.Width) + "x" + std::to_string(AWant.Height));
        EXPECT_EQ(Mediainfo(AOutput, "Video;%FrameRate%"), AWant.FrameRate);
    } else {
        EXPECT_EQ(Mediainfo(AOutput, "General;%VideoCount%"), "");
    }
    EXPECT_EQ(Mediainfo(AOutput, "Audio;%Format%"), AWant.AudioFormat);
    EXPECT_EQ(Mediainfo(AOutput, "Audio;%SamplingRate%"), AWant.SamplingRate);
    // The joined length: its pictures' (a container's own length may hold an encoder's
    // priming) or, without pictures, its sound's, against the sum of the clips'.
    const std::string kind = *AWant.VideoFormat ? "Video" : "Audio";
    const double seconds = Milliseconds(AOutput, kind) / 1000;
    const double clips = (Milliseconds(Media().File("first.mp4"), "General") +
                          Milliseconds(Media().File("second.mkv"), "General")) / 1000;
    EXPECT_NEAR(seconds, clips, 1 / 25.0);
}

// Joins the clips with ACase's arguments into its output in ADir and reads it back.
void JoinAndExpect(const TempDir& ADir, const TWritten& ACase) {
    std::vector<std::string> args = ACase.Args;
    args.insert(args.end(), {"-o", ADir.File(ACase.Output)});
    const TChildRun run = Join(WithClips(args));
    ASSERT_EQ(run.ExitCode, 0) << ACase.Output << ": " << run.Outcome() << "\n" << run.Err;
    ExpectWritten(ADir.File(ACase.Output), ACase);
}

} // namespace

// ---- presets and shorthands ------------------------------------------------------------

TEST_F(JoinPresetsTest, EveryPresetWritesItsCodecsSizeAndRateForTheWholeJoinedTime) {
    // A preset that leaves the sound's rate open joins at the highest of the files' (the
    // second clip's 48 kHz); classic sets 44.1 kHz, Opus is written at 48 kHz.
    const TWritten cases[] = {
        {{}, "classic.mp4", "MPEG-4 Visual", 320, 240, "25.000", "AAC", "44100"},
        {{"--preset", "classic"}, "classic.mkv", "MPEG-4 Visual", 320, 240, "25.000", "AAC", "44100"},
        {{"--preset", "same"}, "same.mp4", "AVC", 160, 120, "25.000", "AAC", "48000"},
        {{"--preset", "720p"}, "720p.mp4", "AVC", 960, 720, "25.000", "AAC", "48000"},
        {{"--preset", "1080p"}, "1080p.mov", "AVC", 1440, 1080, "25.000", "AAC", "48000"},
        {{"--preset", "hevc"}, "hevc.mp4", "HEVC", 160, 120, "25.000", "AAC", "48000"},
        {{"--preset", "webm"}, "webm.webm", "VP9", 160, 120, "25.000", "Opus", "48000"},
        {{"--preset", "av1"}, "av1.mkv", "AV1", 160, 120, "25.000", "Opus", "48000"},
        {{"--preset", "same"}, "sound.m4a", "", 0, 0, "", "AAC", "48000"},
        {{"--preset", "webm"}, "sound.mka", "", 0, 0, "", "Opus", "48000"},
        // Containers that hold only some codecs get one of theirs in place of the preset's.
        {{}, "sound.wav", "", 0, 0, "", "PCM", "44100"},
        {{}, "sound.flac", "", 0, 0, "", "FLAC", "44100"},
        {{}, "theora.ogg", "Theora", 320, 240, "25.000", "Vorbis", "44100"},
    };
    for (const TWritten& c : cases) JoinAndExpect(Dir, c);
}

// Containers of pictures only get their own picture codec in place of the preset's (a
// bare H.265 stream named .hevc must not hold MPEG-4 pictures) and say the sound is left
// out.
TEST_F(JoinPresetsTest, PictureOnlyContainersHoldTheJoinedPicturesAndTellTheSoundIsLeftOut) {
    const struct {
        const char* preset;
        const char* output;
        const char* video;  // as vexmo info shows it
    } cases[] = {
        {"classic", "classic.gif", "Video: gif"},
        {"same", "same.gif", "Video: gif"},
        {"classic", "classic.hevc", "Video: hevc"},
        {"classic", "classic.h264", "Video: h264"},
        {"same", "same.h264", "Video: h264"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string output = Dir.File(c.output);
        const TChildRun run = Join(WithClips({"--preset", c.preset, "-o", output}));
        ASSERT_EQ(run.ExitCode, 0) << run.Outcome() << "\n" << run.Err;
        const std::string muxer = std::filesystem::path(c.output).extension().string().substr(1);
        EXPECT_NE(run.Err.find("the " + muxer + " container holds no sound: the files' sound is left out"),
                  std::string::npos)
            << run.Err;
        const TChildRun info = TChildProcess({VEXMO_BIN_DIR "/vexmo", "info", output}).Wait();
        EXPECT_NE(info.Out.find(c.video), std::string::npos) << info.Out;
        EXPECT_EQ(info.Out.find("Audio:"), std::string::npos) << info.Out;
    }
}

// The hevc preset tags its pictures hvc1 for Apple's players; a copy join of such files
// keeps the tag where the container takes it (mp4's own default is hev1).
TEST_F(JoinPresetsTest, TheHevcPresetsTagSurvivesACopyJoinOfItsFiles) {
    const std::string encoded = Dir.File("hevc.mp4");
    const TChildRun run = Join(WithClips({"--preset", "hevc", "-o", encoded}));
    ASSERT_EQ(run.ExitCode, 0) << run.Outcome() << "\n" << run.Err;
    ASSERT_EQ(Mediainfo(encoded, "Video;%CodecID%"), "hvc1");
    const struct {
        const char* output;
        const char* codecId;
    } cases[] = {
        {"copied.mp4", "hvc1"},
        {"copied.mov", "hvc1"},
        {"copied.mkv", "V_MPEGH/ISO/HEVC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string output = Dir.File(c.output);
        const TChildRun copy = Join({"--mode", "copy", "-o", output, encoded, encoded});
        ASSERT_EQ(copy.ExitCode, 0) << copy.Outcome() << "\n" << copy.Err;
        EXPECT_EQ(Mediainfo(output, "Video;%CodecID%"), c.codecId);
    }
}

TEST_F(JoinPresetsTest, SoundOnlyFilesJoinIntoEverySoundContainerAndDecodeBackWhole) {
    const std::string voice = Media().File("voice.mka");
    const double seconds = 2 * Milliseconds(voice, "General") / 1000;
    struct TCase {
        const char* Output;
        const char* AudioFormat;
    };
    const TCase cases[] = {
        {"voice.wav", "PCM"}, {"voice.ogg", "Vorbis"}, {"voice.oga", "Vorbis"},
        {"voice.mp3", "MPEG Audio"}, {"voice.flac", "FLAC"}, {"voice.opus", "Opus"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Output);
        const std::string output = Dir.File(c.Output);
        const TChildRun run = Join({"-o", output, voice, voice});
        ASSERT_EQ(run.ExitCode, 0) << run.Outcome() << "\n" << run.Err;
        EXPECT_EQ(Mediainfo(output, "General;%VideoCount%"), "");
        EXPECT_EQ(Mediainfo(output, "Audio;%Format%"), c.AudioFormat);
        // What our decoder reads back, not only what the container claims.
        const TChildRun info = TChildProcess({VEXMO_BIN_DIR "/vexmo", "info", output}).Wait();
        std::smatch duration;
        ASSERT_TRUE(std::regex_search(info.Out, duration, std::regex(R"(Duration: (\d+):(\d+):([0-9.]+))"))) << info.Out;
        EXPECT_NEAR(std::atoi(duration[1].str().c_str()) * 3600 + std::atoi(duration[2].str().c_str()) * 60 +
                        std::atof(duration[3].str().c_str()),
                    seconds, 0.1);
    }
}

TEST_F(JoinPresetsTest, ShorthandsChangeOneSettingOfThePreset) {
    const TWritten cases[] = {
        {{"--preset", "same", "--size", "200x100"}, "size.mp4", "AVC", 200, 100, "25.000", "AAC", "48000"},
        {{"--size", "first"}, "first.mp4", "MPEG-4 Visual", 160, 120, "25.000", "AAC", "44100"},
        {{"--preset", "same", "--fps", "30"}, "fps.mp4", "AVC", 160, 120, "30.000", "AAC", "48000"},
        {{"--preset", "same", "--fps", "30000/1001"}, "ntsc.mp4", "AVC", 160, 120, "29.970", "AAC", "48000"},
        {{"--preset", "720p", "--video-codec", "libx265"}, "codec.mp4", "HEVC", 960, 720, "25.000", "AAC", "48000"},
        {{"--audio-codec", "libopus", "--preset", "same"}, "opus.mkv", "AVC", 160, 120, "25.000", "Opus", "48000"},
        {{"--preset", "webm", "--audio-codec", "libvorbis"}, "vorbis.webm", "VP9", 160, 120, "25.000", "Vorbis",
         "48000"},
    };
    for (const TWritten& c : cases) JoinAndExpect(Dir, c);
}

TEST_F(JoinPresetsTest, QualityIsTheEncodersOwnScaleAndAudioBitrateReachesTheEncoder) {
    const std::string output = Dir.File("quality.mp4");
    const TChildRun run =
        Join(WithClips({"--preset", "same", "--quality", "30", "--audio-bitrate", "64k", "-o", output}));
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    // x264 writes its settings into the stream.
    EXPECT_NE(Mediainfo(output, "Video;%Encoded_Library_Settings%").find("crf=30.0"), std::string::npos);
    // The preset's own is 192k.
    EXPECT_NEAR(std::atof(Mediainfo(output, "Audio;%BitRate%").c_str()), 64000, 16000);
}

// ---- refusals --------------------------------------------------------------------------

TEST_F(JoinPresetsTest, WhatTheOutputCannotTakeIsRefusedBeforeAnythingIsWritten) {
    struct TCase {
        std::vector<std::string> Args;
        const char* Output;
        int Exit;
        const char* Message;
    };
    const TCase cases[] = {
        {{"--preset", "same"}, "out.webm", 1, "out.webm: the webm container cannot hold h264 video; the preset \"webm\" fits it"},
        {{"--preset", "webm", "--video-codec", "libx264"}, "x.webm", 1, "cannot hold h264 video"},
        {{"--audio-codec", "libopus"}, "opus.avi", 1, "the avi container cannot hold opus sound"},
        {{"--audio-codec", "aac"}, "aac.wav", 1, "the wav container cannot hold aac sound (it takes pcm_s16le)"},
        {{"--audio-codec", "aac"}, "aac.gif", 1, "the gif container cannot hold aac sound"},
        {{"--video-codec", "mpeg4"}, "mpeg4.gif", 1, "the gif container cannot hold mpeg4 video (it takes gif)"},
        {{"--audio-codec", "aac"}, "aac.hevc", 1, "the hevc container cannot hold aac sound"},
        {{"--video-codec", "libx264"}, "h264.hevc", 1, "the hevc container cannot hold h264 video (it takes libx265)"},
        {{}, "mpeg4.y4m", 1, "the yuv4mpegpipe container cannot hold mpeg4 video"},
        {{"--video-codec", "nosuch"}, "nosuch.mp4", 1, "the encoder nosuch is not in the installed media libraries"},
        {{"--preset", "same"}, "out.nothing", 1, "no container is known for this name"},
        {{"--preset", "nope"}, "nope.mp4", 2, "unknown preset 'nope', it should be one of classic, same,"},
        {{"--preset", "copy", "--size", "64x48"}, "copy.mp4", 2, "--size cannot change the copy preset"},
        {{"--preset", "same", "--quality", "52"}, "q.mp4", 2, "invalid quality '52': libx264 takes -crf 0-51"},
        {{"--video-codec", "libvpx", "--quality", "10"}, "vp8.webm", 2, "the encoder libvpx has no constant-quality scale"},
        {{"--fps", "0"}, "fps.mp4", 2, "invalid frame rate '0'"},
        {{"--fps", "25.5"}, "fps.mp4", 2, "invalid frame rate '25.5'"},
        {{"--size", "first2"}, "size.mp4", 2, "invalid size 'first2', it should be WIDTHxHEIGHT"},
        {{"--size", "99999x99999"}, "huge.mp4", 2, "invalid size '99999x99999': a side is at most 16384"},
        {{"--size", "320x16385"}, "tall.mp4", 2, "invalid size '320x16385': a side is at most 16384"},
        {{"--audio-bitrate", "lots"}, "ab.mp4", 2, "invalid audio bit rate 'lots'"},
        {{"--chapters"}, "ch.avi", 1, "ch.avi: the avi container holds no chapters; --chapters needs .mp4, .mov or .mkv"},
        {{"--chapters", "--preset", "webm"}, "ch.webm", 1, "the webm container holds no chapters"},
        {{"--chapters", "--mode", "copy"}, "ch.mkv", 2, "--chapters marks the files of an encoding join"},
        {{"--chapters", "--preset", "copy"}, "ch.mp4", 2, "--chapters marks the files of an encoding join"},
        {{"--chapters", Media().File("nodur.m4v")}, "nodur.mkv", 1, "nodur.m4v: its duration is unknown"},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> args = c.Args;
        args.insert(args.end(), {"-o", Dir.File(c.Output)});
        const TChildRun run = Join(WithClips(args));
        EXPECT_EQ(run.ExitCode, c.Exit) << c.Output << ": " << run.Outcome() << "\n" << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        EXPECT_FALSE(std::filesystem::exists(Dir.File(c.Output))) << c.Output;
    }
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}

// ---- chapters ---------------------------------------------------------------------------

// The chapters of APath as our decoder describes them (vexmo info): start (s) -> title.
std::map<double, std::string> DescribedChapters(const std::string& APath) {
    const TChildRun run = TChildProcess({VEXMO_BIN_DIR "/vexmo", "info", APath}).Wait();
    std::map<double, std::string> chapters;
    const std::regex chapter(R"(Chapter #\d+: start ([0-9.]+), end [0-9.]+\n\s+Metadata:\n\s+title\s+: ([^\n]*))");
    for (std::sregex_iterator it(run.Out.begin(), run.Out.end(), chapter), end; it != end; ++it)
        chapters[std::atof((*it)[1].str().c_str())] = (*it)[2].str();
    return chapters;
}

// The chapters mediainfo lists in APath's menus ("00:00:00.400 : name"): start (s) -> title.
std::map<double, std::string> MediainfoChapters(const std::string& APath) {
    const TChildRun run = TChildProcess({"/usr/bin/mediainfo", APath}).Wait();
    std::map<double, std::string> chapters;
    const std::regex entry(R"((\d\d):(\d\d):(\d\d\.\d\d\d) +: ([^\n]*))");
    for (std::sregex_iterator it(run.Out.begin(), run.Out.end(), entry), end; it != end; ++it)
        chapters[std::atoi((*it)[1].str().c_str()) * 3600 + std::atoi((*it)[2].str().c_str()) * 60 +
                 std::atof((*it)[3].str().c_str())] = (*it)[4].str();
    return chapters;
}

void ExpectChapters(const std::map<double, std::string>& AChapters, double ASecondStart) {
    ASSERT_EQ(AChapters.size(), 2u);
    EXPECT_EQ(AChapters.begin()->first, 0.0);
    EXPECT_EQ(AChapters.begin()->second, "first");
    EXPECT_NEAR(AChapters.rbegin()->first, ASecondStart, 0.001);
    EXPECT_EQ(AChapters.rbegin()->second, "second");
}

TEST_F(JoinPresetsTest, ChaptersStartWhereEachFileStartsTitledWithItsName) {
    const double secondStart = Milliseconds(Media().File("first.mp4"), "General") / 1000;
    ASSERT_GT(secondStart, 0.3);
    for (const char* name : {"chapters.mp4", "chapters.mov", "chapters.mkv"}) {
        SCOPED_TRACE(name);
        const std::string output = Dir.File(name);
        const TChildRun run = Join(WithClips({"--chapters", "--preset", "same", "-o", output}));
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        ExpectChapters(DescribedChapters(output), secondStart);
        ExpectChapters(MediainfoChapters(output), secondStart);
    }
    const TChildRun check = Join(WithClips({"--check", "--chapters", "-o", Dir.File("check.mkv")}));
    EXPECT_EQ(check.ExitCode, 0) << check.Err;
    EXPECT_NE(check.Out.find("chapter 1 at 0:00:00.00: first\n  chapter 2 at 0:00:00.40: second"), std::string::npos)
        << check.Out;
}

TEST_F(JoinPresetsTest, ChaptersOfTrimmedFilesStartWhereTheTrimmedPartsStart) {
    const std::string output = Dir.File("trimmed.mkv");
    const TChildRun run = Join({"--chapters", "-o", output, Media().File("first.mp4"), "--from", "0.12",
                                Media().File("second.mkv"), "--to", "0.2"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    ExpectChapters(DescribedChapters(output), 0.28);
    ExpectChapters(MediainfoChapters(output), 0.28);
}

// ---- what the settings are -------------------------------------------------------------

TEST_F(JoinPresetsTest, CheckShowsTheChosenSettingsAndWhyTheOutputCannotBeWritten) {
    const TChildRun run = Join(WithClips({"--check", "--preset", "720p", "--fps", "50", "-o", Dir.File("c.mp4")}));
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Out.find("output: " + Dir.File("c.mp4")), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("preset: 720p"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("picture: 960x720 (720 lines, the first file's aspect) at 50 fps, libx264 quality 20"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("sound: aac 160kb/s at the joined rate"), std::string::npos) << run.Out;

    const TChildRun refused = Join(WithClips({"--check", "--preset", "hevc", "-o", Dir.File("c.webm")}));
    EXPECT_EQ(refused.ExitCode, 1) << refused.Err;
    EXPECT_NE(refused.Out.find("CANNOT BE WRITTEN: " + Dir.File("c.webm") + ": the webm container cannot hold hevc video"),
              std::string::npos)
        << refused.Out;
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}

TEST_F(JoinPresetsTest, PresetsListsEveryPresetWithWhatItSets) {
    const TChildRun run = Join({"--presets"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    for (const TJoinSettings& preset : JoinPresets()) {
        EXPECT_NE(run.Out.find("  " + preset.Preset + " "), std::string::npos) << preset.Preset;
        if (!preset.Copy) {
            EXPECT_NE(run.Out.find(", " + preset.VideoCodec + " "), std::string::npos) << preset.Preset;
        }
    }
    EXPECT_NE(run.Out.find("mpeg4 320kb/s"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("libx264     -crf 0-51"), std::string::npos) << run.Out;
}
