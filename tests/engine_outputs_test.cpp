// Opening the outputs of an engine task: which streams an output gets (automatic
// selection, -map, -vn/-an/-sn, complex graph labels), per-stream options reaching the
// encoder contexts, metadata, chapters, programs and dispositions, forced keyframes,
// statistics and pass log files, and every configuration error a user can provoke.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "engine/EngineRun.h"
#include "engine/FFmpegMuxInit.h"
#include "engine/FFmpegSyncQueuePlan.h"
#include "options/ErrorText.h"
#include "runtime/LibEntries.h"
#include "support/EngineTaskSupport.h"
#include "threads/SyncQueue.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// Parses the option string with the fixture's engine and stops the test on failure.
#define PARSE_OK(text) ASSERT_EQ(Engine.ParseOptions(text), 0) << Engine.LastErrMsg()

// Fixture for tests that parse one command line and then inspect the opened outputs. Ost, Mux and
// Oc read from the member Engine, so tests that run a table of cases create a local engine per
// case and go through the free functions or that engine's fields instead.
class EngineOutputsTest : public TEngineTest {
protected:
    // Runs once, before the first test of the suite. The tests call library functions through
    // av::util and read structures the libraries fill, so loading has to succeed first.
    static void SetUpTestSuite() { ASSERT_TRUE(LoadEngineLibraries()); }
    // Returns the input option with a trailing space, so the next options can be appended
    // directly. Out has no trailing space because the output name ends the command or is followed
    // by an explicit separator: In("av.mp4") + "-c copy -y " + Out("c.mkv").
    std::string In(const std::string& AName) { return "-i " + Quoted(TaskMedia().File(AName)) + " "; }
    std::string Out(const std::string& AName) { return Quoted(Dir.File(AName)); }
    // Takes the stream first so that the file can default to output 0; OutputStream takes the file
    // index before the stream index. Swapping the two compiles without complaint.
    TOutputStream* Ost(int AStream, int AFile = 0) { return OutputStream(Engine, AFile, AStream); }
    TMuxer* Mux(int AFile = 0) { return MuxerOf(Engine.Foutput_files[AFile]); }
    // Hands out a borrowed pointer: the muxer keeps owning the context, so it must not be freed
    // here or used after Engine is gone.
    AVFormatContext* Oc(int AFile = 0) { return Mux(AFile)->fmt_ctx.get(); }

    // Dir is declared before Engine, so it is constructed first and destroyed last. The engine,
    // with the output and log files it has opened, goes away while the directory object still
    // exists.
    TempDir Dir;
    TCustomFFmpeg Engine;
};

// Where each stream of output 0 comes from: type letter, input file and stream ("v0:0").
std::vector<std::string> Sources(TBaseFFmpeg& AEngine) {
    std::vector<std::string> result;
    TOutputFile* of = AEngine.Foutput_files[0];
    for (int i = 0; i < of->nb_streams; ++i) {
        const TOutputStream* ost = of->streams[i];
        // The first letter of the media type name serves as the type: "video" gives v, "audio"
        // gives a, "subtitle" gives s. An attachment would also give a, so a case that has
        // attachments could not tell them from audio by this letter.
        std::string text(1, av::util.av_get_media_type_string(ost->st->codecpar->codec_type)[0]);
        // A stream without an input stream is fed by a complex graph and becomes for example
        // "vgraph". Otherwise the second number is the index inside the input file, not the
        // position in the output: "a0:2" may well be output stream 0.
        text += ost->ist ? std::to_string(ost->ist->file_index) + ":" + std::to_string(ost->ist->st->index)
                         : std::string("graph");
        result.push_back(text);
    }
    return result;
}

TEST_F(EngineOutputsTest, StreamSelection) {
    // The expected sources are listed in output order. The cases show multi.mkv as video 0, audio
    // 1 and 2 and subtitle 3. For "-map 0:a -an -map 0:v" the result is just v0:0, because -an
    // also drops audio that was mapped explicitly.
    struct TCase {
        std::string options;
        std::vector<std::string> sources;
        // The container takes part in the selection, since it decides which stream types and
        // default codecs are possible. Cases that leave this field out use mp4.
        std::string output = "out.mp4";
    } cases[] = {
        // The best video, the audio with the most channels, the first usable subtitle.
        {In("multi.mkv") + "-c:s mov_text", {"v0:0", "a0:2", "s0:3"}},
        // The largest picture wins across files.
        {In("video.mp4") + In("big.mkv"), {"v1:0"}},
        // Equal pictures: the earlier file keeps it.
        {In("video.mp4") + In("video.mp4"), {"v0:0"}},
        {In("multi.mkv") + "-vn -sn", {"a0:2"}},
        {In("multi.mkv") + "-an -sn", {"v0:0"}},
        {In("tone.wav") + In("video.mp4"), {"v1:0", "a0:0"}},
        // -map with specifiers, in the order written.
        {In("multi.mkv") + "-map 0:a:0 -map 0:v", {"a0:1", "v0:0"}},
        {In("multi.mkv") + "-map 0 -map -0:a -c:s mov_text", {"v0:0", "s0:3"}},
        {In("multi.mkv") + In("tone.wav") + "-map 1:a -map 0:m:language:ger", {"a1:0", "a0:2"}},
        {In("multi.mkv") + "-map 0:a -an -map 0:v", {"v0:0"}},
        // Complex graph outputs: labelled ones by -map, unlabelled ones bound at once.
        {In("multi.mkv") + "-filter_complex [0:v]scale=32:24[small] -map [small] -map 0:a:0", {"vgraph", "a0:1"}},
        {In("multi.mkv") + "-filter_complex [0:a:0]volume=0.5 -sn", {"agraph", "v0:0"}},
        // mp3 takes video only as an attached picture: an ordinary video stream is no candidate.
        {In("av.mp4"), {"a0:1"}, "out.mp3"},
        {In("still.png") + In("av.mp4"), {"a1:1"}, "out.mp3"},
        // wav guesses no video codec at all.
        {In("av.mp4"), {"a0:1"}, "out.wav"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        // A new engine per case keeps Foutput_files[0] the output of this case; Sources looks at
        // no other output.
        TCustomFFmpeg engine;
        ASSERT_EQ(engine.ParseOptions(c.options + " -y " + Out(c.output)), 0) << engine.LastErrMsg();
        EXPECT_EQ(Sources(engine), c.sources);
    }
}

TEST_F(EngineOutputsTest, ComplexGraphOutputsFeedStreams) {
    // The label [small] is consumed by -map, which ties the graph output to output stream 0. The
    // input pad [0:v] likewise ties the graph to stream 0 of the input.
    PARSE_OK(In("multi.mkv") + "-filter_complex [0:v]scale=32:24[small] -map [small] -c:v mpeg4 -y " + Out("g.mp4"));
    ASSERT_EQ(Engine.Fnb_filtergraphs, 1);
    TFilterGraph* fg = Engine.Ffiltergraphs[0];
    ASSERT_EQ(fg->nb_inputs, 1);
    ASSERT_EQ(fg->nb_outputs, 1);
    EXPECT_EQ(fg->inputs[0]->ist, InputStream(Engine, 0, 0));
    // The link between graph output and output stream has to hold in both directions, so both
    // pointers are checked. Once the output is bound, out_tmp, which is checked below, must be
    // empty.
    EXPECT_EQ(fg->outputs[0]->ost, Ost(0));
    EXPECT_EQ(Ost(0)->filter, fg->outputs[0]);
    EXPECT_EQ(fg->outputs[0]->out_tmp, nullptr);
    // The name consists of the filter and its output pad, here the pad called "default" of the
    // scale filter.
    EXPECT_STREQ(fg->outputs[0]->name.get(), "scale:default");
    TInputStream* ist = InputStream(Engine, 0, 0);
    // A stream decoded for a complex graph has the value 2 here, while
    // PerStreamOptionsReachTheEncoders expects 1 for a stream that is decoded for its own output
    // stream.
    EXPECT_EQ(ist->decoding_needed, 2);
    // Being used by the graph is enough to keep the stream: both the engine's own flag and the
    // demuxer's discard setting must let its packets through, although no -map names the input
    // stream itself.
    EXPECT_EQ(ist->discard, 0);
    EXPECT_EQ(ist->st->discard, AVDISCARD_NONE);
    // The encoder's constraints reach the graph output.
    // Without -pix_fmt the graph may end in any format the encoder takes.
    EXPECT_EQ(fg->outputs[0]->format, -1);
    // The list must exist before its first entry is read, hence the assertion that ends the test.
    ASSERT_NE(fg->outputs[0]->formats, nullptr);
    EXPECT_EQ(fg->outputs[0]->formats[0], AV_PIX_FMT_YUV420P);
}

TEST_F(EngineOutputsTest, PerStreamOptionsReachTheEncoders) {
    // One command sets video and audio options together, so the test also shows that specifiers
    // such as -b:v and -b:a separate them. Without -map, automatic selection puts the video at
    // output stream 0 and the audio at stream 1.
    PARSE_OK(In("av.mp4") + "-c:v mpeg4 -b:v 300k -s 32x24 -pix_fmt yuv420p -r 10 -g 5 -q:v 3 -tag:v XVID "
                           "-frames:v 7 -aspect 4:3 -top 1 -force_fps -c:a aac -ar 22050 -ac 1 -b:a 64k "
                           "-sample_fmt fltp -apad pad_len=10 -y " + Out("o.mp4"));
    TOutputStream* v = Ost(0);
    TOutputStream* a = Ost(1);
    ASSERT_NE(v->enc_ctx, nullptr);
    EXPECT_STREQ(v->enc_ctx->codec->name, "mpeg4");
    EXPECT_STREQ(MuxStreamOf(v)->log_name, "vost#0:0/mpeg4");
    EXPECT_EQ(v->enc_ctx->width, 32);
    EXPECT_EQ(v->enc_ctx->height, 24);
    EXPECT_EQ(v->enc_ctx->pix_fmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(v->frame_rate.num, 10);
    EXPECT_EQ(v->frame_aspect_ratio.num, 4);
    EXPECT_EQ(v->frame_aspect_ratio.den, 3);
    EXPECT_EQ(v->top_field_first, 1);
    EXPECT_EQ(v->force_fps, 1);
    // Options that belong to the encoder stay as unparsed text in encoder_opts, without their
    // specifier: -b:v 300k is stored under "b" as "300k", and the audio stream has its own "b"
    // with "64k".
    EXPECT_EQ(DictValue(v->encoder_opts.get(), "b"), "300k");
    EXPECT_EQ(DictValue(v->encoder_opts.get(), "g"), "5");
    // A fixed quality needs both parts: the flag that switches the encoder to constant quantizer,
    // and the value in lambda units. FF_QP2LAMBDA is 118, so -q:v 3 becomes 354.
    EXPECT_TRUE(v->enc_ctx->flags & AV_CODEC_FLAG_QSCALE);
    EXPECT_EQ(v->enc_ctx->global_quality, 3 * FF_QP2LAMBDA);
    EXPECT_EQ(v->enc_ctx->codec_tag, MKTAG('X', 'V', 'I', 'D'));
    // The limit from -frames:v concerns the video stream alone; the audio stream below keeps
    // INT64_MAX, which means no limit.
    EXPECT_EQ(MuxStreamOf(v)->max_frames, 7);
    EXPECT_EQ(v->vsync_method, VSYNC_CFR);  // -r on a two-stream input
    EXPECT_TRUE(v->is_cfr);
    // Without -vf the stream still runs through a graph, with the pass-through filter "null". Its
    // audio counterpart is "anull".
    EXPECT_STREQ(v->avfilter.get(), "null");
    // The mp4 container wants codec headers stored once in the file instead of in the packets, so
    // the encoder context must carry this flag before the encoder is opened.
    EXPECT_TRUE(v->enc_ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER);

    ASSERT_NE(a->enc_ctx, nullptr);
    EXPECT_STREQ(MuxStreamOf(a)->log_name, "aost#0:1/aac");
    EXPECT_EQ(a->enc_ctx->sample_rate, 22050);
    EXPECT_EQ(a->enc_ctx->ch_layout.nb_channels, 1);
    EXPECT_EQ(a->enc_ctx->sample_fmt, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(DictValue(a->encoder_opts.get(), "b"), "64k");
    // -g 5 was written without a stream specifier, but it is a video encoder option and must not
    // show up among the audio encoder's options.
    EXPECT_EQ(DictValue(a->encoder_opts.get(), "g"), "");
    EXPECT_EQ(MuxStreamOf(a)->max_frames, INT64_MAX);
    EXPECT_STREQ(a->apad.get(), "pad_len=10");
    EXPECT_STREQ(a->avfilter.get(), "anull");

    // Each encoded stream has a simple graph that knows what its encoder accepts.
    ASSERT_EQ(Engine.Fnb_filtergraphs, 2);
    // The size, format and rates asked for on the command line are repeated on the graph output,
    // so the graph delivers frames that the encoder context was set up for.
    ASSERT_NE(v->filter, nullptr);
    EXPECT_EQ(v->filter->width, 32);
    EXPECT_EQ(v->filter->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(v->filter->frame_rate.num, 10);
    ASSERT_NE(a->filter, nullptr);
    EXPECT_EQ(a->filter->sample_rate, 22050);
    EXPECT_EQ(a->filter->format, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(a->filter->ch_layout.nb_channels, 1);
    // -ac 1 names a channel count only. The graph needs a real layout, so the count has to be
    // turned into a native-order layout with that one channel.
    EXPECT_EQ(a->filter->ch_layout.order, AV_CHANNEL_ORDER_NATIVE);
    EXPECT_EQ(InputStream(Engine, 0, 0)->decoding_needed, 1);
    EXPECT_EQ(InputStream(Engine, 0, 0)->discard, 0);
}

TEST_F(EngineOutputsTest, RecordingTimes) {
    // Times are in microseconds. With "-ss 0.2 -to 0.6" the end is turned into a duration, 600000
    // - 200000 = 400000, and the start is kept as 200000. With both -t and -to the duration from
    // -t wins, so 0.9 has no effect.
    struct TCase {
        std::string options;
        int64_t recording, start;
        const char* warning;
    } cases[] = {
        {"-t 0.3 -to 0.9", 300000, AV_NOPTS_VALUE, "-t and -to cannot be used together; using -t."},
        {"-ss 0.2 -to 0.6", 400000, 200000, nullptr},
        {"", INT64_MAX, AV_NOPTS_VALUE, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        TCustomFFmpeg engine;
        Logged();
        ASSERT_EQ(engine.ParseOptions(In("av.mp4") + c.options + " -y " + Out("t.mp4")), 0) << engine.LastErrMsg();
        const TOutputFile* of = engine.Foutput_files[0];
        EXPECT_EQ(of->recording_time, c.recording);
        EXPECT_EQ(of->start_time, c.start);
        // The unlimited case is written in two ways: INT64_MAX in the output file, but -1 in
        // FOutputDuration.
        EXPECT_EQ(engine.FOutputDuration, c.recording == INT64_MAX ? -1 : c.recording);
        if (c.warning) {
            EXPECT_TRUE(LoggedContains(c.warning));
        }
    }
}

TEST_F(EngineOutputsTest, SyncQueueDecisions) {
    using TMembers = std::vector<std::tuple<int, bool, int64_t>>;
    // The encode queue aligns frames before encoding, the mux queue aligns packets before writing.
    // With "-c:a copy -shortest" just one stream is encoded, so there is nothing to align before
    // the encoder and both streams meet in the mux queue. With "-c:a copy -frames:v 5" the video
    // is in both queues and limits each of them at 5 frames.
    struct TCase {
        std::string options;
        TMembers encode, mux;
    } cases[] = {
        {"", {}, {}},
        {"-shortest", {{0, true, INT64_MAX}, {1, true, INT64_MAX}}, {}},
        {"-frames:v 5", {{0, true, 5}, {1, false, INT64_MAX}}, {}},
        {"-c copy -shortest", {}, {{0, true, INT64_MAX}, {1, true, INT64_MAX}}},
        {"-c:a copy -shortest", {}, {{0, true, INT64_MAX}, {1, true, INT64_MAX}}},
        {"-c:a copy -frames:v 5", {{0, true, 5}}, {{0, true, 5}, {1, false, INT64_MAX}}},
    };
    auto members = [](const std::vector<TSyncQueueMember>& AQueue) {
        TMembers result;
        for (const TSyncQueueMember& m : AQueue) result.emplace_back(m.stream_index, m.limiting, m.max_frames);
        return result;
    };
    // The queues made at opening hold exactly the planned members, in plan order.
    auto queued = [](const TSyncQueue* ASq, const TOutputFile* AFile, int TOutputStream::*AIndex) {
        TMembers result;
        for (int i = 0; i < AFile->nb_streams; ++i) {
            // The pointer to member selects which index is read, sq_idx_encode or sq_idx_mux, so
            // one lambda checks both queues. A negative index means that the stream does not
            // belong to the queue.
            const int idx = AFile->streams[i]->*AIndex;
            if (idx < 0) continue;
            EXPECT_NE(ASq, nullptr);
            // EXPECT_NE records the failure but lets the test go on, so the null pointer has to be
            // skipped before it is dereferenced below.
            if (!ASq) continue;
            EXPECT_EQ(idx, static_cast<int>(result.size())) << "members are added in stream order";
            const TSyncQueueStream& st = ASq->streams[idx];
            result.emplace_back(i, st.limiting != 0, st.frames_max);
        }
        if (ASq) {
            // Catches members in the queue that no output stream refers to; the loop above walks
            // the streams and would not see them.
            EXPECT_EQ(ASq->nb_streams, result.size());
        }
        return result;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        TCustomFFmpeg engine;
        ASSERT_EQ(engine.ParseOptions(In("av.mp4") + c.options + " -y " + Out("q.mkv")), 0) << engine.LastErrMsg();
        TMuxer* mux = MuxerOf(engine.Foutput_files[0]);
        // The plan is computed again from the opened muxer and compared with the same expectations
        // as the real queues below. The buffer length is 10000000 microseconds, which matches the
        // 10 s default checked further down.
        const TSyncQueuePlan plan = PlanSyncQueues(mux, 10000000);
        EXPECT_EQ(members(plan.encode_queue), c.encode);
        EXPECT_EQ(members(plan.mux_queue), c.mux);

        const TOutputFile* of = mux;
        EXPECT_EQ(of->sq_encode != nullptr, !c.encode.empty());
        EXPECT_EQ(mux->mux_sync_queue != nullptr, !c.mux.empty());
        // The work packet is allocated together with the mux queue, so the two exist or are absent
        // together. The work frames of the encode queue are held per stream instead and are
        // checked in the loop below.
        EXPECT_EQ(mux->mux_sync_packet != nullptr, !c.mux.empty());
        EXPECT_EQ(queued(of->sq_encode.get(), of, &TOutputStream::sq_idx_encode), c.encode);
        EXPECT_EQ(queued(mux->mux_sync_queue.get(), of, &TOutputStream::sq_idx_mux), c.mux);
        for (int i = 0; i < of->nb_streams; ++i)
            EXPECT_EQ(of->streams[i]->sq_frame != nullptr, of->streams[i]->sq_idx_encode >= 0) << "work frame of " << i;
        // Several cases have just one queue or none, so the type of a queue is checked when it
        // exists; its presence was already compared with the table above.
        if (of->sq_encode) {
            EXPECT_EQ(of->sq_encode->type_, SYNC_QUEUE_FRAMES);
            EXPECT_EQ(of->sq_encode->buf_size_us, 10000000) << "-shortest_buf_duration defaults to 10 s";
        }
        if (mux->mux_sync_queue) {
            EXPECT_EQ(mux->mux_sync_queue->type_, SYNC_QUEUE_PACKETS);
        }
    }
}

TEST_F(EngineOutputsTest, SyncQueueBufferDurationComesFromTheOption) {
    // Seconds on the command line become microseconds in the queue: 2.5 gives 2500000 and 0.25
    // gives 250000.
    struct TCase {
        std::string options;
        int64_t buf_size_us;
    } cases[] = {
        {"-shortest -shortest_buf_duration 2.5", 2500000},
        {"-c copy -shortest -shortest_buf_duration 0.25", 250000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        TCustomFFmpeg engine;
        ASSERT_EQ(engine.ParseOptions(In("av.mp4") + c.options + " -y " + Out("b.mkv")), 0) << engine.LastErrMsg();
        TMuxer* mux = MuxerOf(engine.Foutput_files[0]);
        // Encoding both streams creates the encode queue and copying both creates the mux queue,
        // so the option is checked in whichever of the two the case made.
        const TSyncQueue* sq = mux->sq_encode ? mux->sq_encode.get() : mux->mux_sync_queue.get();
        ASSERT_NE(sq, nullptr);
        EXPECT_EQ(sq->buf_size_us, c.buf_size_us);
    }
}

TEST_F(EngineOutputsTest, StreamCopyHasNoEncoderAndNoGraph) {
    PARSE_OK(In("av.mp4") + "-c copy -y " + Out("c.mkv"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Ost(i)->enc_ctx, nullptr);
        EXPECT_EQ(Ost(i)->filter, nullptr);
        // A copied stream is still needed, so its packets must be read, but it must not be
        // decoded. The two fields keep these states apart.
        EXPECT_EQ(InputStream(Engine, 0, i)->processing_needed, 1);
        EXPECT_EQ(InputStream(Engine, 0, i)->decoding_needed, 0);
    }
    // The log name has "copy" in the place where an encoded stream shows its encoder, as in
    // "vost#0:0/mpeg4".
    EXPECT_STREQ(MuxStreamOf(Ost(0))->log_name, "vost#0:0/copy");
    EXPECT_EQ(Engine.Fnb_filtergraphs, 0);
    EXPECT_STREQ(Mux()->log_name, "out#0/matroska");
}

TEST_F(EngineOutputsTest, VideoSyncMethod) {
    // The method depends on the input's number of streams, the container and the options together.
    // The first two cases differ only in the input, yet -r 25 gives VSCFR for a single stream and
    // CFR for two.
    struct TCase {
        std::string input, options, output;
        TVideoSyncMethod method;
    } cases[] = {
        {"video.mp4", "-r 25", "s.mp4", VSYNC_VSCFR},  // single-stream input needs no initial fill
        {"av.mp4", "-r 25", "s.mp4", VSYNC_CFR},
        {"av.mp4", "-r 25 -copyts", "s.mp4", VSYNC_VSCFR},
        {"av.mp4", "", "s.avi", VSYNC_VFR},
        {"av.mp4", "-fps_mode passthrough", "s.mp4", VSYNC_PASSTHROUGH},
        {"av.mp4", "-vsync drop", "s.mp4", VSYNC_DROP},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options + " " + c.output);
        TCustomFFmpeg engine;
        // Strings with -copyts or -vsync, which are global options, are placed in front of the
        // input. The others follow the input and therefore belong to the output; that form also
        // names the encoder explicitly.
        const bool global = c.options.find("copyts") != std::string::npos || c.options.find("vsync") != std::string::npos;
        const std::string text = global ? c.options + " " + In(c.input) + "-y " + Out(c.output)
                                        : In(c.input) + c.options + " -c:v mpeg4 -y " + Out(c.output);
        ASSERT_EQ(engine.ParseOptions(text), 0) << engine.LastErrMsg();
        EXPECT_EQ(OutputStream(engine, 0, 0)->vsync_method, c.method);
    }
}

TEST_F(EngineOutputsTest, MetadataChaptersAndDispositionsAreCopied) {
    // Everything is mapped and copied, so output stream indexes equal those of the input: 1 is the
    // English audio and 2 the German one.
    PARSE_OK(In("multi.mkv") + "-map 0 -c copy -y " + Out("m.mkv"));
    AVFormatContext* oc = Oc();
    EXPECT_EQ(DictValue(oc->metadata, "title"), "Multi");
    EXPECT_EQ(DictValue(oc->metadata, "artist"), "Someone");
    EXPECT_EQ(DictValue(Ost(1)->st->metadata, "language"), "eng");
    EXPECT_EQ(DictValue(Ost(2)->st->metadata, "language"), "ger");
    ASSERT_EQ(oc->nb_chapters, 3u);
    EXPECT_EQ(DictValue(oc->chapters[1]->metadata, "title"), "Two");
    // The flags of the source are kept: here the second audio stream is the default one and the
    // first is not. Masking with the single bit ignores other dispositions that a stream may have.
    EXPECT_EQ(Ost(2)->st->disposition & AV_DISPOSITION_DEFAULT, AV_DISPOSITION_DEFAULT);
    EXPECT_EQ(Ost(1)->st->disposition & AV_DISPOSITION_DEFAULT, 0);
}

TEST_F(EngineOutputsTest, MetadataOptions) {
    // The specifier s:a:0 counts among the audio streams of the output, so it addresses output
    // stream 1. An empty value, as in "artist=", removes the key that would otherwise be copied
    // from the input.
    PARSE_OK(In("multi.mkv") + "-map 0:v -map 0:a -c copy -metadata title=New -metadata artist= "
                              "-metadata:s:a:0 language=fre -metadata:s:v rotate=90 -y " + Out("m.mkv"));
    EXPECT_EQ(DictValue(Oc()->metadata, "title"), "New");
    EXPECT_EQ(av::util.av_dict_get(Oc()->metadata, "artist", nullptr, 0), nullptr);
    EXPECT_EQ(DictValue(Ost(1)->st->metadata, "language"), "fre");
    EXPECT_EQ(DictValue(Ost(2)->st->metadata, "language"), "ger");
    // The rotate key is taken out of the metadata and kept as an override value on the stream. It
    // must therefore be missing from the dictionary, and the user is told that this way of setting
    // a rotation is deprecated.
    EXPECT_EQ(Ost(0)->rotate_overridden, 1);
    EXPECT_EQ(Ost(0)->rotate_override_value, 90.0);
    EXPECT_EQ(av::util.av_dict_get(Ost(0)->st->metadata, "rotate", nullptr, 0), nullptr);
    EXPECT_TRUE(LoggedContains("Conversion of a \"rotate\" metadata key to a proper display matrix rotation is deprecated."));
}

TEST_F(EngineOutputsTest, MapMetadataMinusOneCopiesNothing) {
    // Input index -1 switches copying off for the file's metadata and for that of the streams
    // alike. The mapped audio stream has the language "eng" in the input, so a missing key shows
    // that it was not copied.
    PARSE_OK(In("multi.mkv") + "-map 0:a:0 -c copy -map_metadata -1 -y " + Out("m.mkv"));
    EXPECT_EQ(av::util.av_dict_count(Oc()->metadata), 0);
    EXPECT_EQ(av::util.av_dict_get(Ost(0)->st->metadata, "language", nullptr, 0), nullptr);
}

TEST_F(EngineOutputsTest, MapMetadataFromAStream) {
    // The part after the option name is the target and the value is the source: the video stream
    // of the output receives the tags of the second audio stream of input 0, whose language is
    // "ger".
    PARSE_OK(In("multi.mkv") + "-map 0:v -c copy -map_metadata:s:v 0:s:a:1 -y " + Out("m.mkv"));
    EXPECT_EQ(DictValue(Ost(0)->st->metadata, "language"), "ger");
    EXPECT_EQ(DictValue(Oc()->metadata, "title"), "Multi");  // global copying stays on
}

TEST_F(EngineOutputsTest, ChaptersFollowTheOutputWindow) {
    // Chapters 0-400, 400-800, 800-1000 ms; the output covers 300..700 ms.
    PARSE_OK(In("multi.mkv") + "-map 0:v -c copy -ss 0.3 -t 0.4 -y " + Out("m.mkv"));
    AVFormatContext* oc = Oc();
    // Chapters are cut to the window and moved so that it starts at zero. 0-400 is cut to 300-400
    // and becomes 0-100, 400-800 is cut to 400-700 and becomes 100-400, and 800-1000 begins after
    // the end and is dropped.
    ASSERT_EQ(oc->nb_chapters, 2u);
    // Chapter times are counted in the chapter's own time base, so they are converted to
    // milliseconds before they are compared.
    auto ms = [](const AVChapter* c, int64_t t) { return av::util.av_rescale_q(t, c->time_base, {1, 1000}); };
    EXPECT_EQ(ms(oc->chapters[0], oc->chapters[0]->start), 0);
    EXPECT_EQ(ms(oc->chapters[0], oc->chapters[0]->end), 100);
    EXPECT_EQ(ms(oc->chapters[1], oc->chapters[1]->start), 100);
    EXPECT_EQ(ms(oc->chapters[1], oc->chapters[1]->end), 400);
}

TEST_F(EngineOutputsTest, DefaultDispositionForSeveralStreamsOfAType) {
    // The first audio stream has no default flag in the input, so mapping it twice gives two
    // candidates without one, and the first is marked. As soon as the user sets a disposition on
    // the second, the automatic mark is left out and the first stays at 0.
    struct TCase {
        std::string options;
        int first, second;
    } cases[] = {
        {"", AV_DISPOSITION_DEFAULT, 0},
        {"-disposition:a:1 default+comment", 0, AV_DISPOSITION_DEFAULT | AV_DISPOSITION_COMMENT},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        TCustomFFmpeg engine;
        ASSERT_EQ(engine.ParseOptions(In("multi.mkv") + "-map 0:a:0 -map 0:a:0 -c copy " + c.options + " -y " +
                                      Out("d.mkv")),
                  0)
            << engine.LastErrMsg();
        EXPECT_EQ(OutputStream(engine, 0, 0)->st->disposition, c.first);
        EXPECT_EQ(OutputStream(engine, 0, 1)->st->disposition, c.second);
    }
}

TEST_F(EngineOutputsTest, Programs) {
    // A program is a list of key=value pairs separated by colons, and st may be repeated. Output
    // stream 1 is put into both programs, which is allowed.
    PARSE_OK(In("av.mp4") + "-c copy -program title=Main:st=0:st=1 -program program_num=5:st=1 -y " + Out("p.ts"));
    AVFormatContext* oc = Oc();
    ASSERT_EQ(oc->nb_programs, 2u);
    // The first program has no program_num and gets the number 1; the second takes 5 from its
    // option.
    EXPECT_EQ(oc->programs[0]->id, 1);
    EXPECT_EQ(DictValue(oc->programs[0]->metadata, "title"), "Main");
    EXPECT_EQ(oc->programs[0]->nb_stream_indexes, 2u);
    EXPECT_EQ(oc->programs[1]->id, 5);
    ASSERT_EQ(oc->programs[1]->nb_stream_indexes, 1u);
    EXPECT_EQ(oc->programs[1]->stream_index[0], 1u);
}

TEST_F(EngineOutputsTest, ForcedKeyframes) {
    // The same video is mapped twice so that two output streams can carry different keyframe rules
    // in one run, addressed by :0 and :1.
    PARSE_OK(In("multi.mkv") + "-map 0:v -map 0:v -c:v mpeg4 -force_key_frames:0 0.3,0.1,0.2 "
                              "-force_key_frames:1 chapters-0.1 -y " + Out("k.mkv"));
    const TKeyframeForceCtx& list = Ost(0)->kf;
    ASSERT_EQ(list.nb_pts, 3);
    // The times are converted to microseconds and sorted, although the option gives them as 0.3,
    // 0.1, 0.2.
    EXPECT_EQ(std::vector<int64_t>(list.pts.get(), list.pts.get() + 3), (std::vector<int64_t>{100000, 200000, 300000}));
    const TKeyframeForceCtx& chapters = Ost(1)->kf;
    ASSERT_EQ(chapters.nb_pts, 3);
    // The word chapters stands for the chapter starts 0, 400 and 800 ms, and the suffix shifts
    // them by -0.1 s. The first becomes -100000 and stays in the list; it is not cut to zero.
    EXPECT_EQ(std::vector<int64_t>(chapters.pts.get(), chapters.pts.get() + 3),
              (std::vector<int64_t>{-100000, 300000, 700000}));

    TCustomFFmpeg engine;
    ASSERT_EQ(engine.ParseOptions(In("av.mp4") + "-force_key_frames expr:gte(t,n_forced*2) -y " + Out("e.mp4")), 0)
        << engine.LastErrMsg();
    // An expression is compiled while the options are processed and evaluated later. With
    // gte(t,n_forced*2) the first keyframe is due at 0 s, the second from 2 s on, the third from 4
    // s on.
    EXPECT_NE(OutputStream(engine, 0, 0)->kf.pexpr, nullptr);
    // Before a run this variable has no value yet and holds NaN. NaN is not equal to itself, so
    // EXPECT_EQ could not test for it.
    EXPECT_TRUE(std::isnan(OutputStream(engine, 0, 0)->kf.expr_const_values[2]));
}

TEST_F(EngineOutputsTest, StatisticsFilesAreSharedByPath) {
    const std::string stats = Dir.File("stats.log");
    // The format is split into four parts: the directive {fidx}, the text " x", the directive {n}
    // and a literal brace. The backslash keeps the last brace from opening another directive.
    PARSE_OK(In("av.mp4") + "-stats_enc_pre " + Quoted(stats) + " -stats_enc_pre_fmt \"{fidx} x{n}\\{\" -y " + Out("s.mp4"));
    const TEncStats& v = Ost(0)->enc_stats_pre;
    ASSERT_EQ(v.nb_components, 4);
    EXPECT_EQ(v.components[0].type_, ENC_STATS_FILE_IDX);
    EXPECT_EQ(v.components[1].type_, ENC_STATS_LITERAL);
    // The text is stored as bytes with a separate length, so the string is built from both instead
    // of relying on a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v.components[1].str.get()), v.components[1].str_len), " x");
    EXPECT_EQ(v.components[2].type_, ENC_STATS_FRAME_NUM);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v.components[3].str.get()), v.components[3].str_len), "{");
    // The option has no stream specifier and applies to both streams, which name the same path.
    // The file must be opened once and its handle shared, otherwise the streams would overwrite
    // each other's lines. The engine's file list owns the handle; the streams just point to it.
    ASSERT_EQ(Engine.Fnb_enc_stats_files, 1);
    EXPECT_EQ(v.io, Engine.Fenc_stats_files[0].io.get());
    EXPECT_EQ(Ost(1)->enc_stats_pre.io, v.io);
    EXPECT_TRUE(std::filesystem::exists(stats));
}

TEST_F(EngineOutputsTest, PassLogFilesAreNumberedAcrossOutputs) {
    const std::string prefix = Dir.File("pass");
    // Options apply to the output that follows them, so the second output repeats -pass and
    // -passlogfile. Both use one prefix: the first output takes pass-0.log and pass-1.log, and the
    // second goes on with pass-2.log. Starting again at 0 would make two encoders write to one
    // log.
    PARSE_OK(In("av.mp4") + "-map 0:v -map 0:v -c:v mpeg4 -pass 1 -passlogfile " + Quoted(prefix) + " -y " +
            Out("a.mp4") + " -map 0:v -c:v mpeg4 -pass 1 -passlogfile " + Quoted(prefix) + " -y " + Out("b.mp4"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::filesystem::exists(prefix + "-" + std::to_string(i) + ".log")) << i;
    EXPECT_NE(Ost(1)->logfile2pass, nullptr);
    EXPECT_TRUE(Ost(0)->enc_ctx->flags & AV_CODEC_FLAG_PASS1);
    // The pass is set in the context's flags and also added to the "flags" entry of the encoder
    // options, so it must be visible in both places.
    EXPECT_NE(DictValue(Ost(0)->encoder_opts.get(), "flags").find("+pass1"), std::string::npos);
}

TEST_F(EngineOutputsTest, AttachmentsBecomeStreams) {
    const std::string font = Dir.WriteFile("My Font.ttf", "not really a font");
    PARSE_OK(In("video.mp4") + "-c copy -attach " + Quoted(font) + " -y " + Out("a.mkv"));
    ASSERT_EQ(Engine.Foutput_files[0]->nb_streams, 2);
    TOutputStream* att = Ost(1);
    EXPECT_EQ(att->st->codecpar->codec_type, AVMEDIA_TYPE_ATTACHMENT);
    // The whole content of the file is stored as extradata: "not really a font" has 17 bytes.
    EXPECT_EQ(att->st->codecpar->extradata_size, 17);
    // The tag holds the bare file name with its space, while attachment_filename below keeps the
    // full path.
    EXPECT_EQ(DictValue(att->st->metadata, "filename"), "My Font.ttf");
    // No packets will arrive for an attachment, so its stream counts as finished from the start.
    // Otherwise the end of the output would wait for it.
    EXPECT_EQ(att->finished, 1);
    EXPECT_STREQ(att->attachment_filename.get(), font.c_str());
}

TEST_F(EngineOutputsTest, EncoderPresets) {
    const std::string folder = Dir.Folder() + "presets";
    std::filesystem::create_directory(folder);
    // The two presets cover both naming schemes: with the encoder name in front, "mpeg4-fine", and
    // without it, "bad". Comment lines and blank lines must be skipped.
    std::ofstream(folder + "/mpeg4-fine.avpreset") << "# a comment\n\ng=7\nbf=0\n";
    // The second line has no "=", which makes the file invalid even though its first line is a
    // proper setting.
    std::ofstream(folder + "/bad.avpreset") << "g=7\nnot a setting\n";
    // The lookup folder comes from the environment, which belongs to the whole process. It has to
    // be set before parsing, because presets are read then, and it is removed at the end so that
    // it does not affect other tests.
    ASSERT_EQ(setenv("AVCONV_DATADIR", folder.c_str(), 1), 0);
    PARSE_OK(In("video.mp4") + "-c:v mpeg4 -g 3 -pre fine -y " + Out("p.mp4"));
    EXPECT_EQ(DictValue(Ost(0)->encoder_opts.get(), "g"), "3");  // the command line wins
    EXPECT_EQ(DictValue(Ost(0)->encoder_opts.get(), "bf"), "0");

    TCustomFFmpeg engine;
    EXPECT_LT(engine.ParseOptions(In("video.mp4") + "-c:v mpeg4 -pre bad -y " + Out("q.mp4")), 0);
    EXPECT_NE(engine.LastErrMsg().find("Invalid line found in the preset file."), std::string::npos);
    unsetenv("AVCONV_DATADIR");
}

// Every configuration error of an output that a user can provoke.
TEST_F(EngineOutputsTest, ConfigurationErrors) {
    // An empty file serves two cases: as an attachment whose size cannot be used, and as a filter
    // script given together with -filter.
    const std::string empty = MakeEmptyFile(Dir.File("empty.bin"));
    struct TCase {
        std::string options;  // between the input and the output name
        std::string message;
    } cases[] = {
        {"-map 0:a -an", "Output file does not contain any stream"},
        {"-c:v copy -vf scale=32:24",
         "Filtergraph \"scale=32:24\" was defined, but codec copy was selected.\r\nFiltering and streamcopy cannot be used together."},
        {"-r 25 -fps_mode vfr", "One of -r/-fpsmax was specified together a non-CFR -vsync/-fps_mode. This is contradictory."},
        {"-r 25 -fpsmax 30", "Only one of -fpsmax and -r can be set for a stream."},
        {"-r x", "Invalid framerate value: x"},
        {"-aspect 0:1", "Invalid aspect ratio: 0:1"},
        {"-s 0x", "Invalid frame size: 0x."},
        {"-pix_fmt nosuch", "Unknown pixel format requested: nosuch."},
        {"-c:v nosuchenc", "Unknown encoder 'nosuchenc'"},
        {"-c:a mpeg4", "Invalid encoder type 'mpeg4'"},
        {"-sample_fmt nosuch", "Invalid sample format \"nosuch\""},
        {"-ch_layout nosuch", "Unknown channel layout: nosuch"},
        {"-time_base 0", "Invalid time base: 0"},
        {"-bsf:v nosuchbsf", "Error parsing bitstream filter sequence \"nosuchbsf\": "},
        {"-intra_matrix 1,2", "Syntax error in matrix \"1,2\" at coeff 1"},
        {"-rc_override x", "error parsing rc_override"},
        {"-map [nolabel]",
         "Output with label \"nolabel\" does not exist in any defined filter graph, or was already used elsewhere."},
        {"-filter_complex [0:v]null[o] -map [o] -c:v copy",
         "Streamcopy requested for output stream fed from a complex filtergraph. Filtering and streamcopy cannot be used together."},
        {"-filter_complex [0:v]null[o] -map [o] -vf null",
         "Filtergraph \"null\" was specified through the -vf/-af/-filter option for output stream 0:0, which is fed "
         "from a complex filtergraph.\r\n-vf/-af/-filter and -filter_complex cannot be used together for the same stream."},
        {"-filter_complex [0:v]split[a][b] -map [a]", "Filter split has an unconnected output"},
        {"-vf split", "Simple filtergraph"},  // only when configured: not an option error
        {"-map_metadata 5", "Invalid input file index 5 while processing metadata maps"},
        {"-map_chapters 3", "Invalid input file index 3 in chapter mapping."},
        {"-metadata novalue", "No \"=\" character in metadata string novalue."},
        {"-metadata:x a=b", "Invalid metadata type x."},
        {"-metadata:sx a=b", "Invalid metadata specifier sx."},
        {"-metadata:c:7 a=b", "Invalid chapter index 7 in metadata specifier."},
        {"-map_metadata 0:c:9", "Invalid chapter index 9 while processing metadata maps."},
        {"-program title", "No \"=\" character in program string title."},
        {"-program title=", "program string is empty."},
        {"-program foo=1", "Unknown program key foo."},
        {"-attach " + Quoted(empty), "Could not get size of the attachment " + empty + "."},
        {"-attach " + Quoted(Dir.File("missing.bin")), "Could not open attachment file " + Dir.File("missing.bin") + "."},
        {"-force_key_frames expr:(", "Error processing forced keyframes"},
        {"-stats_enc_pre_fmt {dts} -stats_enc_pre " + Quoted(Dir.File("x.log")), "enc_stats_init() failed"},
        {"-stats_enc_post_fmt {n -stats_enc_post " + Quoted(Dir.File("x.log")), "enc_stats_init() failed"},
        {"-pre nosuch", "Preset nosuch specified, but could not be opened."},
        {"-ss 0.5 -to 0.2", "-to value smaller than -ss; aborting."},
        {"-disposition:a bogus", "Error setting output stream dispositions"},
        {"-c:v mpeg4 -pass 2 -passlogfile " + Quoted(Dir.File("nolog")),
         "Error reading log file \"" + Dir.File("nolog") + "-0.log\" for pass-2 encoding"},
        {"-filter:v null -filter_script:v " + Quoted(empty), "Both -filter and -filter_script set"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        TCustomFFmpeg engine;
        int ret = engine.ParseOptions(In("av.mp4") + c.options + " -y " + Out("err.mp4"));
        // This entry's message is a marker, not an expected error. A simple graph with two outputs
        // is accepted by option parsing, so the case must succeed here and skip the checks for a
        // failure.
        if (c.message == "Simple filtergraph") {
            EXPECT_EQ(ret, 0) << engine.LastErrMsg();
            continue;
        }
        EXPECT_LT(ret, 0);
        // The message is searched for as a part of the whole text, since the engine may put other
        // text around it. The return value is checked just for its sign, as the codes differ
        // between errors.
        EXPECT_NE(engine.LastErrMsg().find(c.message), std::string::npos) << engine.LastErrMsg();
    }
}

TEST_F(EngineOutputsTest, StatisticsDirectiveErrorsAreLogged) {
    struct TCase {
        std::string format, message;
    } cases[] = {
        {"{dts}", "Format directive \"dts\" may only be used post-encoding"},
        {"{samp}", "Format directive \"samp\" may only be used pre-encoding"},
        {"{}", "Empty formatting directive in: {}"},
        {"{what}", "Invalid format directive: what"},
        {"a{n", "Missing closing brace in: a{n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.format);
        // {dts} is refused before encoding, so that case has to use the -stats_enc_pre options.
        // The others use the -stats_enc_post options, where {samp} is the directive that is not
        // allowed.
        const bool pre = c.message.find("post-encoding") != std::string::npos;
        const char* option = pre ? "-stats_enc_pre" : "-stats_enc_post";
        TCustomFFmpeg engine;
        Logged();
        EXPECT_LT(engine.ParseOptions(In("av.mp4") + option + "_fmt " + Quoted(c.format) + " " + option + " " +
                                      Quoted(Dir.File("x.log")) + " -y " + Out("x.mp4")),
                  0);
        // The exact reason goes to the log. The engine's last message reports just that
        // enc_stats_init() failed, as ConfigurationErrors expects.
        EXPECT_TRUE(LoggedContains(c.message));
    }
}

TEST_F(EngineOutputsTest, AnExistingOutputNeedsOverwritePermission) {
    const std::string path = Dir.WriteFile("exists.mp4", "keep me");
    struct TCase {
        std::string flag;
        int result;
        std::string message;
    } cases[] = {
        {"", -1, "File '" + path + "' already exists."},
        {"-n", AVERROR(EEXIST), "File '" + path + "' already exists."},
        {"-y -n", -1, "Error, both -y and -n supplied."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.flag);
        TCustomFFmpeg engine;
        EXPECT_EQ(engine.ParseOptions(c.flag + " " + In("av.mp4") + Quoted(path)), c.result);
        EXPECT_NE(engine.LastErrMsg().find(c.message), std::string::npos) << engine.LastErrMsg();
        EXPECT_EQ(engine.LastErrMsg().find(ErrorText(AVERROR(EEXIST))), std::string::npos)
            << "the reason once: " << engine.LastErrMsg();
        EXPECT_EQ(ReadFile(path), "keep me");
    }
    TCustomFFmpeg engine;
    EXPECT_EQ(engine.ParseOptions("-y " + In("av.mp4") + Quoted(path)), 0) << engine.LastErrMsg();
    EXPECT_EQ(ReadFile(path), "keep me") << "overwritten only by a run";
}

TEST_F(EngineOutputsTest, OutputNamesWithSpacesQuotesAndNonAsciiCharacters) {
    // The name is written as UTF-8 bytes, one character of two bytes and one of three. A
    // hexadecimal escape goes on as long as hexadecimal digits follow, so the space and the dot
    // after the escapes matter.
    const std::string path = Dir.File("out put \"quoted\" caf\xc3\xa9 \xe6\x97\xa5.mp4");
    PARSE_OK(In("av.mp4") + "-y " + Quoted(path));
    // The quoting is undone by the option parser: the stored name must equal the original path,
    // with its spaces and inner quotes.
    EXPECT_STREQ(Engine.Foutput_files[0]->url.get(), path.c_str());
    // Configuration only checks the output; the run creates it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(path)));
    ASSERT_EQ(MuxerOpenOutput(Engine, *Engine.Foutput_files[0]), 0) << Engine.LastErrMsg();
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(path)));
}

TEST_F(EngineOutputsTest, AnOutputThatIsAnInputIsRefused) {
    // Inputs read through the libraries' file-reading protocols name the file inside
    // their own name; the output must not replace any file an input reads.
    const std::string path = Dir.File("same.mp4");
    const std::string other = Dir.File("other.mp4");
    const std::string wav = Dir.File("same.wav");
    // Copies are used because the files serve as outputs here; the shared test media must stay as
    // they are.
    std::filesystem::copy_file(TaskMedia().File("av.mp4"), path);
    std::filesystem::copy_file(TaskMedia().File("av.mp4"), other);
    std::filesystem::copy_file(TaskMedia().File("tone.wav"), wav);
    const std::string list = Dir.File("list.txt");
    // The list holds one name, which the concatf protocol reads from the file. The input name
    // itself mentions list.txt only, so the check has to look into the list to find the WAV file.
    std::ofstream(list) << wav << "\n";
    const struct {
        std::string input, output, format = "";
    } cases[] = {
        {path, path},
        {"file:" + path, path},
        {"concat:" + path, path},
        {"concat:" + other + "|" + path, path},
        {"subfile,,start,0,end,0,,:" + path, path},
        {"cache:" + path, path},
        {"async:file:" + path, path},
        {"concatf:" + list, wav, "-f wav "},
    };
    for (const auto& c : cases) {
        // The size is taken before parsing and compared afterwards, to show that the refused
        // output was not truncated. All cases pass -y, so the refusal cannot come from the check
        // for existing files.
        const auto size = std::filesystem::file_size(c.output);
        TCustomFFmpeg engine;
        EXPECT_LT(engine.ParseOptions(c.format + "-i " + Quoted(c.input) + " -c copy -y " + Quoted(c.output)), 0) << c.input;
        EXPECT_NE(engine.LastErrMsg().find("Output " + c.output + " same as Input #0"), std::string::npos)
            << c.input << ": " << engine.LastErrMsg();
        EXPECT_EQ(std::filesystem::file_size(c.output), size) << c.input;
    }
    // An input that reads other files only is not the output.
    TCustomFFmpeg engine;
    // The counterpart to the refusals: the output exists and has the same content as the input,
    // but it is a different file, so parsing must succeed. The comparison is about paths, not
    // about content.
    EXPECT_EQ(engine.ParseOptions("-i " + Quoted("concat:" + other) + " -c copy -y " + Quoted(path)), 0)
        << engine.LastErrMsg();
}

} // namespace
