// Per-stream option resolution, stream maps, channel maps, option presets and -target,
// over real media files made at test time.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/CustomFFmpeg.h"
#include "options/CmdUtils.h"
#include "engine/PerStreamOptions.h"
#include "engine/Presets.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"
#include "support/EngineTestSupport.h"
#include "support/MediaGenerator.h"
#include "support/TempDir.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {


// The libraries and the media files are set up once for the suite, and each test builds its own
// engine over them. The stream numbers expected below rest on the layouts made here.
class StreamOptionsTest : public TEngineTest {
protected:
    static void SetUpTestSuite() {
        // Comes first because making the media files needs the loaded libraries.
        ASSERT_TRUE(LoadEngineLibraries());
        Media = std::make_unique<TempDir>();
        // video, stereo audio, mono audio
        TMediaSpec av;
        // In av.mkv stream 0 is the video, stream 1 the stereo and stream 2 the mono sound. The
        // mono one is what makes channel 1 of stream 2 invalid in the channel map test.
        av.Audio = {TAudioSpec{}, TAudioSpec{}};
        av.Audio[1].Channels = 1;
        MakeMedia(Media->File("av.mkv"), av);
        TMediaSpec audio;
        audio.Video = false;
        MakeMedia(Media->File("audio.wav"), audio);
        // The frame rate 30000/1001 is what lets the target tests recognise NTSC from an input.
        TMediaSpec ntsc;
        ntsc.Audio.clear();
        ntsc.FrameRate = {30000, 1001};
        ntsc.FrameCount = 5;
        MakeMedia(Media->File("ntsc.mkv"), ntsc);
    }
    static void TearDownTestSuite() { Media.reset(); }

    static std::string MediaFile(const char* AName) { return Media->File(AName); }

    // The failure text of applying the output options AText (the exception's), or
    // "accepted".
    static std::string ApplyOutputFailure(TCustomFFmpeg& AEngine, const std::string& AText) {
        // The options are applied in a temporary object, so only the failure text outlives the
        // call.
        TAppliedOptions opts(AEngine, AText);
        return opts.ApplyOutputFailure();
    }

    static std::unique_ptr<TempDir> Media;
};

std::unique_ptr<TempDir> StreamOptionsTest::Media;

// "file:stream" of every map entry, "!" in front of a disabled one, "[label]" for labels.
std::vector<std::string> MapText(const TFileOptions& ARec) {
    std::vector<std::string> r;
    for (int i = 0; i < ARec.nb_map_entries; ++i) {
        const TStreamMapEntry& m = ARec.map_entries[i];
        // The label is looked at first, since an entry that has one stands for a filter output and
        // not for an input stream.
        if (m.link_label)
            r.push_back(std::string("[") + m.link_label.get() + "]");
        else
            r.push_back((m.disabled ? "!" : "") + std::to_string(m.file_index) + ":" +
                        std::to_string(m.stream_index));
    }
    return r;
}

} // namespace

// ---- per-stream values -------------------------------------------------------------------

TEST_F(StreamOptionsTest, TheLastMatchingSpecifierWins) {
    TCustomFFmpeg engine;
    // A plain pointer into the input that the engine holds, so it is valid only as long as the
    // engine.
    AVFormatContext* ic = AddOpenedInput(engine, MediaFile("av.mkv")).ctx.get();
    ASSERT_EQ(ic->nb_streams, 3u);
    struct TCase {
        std::string options;
        std::vector<std::string> codecs;  // per stream; "-" when nothing matches
    };
    // Position decides, not how exact a specifier is: in "-c:v mpeg4 -c copy" the later general
    // option takes all three streams. In the fourth case stream 1 matches a and 1 and gets flac,
    // stream 2 matches a and a:1 and gets opus, and the video matches nothing.
    const TCase cases[] = {
        {"-c copy -c:v mpeg4", {"mpeg4", "copy", "copy"}},
        {"-c:v mpeg4 -c copy", {"copy", "copy", "copy"}},
        {"-c aac -c:a:0 mp2", {"aac", "mp2", "aac"}},
        {"-c:a ac3 -c:1 flac -c:a:1 opus", {"-", "flac", "opus"}},
        {"-c:v:0 mpeg4", {"mpeg4", "-", "-"}},
        {"-codec:a:1 pcm_s16le -c:a:1 copy", {"-", "-", "copy"}},
    };
    for (const TCase& c : cases) {
        TAppliedOptions opts(engine, c.options + " out.mkv");
        ASSERT_EQ(opts.ApplyOutput(), 0) << c.options;
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            // When no specifier matches, the variable keeps what it held, so callers put their
            // default in first; here "-" makes that visible.
            const char* codec = "-";
            GetPerStreamOption("codec_names_str", codec, ic, ic->streams[i], opts.Rec());
            EXPECT_STREQ(codec, c.codecs[i].c_str()) << c.options << " stream " << i;
        }
    }
}

TEST_F(StreamOptionsTest, NumbersResolvePerStream) {
    TCustomFFmpeg engine;
    AVFormatContext* ic = AddOpenedInput(engine, MediaFile("av.mkv")).ctx.get();
    // The second audio stream is stream 2, so only that one gets 8000. The general -q 7 comes
    // after -q:a 2.5 and therefore replaces it for the sound too.
    TAppliedOptions opts(engine, "-ar 22050 -ar:a:1 8000 -frames:v 10 -q:a 2.5 -q 7 out.mkv");
    ASSERT_EQ(opts.ApplyOutput(), 0);
    // None of the options gives -1, so a value that is still -1 at the end was not touched.
    int rates[3] = {-1, -1, -1};
    int64_t frames[3] = {-1, -1, -1};
    double quality[3] = {-1, -1, -1};
    for (unsigned i = 0; i < 3; ++i) {
        // The ending of the option's name goes with the type of the variable: _i for int, _i64 for
        // int64_t, _dbl for double and _str for text. The two have to be changed together.
        GetPerStreamOption("audio_sample_rate_i", rates[i], ic, ic->streams[i], opts.Rec());
        GetPerStreamOption("max_frames_i64", frames[i], ic, ic->streams[i], opts.Rec());
        GetPerStreamOption("qscale_dbl", quality[i], ic, ic->streams[i], opts.Rec());
    }
    // An option without a specifier matches any stream, so even the video stream reports a sample
    // rate.
    EXPECT_EQ(rates[0], 22050);
    EXPECT_EQ(rates[1], 22050);
    EXPECT_EQ(rates[2], 8000);
    EXPECT_EQ(frames[0], 10);
    EXPECT_EQ(frames[1], -1);
    EXPECT_DOUBLE_EQ(quality[0], 7);
    EXPECT_DOUBLE_EQ(quality[2], 7);
}

TEST_F(StreamOptionsTest, AnInvalidSpecifierFailsWhenAStreamIsSetUp) {
    TCustomFFmpeg engine;
    AVFormatContext* ic = AddOpenedInput(engine, MediaFile("av.mkv")).ctx.get();
    TAppliedOptions opts(engine, "-c:x mpeg4 out.mkv");
    // While options are parsed the specifier is only stored as text. It is checked when it is
    // compared with a real stream, so the error shows up later than the mistake.
    ASSERT_EQ(opts.ApplyOutput(), 0);  // accepted while parsing
    const char* codec = nullptr;
    try {
        GetPerStreamOption("codec_names_str", codec, ic, ic->streams[0], opts.Rec());
        // Reached only if nothing was thrown, which would otherwise let the test pass in silence.
        ADD_FAILURE() << "the invalid specifier was accepted";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "check_stream_specifier for codec_names_str: Invalid argument");
    }
    const auto lines = Logged();
    bool logged = false;
    // The exception names the option, while the log names the specifier, so both are needed to
    // find the mistake.
    for (const auto& l : lines) logged |= l.find("Invalid stream specifier: x.") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(StreamOptionsTest, CodecNameBySpecifierNeedsAnEqualSpecifier) {
    TCustomFFmpeg engine;
    // Here the specifiers are compared as text and no input is open. "v:0" is not equal to "v", so
    // h264 is passed over, and of the two entries for "v" the later one, libx264, wins.
    TAppliedOptions opts(engine, "-c:v mpeg4 -c:v:0 h264 -c:v libx264 -c:a aac out.mkv");
    ASSERT_EQ(opts.ApplyOutput(), 0);
    const char* codec = nullptr;
    GetCodecNameBySpecifier("codec_names_str", codec, "v", opts.Rec());
    EXPECT_STREQ(codec, "libx264");
    // Cleared first, so the null below shows that a lookup without a match leaves the variable
    // alone.
    codec = nullptr;
    GetCodecNameBySpecifier("codec_names_str", codec, "s", opts.Rec());
    EXPECT_EQ(codec, nullptr);
}

// ---- -map and -map_channel -----------------------------------------------------------------

TEST_F(StreamOptionsTest, StreamMaps) {
    struct TCase {
        std::string options;
        std::vector<std::string> entries;
        std::string failure;  // "accepted" when it passes
    };
    // File 0 has three streams and file 1 has one. A negative map keeps the entries made before
    // and only marks them disabled, so it fails if no earlier map chose such a stream: "-map -1:a"
    // finds none although the file has sound. File numbers may be hexadecimal, what follows a
    // comma adds no entry, and a trailing question mark turns "no match" into success.
    const TCase cases[] = {
        {"-map 0", {"0:0", "0:1", "0:2"}, "accepted"},
        {"-map 0:a", {"0:1", "0:2"}, "accepted"},
        {"-map 1:a:0 -map 0:v", {"1:0", "0:0"}, "accepted"},
        {"-map 0 -map -0:a", {"0:0", "!0:1", "!0:2"}, "accepted"},
        {"-map 0x1", {"1:0"}, "accepted"},
        {"-map 0:v,0:a", {"0:0"}, "accepted"},
        {"-map [out]", {"[out]"}, "accepted"},
        {"-map 1:v?", {}, "accepted"},
        {"-map -0:a?", {}, "accepted"},
        {"-map 1:v", {}, "Stream map '1:v' matches no streams.\r\nTo ignore this, add a trailing '?' to the map."},
        {"-map -0:v", {}, "Stream map '0:v' matches no streams.\r\nTo ignore this, add a trailing '?' to the map."},
        {"-map 2", {}, "Invalid input file index: 2."},
        {"-map -1:a", {}, "Stream map '1:a' matches no streams.\r\nTo ignore this, add a trailing '?' to the map."},
        {"-map []", {}, "Invalid output link label: []."},
    };
    for (const TCase& c : cases) {
        // A new engine for each case, so an error or a map from one case cannot reach the next.
        TCustomFFmpeg engine;
        // The order of opening gives the file numbers: av.mkv becomes 0 and audio.wav becomes 1.
        AddOpenedInput(engine, MediaFile("av.mkv"));
        AddOpenedInput(engine, MediaFile("audio.wav"));
        TAppliedOptions opts(engine, c.options + " out.mkv");
        EXPECT_EQ(opts.ApplyOutputFailure(), c.failure) << c.options;
        // After a failure the entries are not compared, as only the message counts then.
        if (c.failure == "accepted") {
            EXPECT_EQ(MapText(opts.Rec()), c.entries) << c.options;
        }
    }
}

TEST_F(StreamOptionsTest, MapsOfDiscardedStreamsAndOptionalMapsAreReported) {
    TCustomFFmpeg engine;
    TInputFile& input = AddOpenedInput(engine, MediaFile("av.mkv"));
    // Only the two audio streams are discarded. The map 0:a therefore matches streams but can use
    // none of them, which has a message of its own.
    input.streams[1]->user_set_discard = AVDISCARD_ALL;
    input.streams[2]->user_set_discard = AVDISCARD_ALL;
    EXPECT_EQ(ApplyOutputFailure(engine, "-map 0:a out.mkv"),
              "Stream map '0:a' matches disabled streams.\r\nTo ignore this, add a trailing '?' to "
              "the map.");
    // The failure is reported in two ways, by the exception and by LastErrMsg, and both must carry
    // the same text.
    EXPECT_EQ(engine.LastErrMsg(),
              "Stream map '0:a' matches disabled streams.\r\nTo ignore this, add a trailing '?' to "
              "the map.");
    // Raised so that the note about an ignored optional map is sure to reach the log.
    FFLogger().SetLogLevel(llVerbose);
    EXPECT_EQ(ApplyOutputFailure(engine, "-map 0:a? out.mkv"), "accepted");
    const auto lines = Logged();
    bool ignoring = false, syncWarning = false;
    for (const auto& l : lines) ignoring |= l.find("Stream map '0:a?' matches no streams; ignoring.") != std::string::npos;
    EXPECT_TRUE(ignoring);
    // The part after the comma is still accepted but only causes a warning.
    EXPECT_EQ(ApplyOutputFailure(engine, "-map 0:v,0:1 out.mkv"), "accepted");
    for (const auto& l : Logged())
        syncWarning |= l.find("Specifying a sync stream is deprecated and has no effect") != std::string::npos;
    EXPECT_TRUE(syncWarning);
}

TEST_F(StreamOptionsTest, ChannelMaps) {
    struct TCase {
        std::string arg;
        // A value of -1 means not given. The entry that is -1 throughout comes from the argument
        // "-1", which names no input channel at all.
        std::vector<int> entry;  // file, stream, channel, out file, out stream
        std::string failure;
    };
    // "0.2.0:0.1" takes channel 0 of stream 2 in file 0 and sends it to stream 1 of output file 0.
    // Stream 2 is mono, so its channel 1 is an error, but with a question mark the entry is
    // accepted and kept as written.
    const TCase cases[] = {
        {"0.1.1", {0, 1, 1, -1, -1}, "accepted"},
        {"0.2.0:0.1", {0, 2, 0, 0, 1}, "accepted"},
        {"-1", {-1, -1, -1, -1, -1}, "accepted"},
        {"-1:0.2", {-1, -1, -1, 0, 2}, "accepted"},
        {"0.2.1?", {0, 2, 1, -1, -1}, "accepted"},
        {"0.2.1", {}, "mapchan: invalid audio channel #0.2.1"},
        {"0.0.0", {}, "mapchan: stream #0.0 is not an audio stream."},
        {"0.7.0", {}, "mapchan: invalid input file stream index #0.7"},
        {"1.0.0", {}, "mapchan: invalid input file index: 1"},
        {"0.1", {}, "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]"},
        {"0.1.0:0", {}, "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]"},
    };
    for (const TCase& c : cases) {
        TCustomFFmpeg engine;
        AddOpenedInput(engine, MediaFile("av.mkv"));
        TAppliedOptions opts(engine, "-map_channel " + c.arg + " out.mkv");
        EXPECT_EQ(opts.ApplyOutputFailure(), c.failure) << c.arg;
        // A rejected argument has no entry to compare.
        if (c.failure != "accepted") continue;
        ASSERT_EQ(opts.Rec().nb_channel_map_entries, 1) << c.arg;
        const TChannelMapEntry& m = opts.Rec().channel_map_entries[0];
        EXPECT_EQ((std::vector<int>{m.file_index, m.stream_index, m.channel_index, m.out_file_index,
                                    m.out_stream_index}),
                  c.entry)
            << c.arg;
    }
}

// ---- presets -----------------------------------------------------------------------------

TEST_F(StreamOptionsTest, PresetFilesAreSearchedInOrder) {
    TempDir data, home;
    std::filesystem::create_directories(home.Path() / ".ffmpeg");
    // Both search places are pointed at temporary folders, so presets installed on the machine
    // cannot change the result.
    TEnvOverride dataDir("FFMPEG_DATADIR", data.Path().string());
    TEnvOverride homeDir("HOME", home.Path().string());
    std::string found;

    // Only the codec-specific name exists: it is found after the plain one was tried.
    data.WriteFile("libx264-slow.ffpreset", "b=1\n");
    // The function returns an open file and puts its path into found. The pointer closes the file,
    // so each later reset also closes the one before.
    std::unique_ptr<FILE, int (*)(FILE*)> f(FindPresetFile(found, "slow", false, "libx264"), std::fclose);
    ASSERT_TRUE(f);
    EXPECT_EQ(found, data.File("libx264-slow.ffpreset"));

    // The plain name wins over the codec-specific one in the same folder.
    data.WriteFile("slow.ffpreset", "b=2\n");
    f.reset(FindPresetFile(found, "slow", false, "libx264"));
    EXPECT_EQ(found, data.File("slow.ffpreset"));

    // The data folder comes before the home folder.
    home.WriteFile(".ffmpeg/fast.ffpreset", "b=3\n");
    f.reset(FindPresetFile(found, "fast", false, nullptr));
    // With nothing of that name in the data folder the search goes on to the home folder. Once the
    // same name exists in both, the data folder wins, as shown next.
    EXPECT_EQ(found, home.File(".ffmpeg/fast.ffpreset"));
    data.WriteFile("fast.ffpreset", "b=4\n");
    f.reset(FindPresetFile(found, "fast", false, nullptr));
    EXPECT_EQ(found, data.File("fast.ffpreset"));

    // Without the path flag a preset name is never a file name.
    f.reset(FindPresetFile(found, data.File("fast.ffpreset").c_str(), false, nullptr));
    // The file exists, yet without the flag its full path is treated as a preset name and nothing
    // is found. The same call with the flag opens it.
    EXPECT_FALSE(f);
    f.reset(FindPresetFile(found, data.File("fast.ffpreset").c_str(), true, nullptr));
    EXPECT_TRUE(f);
    f.reset();

    // Encoder presets: codec-specific name first, under AVCONV_DATADIR.
    TEnvOverride avconv("AVCONV_DATADIR", data.Path().string());
    data.WriteFile("enc.avpreset", "g=1\n");
    data.WriteFile("mpeg4-enc.avpreset", "g=2\n");
    // The order is the reverse of FindPresetFile: with both files present the codec-specific one
    // is taken, and the plain one only when no codec is given.
    f.reset(OpenEncoderPresetFile(found, "enc", "mpeg4"));
    EXPECT_EQ(found, data.File("mpeg4-enc.avpreset"));
    f.reset(OpenEncoderPresetFile(found, "enc", nullptr));
    EXPECT_EQ(found, data.File("enc.avpreset"));
}

TEST_F(StreamOptionsTest, PresetLinesBecomeOptions) {
    TempDir data;
    TEnvOverride dataDir("FFMPEG_DATADIR", data.Path().string());
    // Covers what a preset may contain: a comment, an empty line, a Windows line end, a codec
    // choice and options for both the encoder and the muxer.
    data.WriteFile("mpeg4-good.ffpreset",
                   "# a comment\n\nvcodec=mpeg4\r\ng=12\nb=300k\nmovflags=+faststart\n");
    data.WriteFile("syntax.ffpreset", "g=12\nnonsense\n");
    data.WriteFile("badopt.ffpreset", "nosuchoption=1\n");
    data.WriteFile("badvalue.ffpreset", "g=lots\n");

    TCustomFFmpeg engine;
    // The preset is found as mpeg4-good.ffpreset, which needs the codec's name, so -c:v has to
    // stand before -vpre.
    TAppliedOptions opts(engine, "-c:v mpeg4 -vpre good out.mp4");
    ASSERT_EQ(opts.ApplyOutput(), 0);
    // One entry comes from -c:v on the command line and one from the vcodec line of the preset,
    // which is handled like the option itself.
    EXPECT_EQ(opts.Rec().codec_names.nb_opt, 2);
    EXPECT_STREQ(opts.Rec().codec_names.opt[1].specifier, "v");
    EXPECT_EQ(DictValue(opts.Group().codec_opts, "g"), "12");
    EXPECT_EQ(DictValue(opts.Group().codec_opts, "b"), "300k");
    // Each line is sorted by the kind of option it names: g and b go to the codec's options,
    // movflags to the muxer's.
    EXPECT_EQ(DictValue(opts.Group().format_opts, "movflags"), "+faststart");
    // The preset's values belong to this output's group; they must not stay behind as defaults.
    EXPECT_EQ(opts.Rec().header.def_opts.codec_opts, nullptr);

    const std::string name = data.File("syntax.ffpreset");
    // -fpre takes a path and not a name, and the error starts with that path so the user knows
    // which file to correct.
    EXPECT_EQ(ApplyOutputFailure(engine, "-fpre " + name + " out.mp4"),
              name + ": Invalid syntax: 'nonsense'");
    const std::string bad = data.File("badopt.ffpreset");
    EXPECT_EQ(ApplyOutputFailure(engine, "-fpre " + bad + " out.mp4"),
              bad + ": Invalid option or argument: 'nosuchoption=1', parsed as 'nosuchoption' = '1'");
    // A name that is not found is reported as the user typed it, without a path.
    EXPECT_EQ(ApplyOutputFailure(engine, "-apre nothere out.mp4"), "File for preset 'nothere' not found");
}

// ---- -target -----------------------------------------------------------------------------

TEST_F(StreamOptionsTest, TargetsSetTheirNormsValues) {
    struct TCase {
        std::string target;
        std::string input;  // "" for none
        // An empty text means that the target sets no such value, as DictValue and the helper
        // below give empty text for a missing entry.
        std::string format, size, rate, pixfmt, gop, videoRate, audioRate;
        float muxpreload;
    };
    // A prefix fixes the norm. Plain "dvd" has none, so the norm comes from the frame rate of the
    // input: 30000/1001 selects NTSC with 720x480, and the 25 of av.mkv selects PAL with 720x576.
    // The DV targets set neither a GOP size nor a bit rate.
    const TCase cases[] = {
        {"pal-dvd", "", "dvd", "720x576", "25", "yuv420p", "15", "6000000", "48000", 0},
        {"ntsc-dvd", "", "dvd", "720x480", "30000/1001", "yuv420p", "18", "6000000", "48000", 0},
        {"dvd", "ntsc.mkv", "dvd", "720x480", "30000/1001", "yuv420p", "18", "6000000", "48000", 0},
        {"dvd", "av.mkv", "dvd", "720x576", "25", "yuv420p", "15", "6000000", "48000", 0},
        {"film-svcd", "", "svcd", "480x480", "24000/1001", "yuv420p", "18", "2040000", "44100", 0},
        {"pal-vcd", "", "vcd", "352x288", "25", "", "15", "1150000", "44100", 0.44f},
        {"ntsc-dv", "", "dv", "720x480", "30000/1001", "yuv411p", "", "", "48000", 0},
        {"pal-dv50", "", "dv", "720x576", "25", "yuv422p", "", "", "48000", 0},
    };
    for (const TCase& c : cases) {
        TCustomFFmpeg engine;
        if (!c.input.empty()) AddOpenedInput(engine, MediaFile(c.input.c_str()));
        TAppliedOptions opts(engine, "-target " + c.target + " out.mpg");
        ASSERT_EQ(opts.ApplyOutput(), 0) << c.target;
        TFileOptions& rec = opts.Rec();
        const AVDictionary* codec = opts.Group().codec_opts;
        // Takes the last entry of an option's list, which is the one that would win for a stream,
        // and copes with an empty list.
        auto last = [](const TSpecifiedValues& l) {
            return l.nb_opt ? std::string(l.opt[l.nb_opt - 1].u.str) : std::string();
        };
        EXPECT_STREQ(rec.forced_format, c.format.c_str()) << c.target;
        EXPECT_EQ(last(rec.frame_sizes), c.size) << c.target;
        EXPECT_EQ(last(rec.frame_rates), c.rate) << c.target;
        EXPECT_EQ(last(rec.frame_pix_fmts), c.pixfmt) << c.target;
        EXPECT_EQ(DictValue(codec, "g"), c.gop) << c.target;
        EXPECT_EQ(DictValue(codec, "b:v"), c.videoRate) << c.target;
        // Exactly one entry is expected, so the target must not add its sample rate twice.
        ASSERT_EQ(rec.audio_sample_rate.nb_opt, 1) << c.target;
        EXPECT_EQ(std::to_string(rec.audio_sample_rate.opt[0].u.i), c.audioRate) << c.target;
        EXPECT_FLOAT_EQ(rec.muxpreload, c.muxpreload) << c.target;
    }
}

TEST_F(StreamOptionsTest, DvdTargetCarriesItsCodecsAndMuxerOptions) {
    TCustomFFmpeg engine;
    AddOpenedInput(engine, MediaFile("ntsc.mkv"));
    // -maxrate:v stands before -target, so the value is already in the group when the target adds
    // its own.
    TAppliedOptions opts(engine, "-maxrate:v 1 -target dvd out.mpg");
    ASSERT_EQ(opts.ApplyOutput(), 0);
    const AVDictionary* codec = opts.Group().codec_opts;
    const AVDictionary* format = opts.Group().format_opts;
    const auto names = opts.Rec().codec_names;
    // The target adds two codecs, first the one for video and then the one for audio.
    ASSERT_EQ(names.nb_opt, 2);
    EXPECT_STREQ(names.opt[0].u.str, "mpeg2video");
    EXPECT_STREQ(names.opt[1].u.str, "ac3");
    // A value the group already had stays.
    EXPECT_EQ(DictValue(codec, "maxrate:v"), "1");
    // The target's other values are still filled in around the one the user gave.
    EXPECT_EQ(DictValue(codec, "minrate:v"), "0");
    EXPECT_EQ(DictValue(codec, "bufsize:v"), "1835008");
    EXPECT_EQ(DictValue(codec, "b:a"), "448000");
    // Packet size and mux rate concern the container, so they are kept with the muxer's options.
    EXPECT_EQ(DictValue(format, "packetsize"), "2048");
    EXPECT_EQ(DictValue(format, "muxrate"), "10080000");
    bool assumed = false;
    // Choosing the norm from the input is a guess, so it has to be visible in the log.
    for (const auto& l : Logged()) assumed |= l.find("Assuming NTSC for target.") != std::string::npos;
    EXPECT_TRUE(assumed);
}
