// The joining task as the window and vexmo join build it: the joiner is given the formats
// of the output's encoders, so each file's pictures and sound are converted once, where
// they are decoded, and the engine's filters hand the joined input to the encoders
// untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "components/FFJoin.h"
#include "components/JoinPresets.h"
#include "components/JoinTask.h"
#include "engine/FFmpegFilter.h"
#include "options/ErrorText.h"
#include "runtime/AVPtr.h"
#include "support/EngineTaskSupport.h"
#include "support/TempDir.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

class JoinTaskTest : public TEngineTest {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(LoadEngineLibraries());
        RegisterJoinerFormat();
    }
    void SetUp() override {
        TEngineTest::SetUp();
        ASSERT_TRUE(FindJoinPreset("classic", Classic));
    }

    // The joiner with only the file made from ASpec under AName.
    ::testing::AssertionResult JoinOnly(const TMediaSpec& ASpec, const std::string& AName) {
        Joiner.Reset();
        const std::string file = Dir.File(AName);
        MakeMedia(file, ASpec);
        if (Joiner.Add(file) < 0) return ::testing::AssertionFailure() << Joiner.LastErrMsg();
        return ::testing::AssertionSuccess();
    }

    // The task the window builds for the joiner's files with ASettings into AOutput
    // (AOptions: the output options, the settings' own when empty).
    std::string BuildTask(const TJoinSettings& ASettings, const std::string& AOutput, std::string AOptions = "") {
        if (AOptions.empty()) AOptions = JoinOutputOptions(ASettings, false);
        const TJoinPicture first = FirstPictureSize(Joiner);
        const TJoinPicture picture = JoinedPictureSize(ASettings, first.Width, first.Height);
        Joiner.SetDesireVideoWidth(picture.Width);
        Joiner.SetDesireVideoHeight(picture.Height);
        SetJoinedFormats(Joiner, AOptions, AOutput);
        return JoinTaskOptions(Joiner, ASettings, picture, AOptions, true, AOutput);
    }

    // The first ACount frames of the joined input's stream of AType, decoded as the engine
    // decodes them.
    static std::vector<TFramePtr> JoinedFrames(TCustomFFmpeg& AEngine, AVMediaType AType, size_t ACount) {
        std::vector<TFramePtr> frames;
        AVFormatContext* ic = AEngine.Finput_files[0]->ctx.get();
        const int index = av::format.av_find_best_stream(ic, AType, -1, -1, nullptr, 0);
        if (index < 0) return frames;
        const AVCodecParameters* par = ic->streams[index]->codecpar;
        TCodecContextPtr dec(av::codec.avcodec_alloc_context3(av::codec.avcodec_find_decoder(par->codec_id)));
        if (!dec || av::codec.avcodec_parameters_to_context(dec.get(), par) < 0 ||
            av::codec.avcodec_open2(dec.get(), dec->codec, nullptr) < 0)
            return frames;
        TPacketPtr pkt(av::codec.av_packet_alloc());
        while (frames.size() < ACount && av::format.av_read_frame(ic, pkt.get()) >= 0) {
            const bool ours = pkt->stream_index == index;
            if (ours && av::codec.avcodec_send_packet(dec.get(), pkt.get()) < 0) break;
            av::codec.av_packet_unref(pkt.get());
            TFramePtr frame(av::util.av_frame_alloc());
            if (ours && av::codec.avcodec_receive_frame(dec.get(), frame.get()) >= 0) frames.push_back(std::move(frame));
        }
        return frames;
    }

    static TFilterGraph* GraphOf(TCustomFFmpeg& AEngine, AVMediaType AType) {
        for (int i = 0; i < AEngine.Fnb_filtergraphs; ++i)
            if (AEngine.Ffiltergraphs[i]->outputs[0]->type_ == AType) return AEngine.Ffiltergraphs[i];
        return nullptr;
    }

    // The filters of AGraph of the kind AFilter ("aresample").
    static int FiltersOfKind(const TFilterGraph* AGraph, const char* AFilter) {
        int count = 0;
        for (unsigned i = 0; i < AGraph->graph->nb_filters; ++i)
            count += std::string(AGraph->graph->filters[i]->filter->name) == AFilter;
        return count;
    }

    // AFrames pushed through AGraph (configured from the first) to its end; the frame the
    // encoder gets first.
    static TFramePtr Through(TCustomFFmpeg& AEngine, TFilterGraph* AGraph, const std::vector<TFramePtr>& AFrames) {
        EXPECT_EQ(TakeInputFilterParameters(AGraph->inputs[0], AFrames[0].get()), 0);
        const int ret = ConfigureFilterGraph(AEngine, AGraph);
        EXPECT_EQ(ret, 0) << ErrorText(ret);
        if (ret < 0) return nullptr;
        for (const TFramePtr& frame : AFrames) {
            TFramePtr copy(av::util.av_frame_clone(frame.get()));
            EXPECT_GE(av::filter.av_buffersrc_add_frame(AGraph->inputs[0]->filter, copy.get()), 0);
        }
        EXPECT_GE(av::filter.av_buffersrc_add_frame(AGraph->inputs[0]->filter, nullptr), 0);
        TFramePtr out(av::util.av_frame_alloc());
        const int got = av::filter.av_buffersink_get_frame(AGraph->outputs[0]->filter, out.get());
        EXPECT_GE(got, 0) << ErrorText(got);
        return got >= 0 ? std::move(out) : nullptr;
    }

    TempDir Dir;
    TJoinSettings Classic;
    TVEDazode Joiner;
};

TEST_F(JoinTaskTest, PicturesReachTheEncoderInItsSizeAndFormatWithoutAnotherConversion) {
    struct TCase {
        const char* name;
        int width, height;
        AVPixelFormat file;
        const char* options;  // output options; empty: the classic preset's (320x240 mpeg4)
        AVPixelFormat joined;
        bool convertedByTheJoiner;
    };
    const std::vector<TCase> cases = {
        {"already the output's size and format", 320, 240, AV_PIX_FMT_YUV420P, "", AV_PIX_FMT_YUV420P, false},
        {"4:4:4 at another size, to an encoder of 4:2:0 only", 640, 480, AV_PIX_FMT_YUV444P, "",
         AV_PIX_FMT_YUV420P, true},
        {"4:4:4 at the output's size", 320, 240, AV_PIX_FMT_YUV444P, "", AV_PIX_FMT_YUV420P, true},
        {"an encoder that takes the file's format keeps it", 320, 240, AV_PIX_FMT_YUV444P, "-c:v ffv1 -an",
         AV_PIX_FMT_YUV444P, false},
        {"the format the options ask for", 320, 240, AV_PIX_FMT_YUV444P, "-c:v ffv1 -pix_fmt yuv422p -an",
         AV_PIX_FMT_YUV422P, true},
        {"the full-range formats the engine gives MJPEG", 320, 240, AV_PIX_FMT_YUV420P, "-c:v mjpeg -an",
         AV_PIX_FMT_YUVJ420P, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed step ends this case only.
        [&] {
            TMediaSpec spec;
            spec.Width = c.width;
            spec.Height = c.height;
            spec.VideoCodec = "ffv1";
            spec.PixFmt = c.file;
            spec.FrameCount = 3;
            spec.Audio.clear();
            ASSERT_TRUE(JoinOnly(spec, "in-" + std::to_string(&c - cases.data()) + ".mkv"));

            const std::string task = BuildTask(Classic, Dir.File("out.mkv"), c.options);
            EXPECT_EQ(Joiner.DesireVideoFormat(), c.joined);
            TCustomFFmpeg engine;
            ASSERT_EQ(engine.ParseOptions(task), 0) << engine.LastErrMsg();
            // The file's own filter does the one conversion there is.
            EXPECT_EQ(Joiner.Files(0)->VideoFilters().find("format=") != std::string::npos, c.convertedByTheJoiner)
                << Joiner.Files(0)->VideoFilters();

            const std::vector<TFramePtr> frames = JoinedFrames(engine, AVMEDIA_TYPE_VIDEO, 2);
            ASSERT_EQ(frames.size(), 2u);
            const AVFrame* joined = frames[0].get();
            EXPECT_EQ(joined->format, c.joined);
            EXPECT_EQ(joined->width, 320);
            EXPECT_EQ(joined->height, 240);
            TFilterGraph* graph = GraphOf(engine, AVMEDIA_TYPE_VIDEO);
            ASSERT_NE(graph, nullptr);
            const TFramePtr encoded = Through(engine, graph, frames);
            ASSERT_NE(encoded, nullptr);
            // The scaler that keeps the size the task asks for has nothing to do: the encoder
            // gets the very picture that was decoded.
            EXPECT_EQ(encoded->format, c.joined);
            EXPECT_EQ(encoded->data[0], joined->data[0]);
        }();
    }
}

TEST_F(JoinTaskTest, SoundReachesTheEncoderAtItsRateAndInItsFormatOrItsInterleavedTwin) {
    struct TCase {
        const char* name;
        int rate;  // of the file's stereo 16-bit sound
        const char* options;
        AVSampleFormat joined;
        int joinedRate;
        bool untouched;  // the engine's filters have nothing to convert
    };
    const std::vector<TCase> cases = {
        {"16-bit to an encoder of 16-bit", 44100, "-c:a pcm_s16le", AV_SAMPLE_FMT_S16, 44100, true},
        {"planar 16-bit, each channel after the other", 44100, "-c:a alac", AV_SAMPLE_FMT_S16P, 44100, true},
        {"the format the options ask for", 44100, "-c:a flac -sample_fmt s32", AV_SAMPLE_FMT_S32, 44100, true},
        // No PCM codec holds planar floating point: the engine lays the samples out.
        {"floating point at the options' rate", 22050, "-c:a aac -ar 44100", AV_SAMPLE_FMT_FLT, 44100, false},
        {"a rate the encoder does not take: the nearest it does", 22050, "-c:a ac3", AV_SAMPLE_FMT_FLT, 32000,
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            TMediaSpec spec;
            spec.Video = false;
            spec.Audio[0].Codec = "pcm_s16le";
            spec.Audio[0].SampleRate = c.rate;
            spec.AudioSeconds = 0.2;
            ASSERT_TRUE(JoinOnly(spec, "tone-" + std::to_string(&c - cases.data()) + ".wav"));

            const std::string task = BuildTask(Classic, Dir.File("out.mkv"), std::string("-vn ") + c.options);
            TCustomFFmpeg engine;
            ASSERT_EQ(engine.ParseOptions(task), 0) << engine.LastErrMsg();
            EXPECT_EQ(Joiner.DesireAudioSampleFormat(), c.joined);
            EXPECT_EQ(Joiner.DesireAudioSampleRate(), c.joinedRate);

            const std::vector<TFramePtr> frames = JoinedFrames(engine, AVMEDIA_TYPE_AUDIO, 2);
            ASSERT_EQ(frames.size(), 2u);
            const AVFrame* joined = frames[0].get();
            EXPECT_EQ(joined->format, c.joined);
            EXPECT_EQ(joined->sample_rate, c.joinedRate);
            ASSERT_EQ(joined->ch_layout.nb_channels, 2);
            if (joined->format == AV_SAMPLE_FMT_S16P) {
                // Each channel holds the file's tone, sample for sample.
                const auto* left = reinterpret_cast<const int16_t*>(joined->extended_data[0]);
                const auto* right = reinterpret_cast<const int16_t*>(joined->extended_data[1]);
                ASSERT_GT(joined->nb_samples, 100);
                for (int i = 0; i < joined->nb_samples; ++i) {
                    ASSERT_NEAR(left[i], 0.5 * 32767 * std::sin(2 * M_PI * 440 * i / c.rate), 2.0) << i;
                    ASSERT_EQ(left[i], right[i]) << i;
                }
            }
            TFilterGraph* graph = GraphOf(engine, AVMEDIA_TYPE_AUDIO);
            ASSERT_NE(graph, nullptr);
            const TFramePtr encoded = Through(engine, graph, frames);
            ASSERT_NE(encoded, nullptr);
            EXPECT_EQ(encoded->sample_rate, c.joinedRate);
            EXPECT_EQ(av::util.av_get_packed_sample_fmt(static_cast<AVSampleFormat>(encoded->format)),
                      av::util.av_get_packed_sample_fmt(c.joined));
            EXPECT_EQ(FiltersOfKind(graph, "aresample") == 0, c.untouched);
        }();
    }
}

} // namespace
