// Opening the inputs of an engine task: stream records and decoder choice, per-stream
// input options, times and seeking, formats of our own, and every failure a user can
// provoke, with the library's message and the file name.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "engine/FFmpegDemux.h"
#include "options/ErrorText.h"
#include "options/FFUtils.h"
#include "runtime/LibEntries.h"
#include "support/EngineTaskSupport.h"
#include "support/TestInputFormat.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// Googletest builds a new fixture for each test, so Engine starts fresh every time. Tests that run
// a table of cases build a local engine per case instead, because values set by one command line
// would otherwise still be there for the next.
class EngineInputsTest : public TEngineTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadEngineLibraries()); }
    std::string File(const std::string& AName) { return TaskMedia().File(AName); }
    // Parses AText; inputs without output end with the "output must be specified" error,
    // after the inputs were opened.
    int Parse(const std::string& AText) { return Engine.ParseOptions(AText); }
    // There is no range check: call this after a Parse that opened more than AIndex inputs.
    TInputFile* Input(int AIndex = 0) { return Engine.Finput_files[AIndex]; }

    TCustomFFmpeg Engine;
};

// Parse returns a bare -1 here, which carries no reason. Looking for this text tells the expected
// stop from a failure while the input was being opened.
const char* const NoOutput = "At least one output file must be specified";

TEST_F(EngineInputsTest, DescribesEveryStreamWithItsDecoder) {
    ASSERT_EQ(Parse("-i " + Quoted(File("multi.mkv"))), -1);
    EXPECT_NE(Engine.LastErrMsg().find(NoOutput), std::string::npos) << Engine.LastErrMsg();
    ASSERT_EQ(Engine.Fnb_input_files, 1);
    TInputFile* f = Input();
    // Other tests rely on this order of streams in multi.mkv: 0 is video, 1 and 2 are audio, 3 is
    // subtitle.
    ASSERT_EQ(f->nb_streams, 4);
    const AVMediaType types[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE};
    for (int i = 0; i < 4; ++i) {
        TInputStream* ist = f->streams[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(ist->file_index, 0);
        // The record points at the library's own stream instead of a copy, so what the engine sets
        // through st is what the demuxer sees.
        EXPECT_EQ(ist->st, f->ctx->streams[i]);
        ASSERT_NE(ist->dec_ctx, nullptr);
        EXPECT_EQ(ist->dec_ctx->codec_type, types[i]);
        ASSERT_NE(ist->avdec, nullptr);
        EXPECT_EQ(ist->avdec->id, ist->st->codecpar->codec_id);
        EXPECT_EQ(ist->discard, 1);  // no output uses it
        EXPECT_EQ(ist->st->discard, AVDISCARD_ALL);
        // The user's wish is kept apart from the level in force. No -discard was given, so this
        // stays at NONE although the stream itself is set to ALL.
        EXPECT_EQ(ist->user_set_discard, AVDISCARD_NONE);
        ASSERT_NE(ist->par, nullptr);
        EXPECT_EQ(ist->par->codec_id, ist->st->codecpar->codec_id);
    }
    EXPECT_EQ(f->streams[0]->framerate_guessed.num, 25);
    // Stream 2 is the track with six channels; the layout guessing test depends on that.
    EXPECT_EQ(f->streams[2]->dec_ctx->ch_layout.nb_channels, 6);
    EXPECT_EQ(f->ts_offset, 0);
    // AV_NOPTS_VALUE means that no start was asked for and INT64_MAX that the length is not
    // limited. Zero could not serve for either, since it is a real time.
    EXPECT_EQ(f->start_time, AV_NOPTS_VALUE);
    EXPECT_EQ(f->recording_time, INT64_MAX);
    EXPECT_EQ(Engine.FInputDuration, f->ctx->duration);
    // The description of the input reaches the log.
    EXPECT_TRUE(LoggedContains("Input #0, matroska,webm, from '" + File("multi.mkv") + "'"));
}

TEST_F(EngineInputsTest, PerStreamInputOptionsReachTheStreams) {
    // Input options count for the next -i, so they all stand before it. A specifier picks the
    // streams: a:1 is the second audio stream, which is stream 2 of the file.
    ASSERT_EQ(Parse("-an -r:v 10 -tag:v XVID -display_rotation:v 90 -reinit_filter 0 -itsscale:v 2 "
                    "-guess_layout_max 4 -c:a:1 aac_fixed -itsoffset 1.5 -i " +
                    Quoted(File("multi.mkv"))),
              -1);
    TInputFile* f = Input();
    TInputStream* video = f->streams[0];
    EXPECT_EQ(video->framerate.num, 10);
    EXPECT_EQ(video->framerate.den, 1);
    EXPECT_EQ(video->st->codecpar->codec_tag, MKTAG('X', 'V', 'I', 'D'));
    EXPECT_EQ(video->ts_scale, 2.0);
    EXPECT_EQ(video->reinit_filters, 0);
    // The display matrix is nine 32-bit integers that the library hands out as bytes. The memory
    // belongs to the stream and must not be freed here.
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av::format.av_stream_get_side_data(video->st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    ASSERT_NE(matrix, nullptr);
    // Taking the absolute value leaves the direction of the turn open; the test fixes its size
    // alone.
    EXPECT_NEAR(std::fabs(av::util.av_display_rotation_get(matrix)), 90.0, 0.01);
    EXPECT_EQ(f->streams[1]->user_set_discard, AVDISCARD_ALL);  // -an
    EXPECT_EQ(video->user_set_discard, AVDISCARD_NONE);
    // Both audio streams are disabled by -an and still have a decoder. The specifier a:1 changes
    // the second one, while the first keeps the default for its codec.
    EXPECT_STREQ(f->streams[2]->avdec->name, "aac_fixed");
    EXPECT_STREQ(f->streams[1]->avdec->name, "aac");
    // 1.5 seconds are 1500000 microseconds. Without a seek both offsets are equal; with one,
    // ts_offset also takes in the negated start, as TimesAndSeeking shows.
    EXPECT_EQ(f->ts_offset, 1500000);
    EXPECT_EQ(f->input_ts_offset, 1500000);
}

TEST_F(EngineInputsTest, CodecTagAsNumberEqualsTheSameLetters) {
    ASSERT_EQ(Parse("-tag:v 0x44495658 -i " + Quoted(File("video.mp4"))), -1);
    EXPECT_EQ(Input()->streams[0]->st->codecpar->codec_tag, MKTAG('X', 'V', 'I', 'D'));
}

TEST_F(EngineInputsTest, TimesAndSeeking) {
    // Times are in microseconds. With -ss 0.2 -to 0.6 the length is 600000 - 200000 = 400000. With
    // -sseof -0.4 the start is counted from the end, so 600000 means a clip of about one second;
    // -10 would land before its start, and the seek is dropped with a warning.
    struct TCase {
        const char* options;
        int64_t start, recording;
        const char* warning;
    } cases[] = {
        {"-ss 0.2 -to 0.6", 200000, 400000, nullptr},
        {"-t 0.3 -to 0.9", AV_NOPTS_VALUE, 300000, "-t and -to cannot be used together; using -t."},
        {"-sseof -0.4", 600000, INT64_MAX, nullptr},
        {"-sseof -10", AV_NOPTS_VALUE, INT64_MAX, "-sseof value seeks to before start of file"},
        {"-ss 0.2 -sseof -0.4", 200000, INT64_MAX, "Cannot use -ss and -sseof both, using -ss for"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        TCustomFFmpeg engine;
        // Reading the log also empties it, so a warning from the case before cannot satisfy this
        // one.
        Logged();
        ASSERT_EQ(engine.ParseOptions(std::string(c.options) + " -i " + Quoted(File("video.mp4"))), -1);
        ASSERT_EQ(engine.Fnb_input_files, 1);
        TInputFile* f = engine.Finput_files[0];
        // The tolerance is one millisecond. AV_NOPTS_VALUE is a power of two and converts to
        // double exactly, so the cases without a start compare equal.
        EXPECT_NEAR(static_cast<double>(f->start_time), static_cast<double>(c.start), 1000.0);
        EXPECT_EQ(f->recording_time, c.recording);
        // A seek to 200000 gives an offset near -200000, which moves the first wanted timestamp to
        // about zero. AV_NOPTS_VALUE is no time, so there is nothing to negate.
        if (c.start != AV_NOPTS_VALUE) {
            EXPECT_NEAR(static_cast<double>(f->ts_offset), -static_cast<double>(c.start), 1000.0);
        }
        // A null warning means that no text is looked for, not that the log has to be silent.
        if (c.warning) {
            EXPECT_TRUE(LoggedContains(c.warning));
        }
    }
}

TEST_F(EngineInputsTest, DiscardLevelsAndHardwareAccelerationRequests) {
    // The old name cuvid becomes the generic method with a CUDA device and also sets the output
    // format, which vaapi gets from its own option here. With auto the device type stays NONE.
    struct TCase {
        std::string options;
        int discard;
        THWAccelID hwaccel;
        AVHWDeviceType device;
        AVPixelFormat output_format;
        const char* warning;
    } cases[] = {
        {"", AVDISCARD_NONE, HWACCEL_NONE, AV_HWDEVICE_TYPE_NONE, AV_PIX_FMT_NONE, nullptr},
        {"-discard:v nokey -hwaccel auto", AVDISCARD_NONKEY, HWACCEL_AUTO, AV_HWDEVICE_TYPE_NONE, AV_PIX_FMT_NONE, nullptr},
        {"-discard:v all -hwaccel none", AVDISCARD_ALL, HWACCEL_NONE, AV_HWDEVICE_TYPE_NONE, AV_PIX_FMT_NONE, nullptr},
        {"-hwaccel vaapi -hwaccel_output_format vaapi", AVDISCARD_NONE, HWACCEL_GENERIC, AV_HWDEVICE_TYPE_VAAPI,
         AV_PIX_FMT_VAAPI, nullptr},
        {"-hwaccel cuvid", AVDISCARD_NONE, HWACCEL_GENERIC, AV_HWDEVICE_TYPE_CUDA, AV_PIX_FMT_CUDA,
         "WARNING: defaulting hwaccel_output_format to cuda for compatibility with old commandlines."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        TCustomFFmpeg engine;
        Logged();
        // The device name is added to every case and must be kept even when no acceleration is
        // chosen. Parsing merely records it: /dev/null is no usable device, yet the parse gets as
        // far as without it.
        ASSERT_EQ(engine.ParseOptions(c.options + " -hwaccel_device /dev/null -i " + Quoted(File("video.mp4"))), -1);
        TInputStream* ist = engine.Finput_files[0]->streams[0];
        EXPECT_EQ(ist->user_set_discard, c.discard);
        EXPECT_EQ(ist->hwaccel_id, c.hwaccel);
        EXPECT_EQ(ist->hwaccel_device_type, c.device);
        EXPECT_EQ(ist->hwaccel_output_format, c.output_format);
        EXPECT_STREQ(ist->hwaccel_device.get(), "/dev/null");
        if (c.warning) {
            EXPECT_TRUE(LoggedContains(c.warning));
        }
    }
}

TEST_F(EngineInputsTest, AttachmentsAreDumped) {
    const TempDir out;
    // The space in the name also checks that quoting survives the splitting of the command line.
    const std::string named = out.File("named font.ttf");
    ASSERT_EQ(Parse("-dump_attachment:t " + Quoted(named) + " -dump_attachment:v \"\" -i " +
                    Quoted(File("attached.mkv"))),
              -1);
    EXPECT_EQ(ReadFile(named), "glyph data");
    // An empty name asks for the stream's tag. The video stream has none, which is logged and does
    // not stop the attachment from being written.
    EXPECT_TRUE(LoggedContains("No filename specified and no \"filename\" tag in stream #0:0."));

    // Without a name the stream's "filename" tag is used, without its folders: a tag
    // never chooses where the file goes.
    const std::filesystem::path here = std::filesystem::current_path();
    // The name from the tag is relative, so the file lands in the working folder. That folder
    // belongs to the whole process, so it is put back before the checks and the result waits in
    // ret.
    std::filesystem::current_path(out.Path());
    TCustomFFmpeg engine;
    const int ret = engine.ParseOptions("-dump_attachment:t \"\" -i " + Quoted(File("attached.mkv")));
    std::filesystem::current_path(here);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(ReadFile(out.File("font.ttf")), "glyph data");
    EXPECT_FALSE(std::filesystem::exists(out.Path().parent_path() / "fonts"));
}

TEST_F(EngineInputsTest, EachInputIsAnnouncedBeforeItsStreamsAreProbed) {
    std::vector<std::pair<AVFormatContext*, unsigned>> seen;
    Engine.OnBeforeFindStreamInfo = [&](TObject* ASender, AVFormatContext* AContext) {
        EXPECT_EQ(ASender, &Engine);
        // The stream count is copied during the call, because the context lives on and may gain
        // streams later. The callback holds seen by reference, so it relies on being called while
        // Parse runs.
        seen.emplace_back(AContext, AContext->nb_streams);
    };
    ASSERT_EQ(Parse("-i " + Quoted(File("video.mp4")) + " -i " + Quoted(File("tone.wav"))), -1);
    ASSERT_EQ(seen.size(), 2u);
    // The announced context is the very one the input keeps, so settings made on it in the
    // callback stay in effect.
    EXPECT_EQ(seen[0].first, Input(0)->ctx.get());
    EXPECT_EQ(seen[1].first, Input(1)->ctx.get());
    EXPECT_EQ(seen[1].second, 1u);
}

TEST_F(EngineInputsTest, ReadRateAndNativeRate) {
    ASSERT_EQ(Parse("-re -readrate 2 -i " + Quoted(File("video.mp4"))), -1);
    // When both are given, -readrate wins and the input's own -re flag reads 0. The engine-wide
    // switch checked below is 1 all the same.
    EXPECT_EQ(Input()->readrate, 2.0f);
    EXPECT_EQ(Input()->rate_emu, 0);
    EXPECT_EQ(Engine.Frate_emu_on_the_fly.load(), 1);
    EXPECT_TRUE(LoggedContains("Both -readrate and -re set for Input #0. Using -readrate 2.000."));
}

TEST_F(EngineInputsTest, GuessesALayoutOnlyUpToTheLimit) {
    ASSERT_EQ(Parse("-i " + Quoted(File("multi.mkv"))), -1);
    TInputStream* six = Input()->streams[2];
    // Six channels fit under a limit of 8 and are guessed as 5.1; a limit of 4 refuses them.
    // Logged() has to empty the log between the rounds, or the text from the first would still be
    // found in the second.
    for (int limit : {8, 4}) {
        SCOPED_TRACE(limit);
        // This imitates a file that gives a channel count but no arrangement. Uninit clears the
        // whole layout, so order and count have to be set after it.
        av::util.av_channel_layout_uninit(&six->dec_ctx->ch_layout);
        six->dec_ctx->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        six->dec_ctx->ch_layout.nb_channels = 6;
        six->guess_layout_max = limit;
        Logged();
        EXPECT_EQ(GuessChannelLayout(Engine, six), limit >= 6);
        EXPECT_EQ(six->dec_ctx->ch_layout.order,
                  limit >= 6 ? AV_CHANNEL_ORDER_NATIVE : AV_CHANNEL_ORDER_UNSPEC);
        EXPECT_EQ(LoggedContains("Guessed Channel Layout for Input Stream #0.2 : 5.1"), limit >= 6);
    }
}

TEST_F(EngineInputsTest, FormatsOfOurOwnOpenByName) {
    // Registration has to come before the parse, which looks the format up by name. The 42 after
    // -i is no file; it is handed to the format as its input.
    RegisterCustomInputFormat(&GreyTestFormat());
    ASSERT_EQ(Parse("-f vxgrey -i 42"), -1);
    ASSERT_EQ(Engine.Fnb_input_files, 1);
    // Comparing addresses works because GreyTestFormat() returns the same object on each call.
    EXPECT_EQ(Input()->ctx->iformat, &GreyTestFormat());
    ASSERT_EQ(Input()->nb_streams, 1);
    EXPECT_EQ(Input()->streams[0]->dec_ctx->width, 16);
    EXPECT_STREQ(Input()->streams[0]->avdec->name, "rawvideo");
}

// Every failure of an input that a user can provoke, with its message.
TEST_F(EngineInputsTest, ConfigurationErrors) {
    const std::string clip = Quoted(File("av.mp4"));
    // The message is a part of the error text, so a case may leave out what follows, such as the
    // list of accelerations. In the first case start and end are equal: a length of zero is
    // refused like a negative one.
    struct TCase {
        std::string options;
        std::string message;
    } cases[] = {
        {"-ss 0.5 -to 0.5 -i " + clip, "-to value smaller than -ss; aborting."},
        {"-f nosuchformat -i " + clip, "Unknown input format: \"nosuchformat\""},
        {"-sseof 0 -i " + clip, "-sseof value must be negative; aborting"},
        {"-readrate -1 -i " + clip, "Option -readrate for Input #0 is -1.000; it must be non-negative."},
        {"-discard:v bogus -i " + clip, "Error parsing discard bogus."},
        {"-r:v x -i " + clip, "Error parsing framerate x."},
        {"-c:v nosuchdecoder -i " + clip, "Unknown decoder 'nosuchdecoder'"},
        {"-c:v aac -i " + clip, "Invalid decoder type 'aac'"},
        {"-hwaccel nosuchaccel -i " + clip, "Unrecognized hwaccel: nosuchaccel.\nSupported hwaccels:"},
        {"-pix_fmt yuv420p -i " + clip, "Option pixel_format not found."},
        {"-g 5 -i " + clip, "Codec AVOption g (set the group of picture (GOP) size) specified for input file #0 (" +
                                File("av.mp4") + ") is not a decoding option."},
        {"-canvas_size x -i " + Quoted(File("multi.mkv")), "Invalid canvas size: x."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        TCustomFFmpeg engine;
        // The codes differ by cause, so any negative one will do. It proves little alone, because
        // a command line without an output fails too; the message shows that the input was the
        // reason.
        EXPECT_LT(engine.ParseOptions(c.options), 0);
        EXPECT_NE(engine.LastErrMsg().find(c.message), std::string::npos) << engine.LastErrMsg();
    }
}

// Broken and missing inputs fail with the library's message and the file name.
TEST_F(EngineInputsTest, BrokenInputsFailWithTheLibraryMessageAndTheName) {
    const TempDir& dir = TaskMedia().Dir();
    struct TCase {
        std::string path;
        int code;
    } cases[] = {
        {MakeEmptyFile(dir.File("empty.mp4")), AVERROR_INVALIDDATA},
        {MakeTextFile(dir.File("text.mkv")), AVERROR_INVALIDDATA},
        {MakeTruncatedCopy(File("av.mp4"), dir.File("cut.mp4"), 200), AVERROR_INVALIDDATA},
        {dir.File("missing.mp4"), AVERROR(ENOENT)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.path);
        TCustomFFmpeg engine;
        EXPECT_LT(engine.ParseOptions("-i " + Quoted(c.path)), 0);
        // The error has two parts: the path with the library's text, then a summary with the same
        // text. Both are built from one code.
        EXPECT_NE(engine.LastErrMsg().find(c.path + ": " + ErrorText(c.code)), std::string::npos)
            << engine.LastErrMsg();
        EXPECT_NE(engine.LastErrMsg().find("Error opening input files: " + ErrorText(c.code)), std::string::npos)
            << engine.LastErrMsg();
        // An input that failed to open must not be counted, or later code would index a record
        // that is not usable.
        EXPECT_EQ(engine.Fnb_input_files, 0);
    }
}

TEST_F(EngineInputsTest, AFileWithAWrongExtensionIsProbedByItsContent) {
    const std::string path = TaskMedia().Dir().File("tone-really.mp4");
    // Overwriting lets the test run again in the same media folder; without it copy_file throws
    // when the target exists.
    std::filesystem::copy_file(File("tone.wav"), path, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(Parse("-i " + Quoted(path)), -1);
    EXPECT_STREQ(Input()->ctx->iformat->name, "wav");
    EXPECT_EQ(Input()->streams[0]->dec_ctx->codec_type, AVMEDIA_TYPE_AUDIO);
}

} // namespace
