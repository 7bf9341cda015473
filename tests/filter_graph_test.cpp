// Filter graphs of engine tasks: simple and complex graphs configured from known frame
// parameters, frames through them, what the output side asks for (size, pixel format,
// sample format and rate, layout, padding, trims), rotation, reconfiguration, and the
// failures of bad descriptions and bad bindings.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/FFmpegFilter.h"
#include "options/ErrorText.h"
#include "runtime/AVPtr.h"
#include "support/EngineTaskSupport.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// A macro, so that a failed ASSERT leaves the test itself; inside a helper function it would leave
// only the helper. It needs an Engine in scope, so tests with a local engine spell the check out.
#define PARSE_OK(text) ASSERT_EQ(Engine.ParseOptions(text), 0) << Engine.LastErrMsg()

// Makes a video frame with its own buffers, or returns null if they can't be allocated. Size and
// format have to be set before av_frame_get_buffer, which derives the planes from them.
TFramePtr VideoFrame(int AWidth, int AHeight, AVPixelFormat AFormat) {
    TFramePtr frame(av::util.av_frame_alloc());
    frame->width = AWidth;
    frame->height = AHeight;
    frame->format = AFormat;
    frame->sample_aspect_ratio = {1, 1};
    frame->pts = 0;
    if (av::util.av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    for (int p = 0; p < 4 && frame->data[p]; ++p)
        std::memset(frame->data[p], 128, static_cast<size_t>(frame->linesize[p]) * (p ? AHeight / 2 : AHeight));
    return frame;
}

// Makes a silent planar float frame, or returns null if allocation fails. Format, sample count and
// channel layout must be set before av_frame_get_buffer, which sizes the planes from them.
TFramePtr AudioFrame(int ARate, int AChannels, int ASamples) {
    TFramePtr frame(av::util.av_frame_alloc());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = ARate;
    frame->nb_samples = ASamples;
    frame->pts = 0;
    av::util.av_channel_layout_default(&frame->ch_layout, AChannels);
    if (av::util.av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    // Planar audio has one plane for each channel: 1024 samples take 4096 bytes in each.
    for (int c = 0; c < AChannels; ++c) std::memset(frame->extended_data[c], 0, sizeof(float) * ASamples);
    return frame;
}

// Tests parse a command line into Engine, pick a graph by index, hand its inputs the parameters of
// a made-up frame and configure it directly, so no conversion has to run. Through and Pull then
// move real frames from the buffer source to the buffer sink. Graph pointers belong to Engine and
// are valid only while it lives.
class FilterGraphTest : public TEngineTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadEngineLibraries()); }
    std::string In(const std::string& AName) { return "-i " + Quoted(TaskMedia().File(AName)) + " "; }
    std::string Out(const std::string& AName) { return " -y " + Quoted(Dir.File(AName)); }
    TFilterGraph* Graph(int AIndex) { return Engine.Ffiltergraphs[AIndex]; }
    // Gives every input of AGraph the parameters of AFrame and configures it.
    int Configure(TFilterGraph* AGraph, const AVFrame* AFrame) {
        // The same frame goes to every input, so this suits graphs whose inputs share one media
        // type. A graph mixing audio and video has to give each input its own frame.
        for (int i = 0; i < AGraph->nb_inputs; ++i) EXPECT_EQ(TakeInputFilterParameters(AGraph->inputs[i], AFrame), 0);
        return ConfigureFilterGraph(Engine, AGraph);
    }
    // Matches either the instance name, such as "scaler_out_0_0", or the filter type, such as
    // "transpose". The graph must already be configured, since AGraph->graph is null before that.
    static bool HasFilter(const TFilterGraph* AGraph, const std::string& AName) {
        for (unsigned i = 0; i < AGraph->graph->nb_filters; ++i)
            if (AName == AGraph->graph->filters[i]->name || AName == AGraph->graph->filters[i]->filter->name) return true;
        return false;
    }
    // Pushes AFrame (a copy) into input 0 and takes one frame from output 0.
    TFramePtr Through(TFilterGraph* AGraph, const AVFrame* AFrame) {
        // av_buffersrc_add_frame takes over the references of the frame it is given and resets it.
        // The clone shares the same data, so the caller's frame stays usable.
        TFramePtr copy(av::util.av_frame_clone(AFrame));
        EXPECT_GE(av::filter.av_buffersrc_add_frame(AGraph->inputs[0]->filter, copy.get()), 0);
        return Pull(AGraph);
    }
    static TFramePtr Pull(TFilterGraph* AGraph) {
        TFramePtr out(av::util.av_frame_alloc());
        int ret = av::filter.av_buffersink_get_frame(AGraph->outputs[0]->filter, out.get());
        // Any error gives null, whether the sink needs more input or has ended. A test that must
        // tell these apart reads the sink itself.
        return ret >= 0 ? std::move(out) : nullptr;
    }

    TempDir Dir;
    // Declared after Dir, so the engine is destroyed before the directory object.
    TCustomFFmpeg Engine;
};

TEST_F(FilterGraphTest, SimpleVideoGraphScalesToTheEncoderSize) {
    PARSE_OK(In("av.mp4") + "-map 0:v -c:v mpeg4 -s 32x24 -vf hflip" + Out("s.mp4"));
    // Only the video stream is mapped, so the audio of av.mp4 adds no second graph.
    ASSERT_EQ(Engine.Fnb_filtergraphs, 1);
    TFilterGraph* fg = Graph(0);
    EXPECT_TRUE(IsSimpleGraph(fg));
    EXPECT_EQ(fg->graph, nullptr);  // built on first need only
    TFramePtr frame = VideoFrame(64, 48, AV_PIX_FMT_YUV420P);
    ASSERT_EQ(Configure(fg, frame.get()), 0);
    EXPECT_EQ(fg->reconfiguration, 1);
    EXPECT_EQ(fg->is_meta, 0);
    EXPECT_TRUE(HasFilter(fg, "graph 0 input from stream 0:0"));
    // The instance name carries output file 0 and stream 0; this filter brings the flipped 64x48
    // picture to the 32x24 asked for by -s.
    EXPECT_TRUE(HasFilter(fg, "scaler_out_0_0"));
    EXPECT_TRUE(HasFilter(fg, "out_0_0"));
    EXPECT_EQ(fg->outputs[0]->width, 32);
    EXPECT_EQ(fg->outputs[0]->height, 24);
    EXPECT_EQ(fg->outputs[0]->format, AV_PIX_FMT_YUV420P);
    TFramePtr out = Through(fg, frame.get());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 32);
    EXPECT_EQ(out->height, 24);
}

TEST_F(FilterGraphTest, FramesThatArriveEarlyArePushedAtConfiguration) {
    PARSE_OK(In("av.mp4") + "-map 0:v -c:v mpeg4" + Out("s.mp4"));
    TFilterGraph* fg = Graph(0);
    TFramePtr frame = VideoFrame(64, 48, AV_PIX_FMT_YUV420P);
    // The queue stores bare AVFrame pointers, so it gets a clone of its own, while frame keeps its
    // references for Configure below.
    AVFrame* queued = av::util.av_frame_clone(frame.get());
    ASSERT_GE(av::util.av_fifo_write(fg->inputs[0]->frame_queue.get(), &queued, 1), 0);
    // Set before configuration, so that the source is closed right after the queued frame.
    // Otherwise the second read below would report that more input is needed instead of
    // AVERROR_EOF.
    fg->inputs[0]->eof = 1;
    ASSERT_EQ(Configure(fg, frame.get()), 0);
    EXPECT_EQ(av::util.av_fifo_can_read(fg->inputs[0]->frame_queue.get()), 0u);
    TFramePtr out = Pull(fg);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 64);
    TFramePtr after(av::util.av_frame_alloc());
    EXPECT_EQ(av::filter.av_buffersink_get_frame(fg->outputs[0]->filter, after.get()), AVERROR_EOF);
}

TEST_F(FilterGraphTest, ReconfigurationKeepsWhatWasNegotiated) {
    PARSE_OK(In("av.mp4") + "-map 0:v -c:v mpeg4" + Out("s.mp4"));
    TFilterGraph* fg = Graph(0);
    // The temporary frame lives until the end of this statement, long enough for its parameters to
    // be taken.
    ASSERT_EQ(Configure(fg, VideoFrame(64, 48, AV_PIX_FMT_YUV420P).get()), 0);
    const AVFilterGraph* first = fg->graph.get();
    ASSERT_NE(first, nullptr);
    TFramePtr smaller = VideoFrame(32, 24, AV_PIX_FMT_YUV444P);
    // The input side follows the new 32x24 yuv444p frame, but the output keeps the 64x48 yuv420p
    // of the first configuration. The frame is therefore scaled up and converted, and an encoder
    // would see no change.
    ASSERT_EQ(Configure(fg, smaller.get()), 0);
    EXPECT_EQ(fg->inputs[0]->width, 32);
    TFramePtr out = Through(fg, smaller.get());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 64);
    EXPECT_EQ(out->height, 48);
    EXPECT_EQ(out->format, AV_PIX_FMT_YUV420P);
}

TEST_F(FilterGraphTest, SimpleAudioGraphMeetsTheEncoder) {
    PARSE_OK(In("av.mp4") + "-map 0:a -c:a aac -ar 22050 -ac 1" + Out("a.mp4"));
    TFilterGraph* fg = Graph(0);
    TFramePtr frame = AudioFrame(44100, 2, 1024);
    ASSERT_EQ(Configure(fg, frame.get()), 0);
    // Input and output numbers differ: audio is stream 1 of the input file, but the only stream of
    // the output, hence "format_out_0_0" below.
    EXPECT_TRUE(HasFilter(fg, "graph_0_in_0_1"));
    EXPECT_TRUE(HasFilter(fg, "format_out_0_0"));
    EXPECT_EQ(fg->outputs[0]->sample_rate, 22050);
    EXPECT_EQ(fg->outputs[0]->ch_layout.nb_channels, 1);
    EXPECT_EQ(fg->outputs[0]->format, AV_SAMPLE_FMT_FLTP);
}

TEST_F(FilterGraphTest, ComplexGraphWithTwoInputs) {
    PARSE_OK(In("av.mp4") + In("video.mp4") +
             "-filter_complex \"[0:v][1:v]hstack[v];[0:a]volume=0.5[a]\" -map [v] -map [a] -c:v mpeg4 -c:a aac" +
             Out("c.mp4"));
    ASSERT_EQ(Engine.Fnb_filtergraphs, 1);
    TFilterGraph* fg = Graph(0);
    EXPECT_FALSE(IsSimpleGraph(fg));
    ASSERT_EQ(fg->nb_inputs, 3);
    ASSERT_EQ(fg->nb_outputs, 2);
    // Inputs are numbered in the order their labels appear in the description: 0:v, 1:v, then 0:a.
    EXPECT_EQ(fg->inputs[0]->ist, InputStream(Engine, 0, 0));
    EXPECT_EQ(fg->inputs[1]->ist, InputStream(Engine, 1, 0));
    EXPECT_EQ(fg->inputs[2]->ist, InputStream(Engine, 0, 1));
    TFramePtr video = VideoFrame(64, 48, AV_PIX_FMT_YUV420P);
    TFramePtr audio = AudioFrame(44100, 2, 1024);
    // Each input gets a frame of its own media type, so Configure, which uses one frame for all,
    // can't be used here.
    ASSERT_EQ(TakeInputFilterParameters(fg->inputs[0], video.get()), 0);
    ASSERT_EQ(TakeInputFilterParameters(fg->inputs[1], video.get()), 0);
    ASSERT_EQ(TakeInputFilterParameters(fg->inputs[2], audio.get()), 0);
    ASSERT_EQ(ConfigureFilterGraph(Engine, fg), 0);
    const TOutputFilter* v = OutputStream(Engine, 0, 0)->filter;
    const TOutputFilter* a = OutputStream(Engine, 0, 1)->filter;
    ASSERT_TRUE(v && a);
    // hstack puts the two 64x48 pictures side by side: 64 + 64 = 128 wide, the height unchanged.
    EXPECT_EQ(v->width, 128);
    EXPECT_EQ(v->height, 48);
    EXPECT_EQ(a->sample_rate, 44100);
    EXPECT_EQ(a->format, AV_SAMPLE_FMT_FLTP);
}

TEST_F(FilterGraphTest, OutputSideFilters) {
    struct TCase {
        std::string options;  // output options
        AVPixelFormat input_format;
        std::vector<std::string> filters;
        // Expected output after rotation: the 64x48 input turned by 90 degrees is 48 wide and 64
        // high.
        int width, height, format;
        // Null means the log isn't checked, not that it must be free of warnings.
        const char* warning;
    } cases[] = {
        // Display rotation of the input is undone: 90 degrees turns the picture.
        {"-c:v mpeg4", AV_PIX_FMT_YUV420P, {"transpose"}, 48, 64, AV_PIX_FMT_YUV420P, nullptr},
        {"-c:v mpeg4 -t 0.5", AV_PIX_FMT_YUV420P, {"trim_out_0_0"}, 48, 64, AV_PIX_FMT_YUV420P, nullptr},
        // mjpeg takes only full-range formats at normal strictness.
        {"-c:v mjpeg -pix_fmt yuv420p", AV_PIX_FMT_YUV420P, {"format"}, 48, 64, AV_PIX_FMT_YUVJ420P,
         "Incompatible pixel format \"yuv420p\" for codec \"mjpeg\", auto-selecting format \"yuvj420p\""},
        {"-c:v mjpeg", AV_PIX_FMT_YUV420P, {"format"}, 48, 64, AV_PIX_FMT_YUVJ420P, nullptr},
        // "+" keeps the input's format: no conversion is allowed.
        {"-c:v mpeg4 -pix_fmt +yuv420p", AV_PIX_FMT_YUV420P, {}, 48, 64, AV_PIX_FMT_YUV420P, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        // Options pile up in an engine, so each case parses into a fresh one.
        TCustomFFmpeg engine;
        Logged();
        // The rotation option stands before -i and so applies to the input file, not to the
        // output.
        ASSERT_EQ(engine.ParseOptions("-display_rotation:v 90 " + In("video.mp4") + c.options + Out("r.mkv")), 0)
            << engine.LastErrMsg();
        TFilterGraph* fg = engine.Ffiltergraphs[0];
        ASSERT_EQ(TakeInputFilterParameters(fg->inputs[0], VideoFrame(64, 48, c.input_format).get()), 0);
        ASSERT_EQ(ConfigureFilterGraph(engine, fg), 0);
        // An empty list skips this check, leaving size and format as the proof for the "+yuv420p"
        // case.
        for (const std::string& name : c.filters) EXPECT_TRUE(HasFilter(fg, name)) << name;
        EXPECT_EQ(fg->outputs[0]->width, c.width);
        EXPECT_EQ(fg->outputs[0]->height, c.height);
        EXPECT_EQ(fg->outputs[0]->format, c.format);
        if (c.warning) {
            EXPECT_TRUE(LoggedContains(c.warning));
        }
    }
}

TEST_F(FilterGraphTest, OddRotationUsesTheRotateFilter) {
    PARSE_OK("-display_rotation:v 45 " + In("video.mp4") + "-c:v mpeg4" + Out("r.mp4"));
    TFilterGraph* fg = Graph(0);
    ASSERT_EQ(Configure(fg, VideoFrame(64, 48, AV_PIX_FMT_YUV420P).get()), 0);
    // 45 degrees is no quarter turn, so transposing or flipping can't undo it and the general
    // rotate filter is needed.
    EXPECT_TRUE(HasFilter(fg, "rotate"));
    EXPECT_TRUE(LoggedContains("Odd rotation angle."));
}

TEST_F(FilterGraphTest, AudioPaddingAndInputTrim) {
    PARSE_OK("-ss 0.2 " + In("av.mp4") + "-c:v mpeg4 -c:a aac -shortest -apad pad_dur=0.1" + Out("p.mp4"));
    // With no -map, the video stream comes first and takes graph 0, which leaves graph 1 for
    // audio.
    TFilterGraph* audio = Graph(1);
    ASSERT_EQ(Configure(audio, AudioFrame(44100, 2, 1024).get()), 0);
    EXPECT_TRUE(HasFilter(audio, "apad"));
    // The -ss before the input puts a trim on the input side, named after the input stream and not
    // the output.
    EXPECT_TRUE(HasFilter(audio, "trim for input stream 0:1"));
    EXPECT_TRUE(LoggedContains("-apad is forwarded to lavfi similarly to -af apad=pad_dur=0.1."));
}

TEST_F(FilterGraphTest, ChannelMapsBecomeAPanFilter) {
    PARSE_OK(In("av.mp4") + "-map 0:a -map_channel 0.1.1 -map_channel -1 -c:a aac" + Out("m.mp4"));
    TOutputStream* ost = OutputStream(Engine, 0, 0);
    ASSERT_EQ(ost->audio_channels_mapped, 2);
    // "0.1.1" means file 0, stream 1, channel 1, so output channel 0 takes input channel 1. A bare
    // -1 asks for a silent channel, which is why the pan description below says stereo but has no
    // term for c1.
    EXPECT_EQ(ost->audio_channels_map[0], 1);
    EXPECT_EQ(ost->audio_channels_map[1], -1);
    ASSERT_EQ(Configure(Graph(0), AudioFrame(44100, 2, 1024).get()), 0);
    EXPECT_TRUE(HasFilter(Graph(0), "pan"));
    EXPECT_TRUE(LoggedContains("-map_channel is forwarded to lavfi similarly to -af pan=stereo|c0=c1."));
    EXPECT_EQ(Graph(0)->outputs[0]->ch_layout.nb_channels, 2);
}

TEST_F(FilterGraphTest, BadSimpleGraphsFailWhenConfigured) {
    struct TCase {
        std::string filter;
        int code;
        std::string message;
    } cases[] = {
        {"split", AVERROR(EINVAL),
         "Simple filtergraph \"split\" was expected to have exactly 1 input and 1 output. However, it had 1 "
         "input(s) and >1 output(s). Please adjust, or use a complex filtergraph (-filter_complex) instead."},
        {"nosuchfilter", AVERROR(EINVAL), "No such filter: 'nosuchfilter'"},
        {"scale=w=bogus", AVERROR(EINVAL), "Error initializing filter 'scale' with args 'w=bogus'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.filter);
        TCustomFFmpeg engine;
        // Parsing succeeds even with a bad description, because a simple graph isn't built until
        // it is configured.
        ASSERT_EQ(engine.ParseOptions(In("video.mp4") + "-c:v mpeg4 -vf " + c.filter + Out("b.mp4")), 0);
        TFilterGraph* fg = engine.Ffiltergraphs[0];
        Logged();
        ASSERT_EQ(TakeInputFilterParameters(fg->inputs[0], VideoFrame(64, 48, AV_PIX_FMT_YUV420P).get()), 0);
        EXPECT_EQ(ConfigureFilterGraph(engine, fg), c.code);
        // A failed configuration leaves neither a half-built graph nor an input pointing to a
        // filter inside it.
        EXPECT_EQ(fg->graph, nullptr);
        EXPECT_EQ(fg->inputs[0]->filter, nullptr);
        EXPECT_TRUE(LoggedContains(c.message));
    }
}

TEST_F(FilterGraphTest, BadComplexGraphsFailWhileParsing) {
    struct TCase {
        std::string inputs, graph, message;
    } cases[] = {
        {In("av.mp4"), "nosuchfilter", "Error initializing complex filters: " + ErrorText(AVERROR(EINVAL))},
        {In("av.mp4"), "[0:a:1]anull",
         "Stream specifier \"a:1\" in filtergraph description [0:a:1]anull matches no streams."},
        {In("av.mp4"), "[3:v]null", "Invalid file index 3 in filtergraph description [3:v]null."},
        {"-discard:a all " + In("av.mp4"), "[0:a]anull",
         "Stream specifier \"a\" in filtergraph description [0:a]anull matches a disabled input stream."},
        {In("av.mp4"), "anull;anull", "Cannot find a matching stream for unlabeled input pad 0 on filter Parsed_anull_1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.graph);
        TCustomFFmpeg engine;
        Logged();
        // Unlike simple graphs, complex ones fail already here, since their pads are bound to
        // streams during parsing. In "anull;anull" the first filter takes the only audio stream of
        // av.mp4, so the second, counted from zero as Parsed_anull_1, finds none.
        EXPECT_LT(engine.ParseOptions(c.inputs + "-filter_complex " + Quoted(c.graph) + Out("x.mp4")), 0);
        EXPECT_NE(engine.LastErrMsg().find(c.message), std::string::npos) << engine.LastErrMsg();
    }
    // The library's own reason reaches the log.
    TCustomFFmpeg engine;
    Logged();
    EXPECT_LT(engine.ParseOptions(In("av.mp4") + "-filter_complex nosuchfilter" + Out("x.mp4")), 0);
    EXPECT_TRUE(LoggedContains("No such filter: 'nosuchfilter'"));
}

TEST_F(FilterGraphTest, SubtitlesOnAVideoPadGetACanvas) {
    PARSE_OK(In("subs.mkv") + "-filter_complex [0:s]null[v] -map [v] -c:v mpeg4" + Out("c.mp4"));
    TFilterGraph* fg = Graph(0);
    ASSERT_EQ(fg->nb_inputs, 1);
    TInputStream* ist = fg->inputs[0]->ist;
    EXPECT_EQ(ist->st->codecpar->codec_type, AVMEDIA_TYPE_SUBTITLE);
    // No frame parameters are given first: the size and pixel format of this input come from the
    // canvas, not from a decoded picture.
    ASSERT_EQ(ConfigureFilterGraph(Engine, fg), 0);
    EXPECT_TRUE(LoggedContains("sub2video: using 720x576 canvas"));
    EXPECT_EQ(ist->sub2video.w, 720);
    EXPECT_EQ(ist->sub2video.h, 576);
    EXPECT_NE(ist->sub2video.frame, nullptr);
    EXPECT_EQ(fg->inputs[0]->format, AV_PIX_FMT_RGB32);
    // The null filter passes pictures through unchanged, so the output has the width of the
    // canvas.
    EXPECT_EQ(fg->outputs[0]->width, 720);
}

TEST_F(FilterGraphTest, UnlabelledAudioPadTakesTheFirstUnusedStream) {
    PARSE_OK(In("multi.mkv") + "-filter_complex \"[0:a:0]anull[x];anull[y]\" -map [x] -map [y] -c:a aac" +
             Out("u.mp4"));
    TFilterGraph* fg = Graph(0);
    ASSERT_EQ(fg->nb_inputs, 2);
    EXPECT_EQ(fg->inputs[0]->ist, InputStream(Engine, 0, 1));
    // Stream 0:1 is already taken by the labelled pad [0:a:0], so the unlabelled one gets the next
    // audio stream, 0:2.
    EXPECT_EQ(fg->inputs[1]->ist, InputStream(Engine, 0, 2));
    // With no label to go by, the input is named after its filter and pad.
    EXPECT_STREQ(fg->inputs[1]->name.get(), "anull:default");
}

} // namespace
