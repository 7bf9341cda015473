// Transcoding runs: decoding, filtering and encoding of generated media into several
// containers, read back independently (the library's demuxer for the stream facts, the
// decoder component for the frame index that every test picture carries); frame rate
// conversion with its duplicate and drop counts, time limits, filter graphs, forced key
// frames, two-pass encoding, failing encoders, damaged inputs and single stepping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/CustomFFmpeg.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"
#include "runtime/MainThread.h"
#include "support/WaitUntil.h"
#include "support/EngineTaskSupport.h"
#include "support/MediaReadBack.h"

using namespace vexmo;
using namespace vexmo::test;
using namespace std::chrono_literals;

namespace {

TMediaSet& Media() {
    // Built once on the first call and never deleted, so the encoding work is done a single time
    // for all tests of the process.
    static TMediaSet* media = [] {
        auto* set = new TMediaSet();
        TMediaSpec av; // 1 s: 25 pictures and a stereo tone
        av.VideoCodec = "mpeg4";
        av.Audio[0].Codec = "libvorbis";
        set->Add("av25.mkv", av);
        TMediaSpec longer; // 2 s of pictures only
        longer.VideoCodec = "mpeg4";
        longer.FrameCount = 50;
        longer.Audio.clear();
        set->Add("v50.mkv", longer);
        TMediaSpec slow; // 1 s at 15 pictures a second
        slow.VideoCodec = "mpeg4";
        slow.FrameRate = {15, 1};
        slow.FrameCount = 15;
        slow.Audio.clear();
        set->Add("v15.mkv", slow);
        // 1 s of 128x96 and of 64x48 pictures, each picture coded with its own size.
        TMediaSpec big;
        big.VideoCodec = "mjpeg";
        big.Width = 128;
        big.Height = 96;
        big.Audio.clear();
        set->Add("big25.mkv", big);
        // Starts as a copy of big, so it is also mjpeg without sound and differs in size alone.
        // bigMpeg4 below is copied from the same spec and keeps 128x96.
        TMediaSpec small = big;
        small.Width = 64;
        small.Height = 48;
        set->Add("small25.mkv", small);
        TMediaSpec bigMpeg4 = big; // needs its stream header: read after a 64x48 one, it is corrupt
        bigMpeg4.VideoCodec = "mpeg4";
        set->Add("big25mpeg4.mkv", bigMpeg4);
        TMediaSpec subs; // 1 s with two text cues: "one" from 0 to 0.5 s, "two" from 0.5 to 1 s
        subs.VideoCodec = "mpeg4";
        subs.Audio.clear();
        subs.Subtitle = true;
        set->Add("subs.mkv", subs);
        return set;
    }();
    return *media;
}

// What the library's demuxer says about a written file.
struct TFacts {
    // Stays false when the file cannot be opened or its streams cannot be determined. The other
    // fields then hold their defaults, so test this one first.
    bool Opened = false;
    std::string VideoCodec, AudioCodec;
    int Width = 0, Height = 0;
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    int SampleRate = 0, Channels = 0;
    double Duration = 0;      // seconds, of the container
    double VideoDuration = 0; // seconds, of the video stream (0 when the container tells none)
    int VideoPackets = 0;
    // Positions (in reading order) of the video packets flagged as key frames.
    std::vector<int> KeyPackets;
    std::string SubtitleCodec;
    // Start and duration of every subtitle packet, milliseconds.
    std::vector<std::pair<int64_t, int64_t>> Cues;
};

// Works in two passes: the stream parameters give the codec facts, then reading every packet to
// the end gives the counts, key positions and cues. Nothing is decoded for the counting.
TFacts Facts(const std::string& APath) {
    TFacts facts;
    AVFormatContext* raw = nullptr;
    if (av::format.avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0)
        return facts;
    // Wrapped only after a successful open, because the library frees the context itself when
    // opening fails. From here on each return releases it.
    TInputFormatPtr ic(raw);
    if (av::format.avformat_find_stream_info(ic.get(), nullptr) < 0)
        return facts;
    facts.Opened = true;
    // The container's duration is in microseconds, so 1000000 becomes 1.0. An unknown duration is
    // a negative marker and is turned into 0.
    facts.Duration = ic->duration > 0 ? ic->duration / 1e6 : 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        // The test for an empty name keeps the first stream of each kind; a second video stream
        // would not overwrite the facts of the first.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && facts.VideoCodec.empty()) {
            facts.VideoCodec = av::codec.avcodec_get_name(par->codec_id);
            facts.Width = par->width;
            facts.Height = par->height;
            facts.PixFmt = static_cast<AVPixelFormat>(par->format);
            const AVStream* st = ic->streams[i];
            // Matroska files give no length for the single stream here, so VideoDuration keeps its
            // 0, and the container cases expect just that.
            if (st->duration > 0)
                facts.VideoDuration = st->duration * av_q2d(st->time_base);
        } else if (par->codec_type == AVMEDIA_TYPE_SUBTITLE && facts.SubtitleCodec.empty()) {
            facts.SubtitleCodec = av::codec.avcodec_get_name(par->codec_id);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && facts.AudioCodec.empty()) {
            facts.AudioCodec = av::codec.avcodec_get_name(par->codec_id);
            facts.SampleRate = par->sample_rate;
            facts.Channels = par->ch_layout.nb_channels;
        }
    }
    TPacketPtr pkt(av::codec.av_packet_alloc());
    while (av::format.av_read_frame(ic.get(), pkt.get()) >= 0) {
        const AVStream* st = ic->streams[pkt->stream_index];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            // The position is noted before the counter goes up, so the first video packet is
            // number 0 and the numbers match frame indices as long as packets come in display
            // order.
            if (pkt->flags & AV_PKT_FLAG_KEY)
                facts.KeyPackets.push_back(facts.VideoPackets);
            ++facts.VideoPackets;
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            // Each container has its own time base. Rescaling to milliseconds lets the tests write
            // a cue as a plain pair such as 500 and 500.
            const AVRational ms{1, 1000};
            facts.Cues.emplace_back(av::util.av_rescale_q(pkt->pts, st->time_base, ms),
                                    av::util.av_rescale_q(pkt->duration, st->time_base, ms));
        }
        // The one packet is used again for each read, and reading does not release the data it
        // held before. Without this call every round would leak a buffer.
        av::codec.av_packet_unref(pkt.get());
    }
    return facts;
}

// A file with one 64x48 bitmap subtitle: an opaque white block over the top-left quarter,
// shown from 0.2 s for 0.4 s.  False with the failing step in AError.
bool MakeBitmapSubtitle(const std::string& APath, std::string& AError) {
    const AVCodec* codec = av::codec.avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
    TCodecContextPtr enc(codec ? av::codec.avcodec_alloc_context3(codec) : nullptr);
    if (!enc)
        return AError = "no dvd subtitle encoder", false;
    // The same canvas as the 64x48 test pictures, so the block keeps its place when the subtitle
    // is laid over them.
    enc->width = 64;
    enc->height = 48;
    // Microseconds, the unit in which the library gives the pts of a subtitle.
    enc->time_base = AV_TIME_BASE_Q;
    if (av::codec.avcodec_open2(enc.get(), codec, nullptr) < 0)
        return AError = "open encoder", false;
    AVFormatContext* raw = nullptr;
    if (av::format.avformat_alloc_output_context2(&raw, nullptr, "matroska", APath.c_str()) < 0)
        return AError = "output", false;
    TOutputFormatPtr oc(raw);
    AVStream* st = av::format.avformat_new_stream(oc.get(), nullptr);
    // Taken after the encoder was opened, because opening fills in header data that the stream has
    // to carry. It must also come before the file header is written.
    if (!st || av::codec.avcodec_parameters_from_context(st->codecpar, enc.get()) < 0)
        return AError = "stream", false;
    // The packet below is stamped in milliseconds without any conversion, so it depends on this
    // time base being the one the muxer works with.
    st->time_base = {1, 1000};
    if (av::format.avio_open(&oc->pb, APath.c_str(), AVIO_FLAG_WRITE) < 0 ||
        av::format.avformat_write_header(oc.get(), nullptr) < 0)
        return AError = "header", false;

    // One byte per pixel, each holding palette entry 1. That entry is 0xffffffff, opaque white;
    // entry 0 is fully transparent.
    std::vector<uint8_t> pixels(32 * 24, 1);
    uint32_t palette[4] = {0x00000000, 0xffffffff, 0xff000000, 0xff808080};
    // The rectangle points to the local pixel vector and palette and owns neither. They have to
    // live until the encoding call is done, and the subtitle must not be handed to the library to
    // be freed.
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_BITMAP;
    rect.w = 32;
    rect.h = 24;
    rect.nb_colors = 4;
    rect.data[0] = pixels.data();
    rect.linesize[0] = 32;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    AVSubtitleRect* rects[] = {&rect};
    AVSubtitle sub{};
    sub.num_rects = 1;
    sub.rects = rects;
    // 200000 microseconds are 0.2 s. The display time below is in milliseconds, so the block is
    // shown from 0.2 s to 0.6 s.
    sub.pts = 200000;
    sub.end_display_time = 400;
    std::vector<uint8_t> buf(65536);
    // Returns the number of bytes written into buf. Zero or less means there is nothing to store,
    // so it is treated as a failure.
    const int size = av::codec.avcodec_encode_subtitle(enc.get(), buf.data(),
                                                       static_cast<int>(buf.size()), &sub);
    if (size <= 0)
        return AError = "encode", false;
    TPacketPtr pkt(av::codec.av_packet_alloc());
    if (av::codec.av_new_packet(pkt.get(), size) < 0)
        return AError = "packet", false;
    std::memcpy(pkt->data, buf.data(), size);
    // The same times as in sub, now in the stream's milliseconds: from 200 for 400. The muxer
    // reads these and not the values inside the subtitle.
    pkt->pts = pkt->dts = 200;
    pkt->duration = 400;
    pkt->stream_index = 0;
    pkt->flags |= AV_PKT_FLAG_KEY;
    // The trailer completes the file, and without it the single packet might still be waiting in
    // the muxer's queue. Both steps count as one failure.
    if (av::format.av_interleaved_write_frame(oc.get(), pkt.get()) < 0 ||
        av::format.av_write_trailer(oc.get()) < 0)
        return AError = "write", false;
    return true;
}

struct TTermination {
    std::atomic<int> Count{0};
    bool Finished = false;
    bool Fatal = false;
    std::string Message;
};

// Repeated(3, 2) gives 0, 0, 1, 1, 2, 2: the order in which pictures appear when each is shown
// ATimes times.
std::vector<int> Repeated(int ACount, int ATimes) {
    std::vector<int> v;
    for (int i = 0; i < ACount; ++i)
        for (int k = 0; k < ATimes; ++k)
            v.push_back(i);
    return v;
}

class EngineTranscodeTest : public TEngineTest {
  protected:
    void SetUp() override {
        TEngineTest::SetUp();
        InitMainThread();
    }

    std::string In(const std::string& AName) { return "-i " + Quoted(Media().File(AName)) + " "; }
    std::string Out(const std::string& AName) { return Quoted(Dir.File(AName)); }

    // Runs the task on this thread; what its terminate notification saw.
    void Run(TCustomFFmpeg& AEngine, const std::string& AOptions, TTermination& ATerm) {
        // Set before parsing and starting, because the run happens inside StartConvert(false) and
        // the notification comes before that call returns.
        AEngine.OnTerminate = [&ATerm](TObject* ASender) {
            auto* engine = static_cast<TCustomFFmpeg*>(ASender);
            ATerm.Finished = engine->Finished();
            ATerm.Fatal = engine->FatalException();
            ATerm.Message = engine->FatalMessage();
            ++ATerm.Count;
        };
        // A failed ASSERT leaves Run but not the test that called it. ATerm then keeps its
        // defaults, so the caller's check of Finished fails as well and prints an empty message.
        ASSERT_EQ(AEngine.ParseOptions(AOptions), 0) << AEngine.LastErrMsg();
        AEngine.StartConvert(false);
        EXPECT_EQ(ATerm.Count, 1);
    }

    TempDir Dir;
};

TEST_F(EngineTranscodeTest, ContainersKeepEveryFrameAndTheirSettings) {
    struct TCase {
        const char* out;
        const char* options;
        const char* videoCodec;
        const char* audioCodec;
        double videoSeconds; // the video stream's length; 0 where the container keeps none
        // Defaults for the cases that keep the source size; the joining case alone gives its own
        // 320x240.
        int width = 64, height = 48;
    } cases[] = {
        {"x264.mp4", "-c:v libx264 -c:a aac", "h264", "aac", 1.0},
        {"mpeg4.mp4", "-c:v mpeg4 -c:a aac", "mpeg4", "aac", 1.0},
        {"vfr.mp4", "-c:v libx264 -c:a aac -fps_mode vfr", "h264", "aac", 1.0},
        {"mpeg4.mkv", "-c:v mpeg4 -c:a libvorbis", "mpeg4", "vorbis", 0},
        {"vp8.webm", "-c:v libvpx -c:a libvorbis", "vp8", "vorbis", 0},
        {"mpeg4.avi", "-c:v mpeg4 -c:a ac3", "mpeg4", "ac3", 1.0},
        // The joining job's own settings.
        {"joined.mp4", "-c:a aac -b:a 128k -ar 44100 -c:v mpeg4 -s 320x240 -b:v 320k", "mpeg4",
         "aac", 1.0, 320, 240},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.out);
        TCustomFFmpeg engine;
        TTermination term;
        Run(engine, In("av25.mkv") + c.options + " -y " + Out(c.out), term);
        EXPECT_TRUE(term.Finished) << term.Message;
        const TFacts facts = Facts(Dir.File(c.out));
        ASSERT_TRUE(facts.Opened);
        EXPECT_EQ(facts.VideoCodec, c.videoCodec);
        EXPECT_EQ(facts.AudioCodec, c.audioCodec);
        EXPECT_EQ(facts.Width, c.width);
        EXPECT_EQ(facts.Height, c.height);
        EXPECT_EQ(facts.PixFmt, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(facts.SampleRate, 44100);
        EXPECT_EQ(facts.Channels, 2);
        // The container's length may include sound that the encoder padded, so it gets a tolerance
        // of 0.1 s. The video stream's own length is checked to a millisecond.
        EXPECT_NEAR(facts.Duration, 1.0, 0.1);
        EXPECT_NEAR(facts.VideoDuration, c.videoSeconds, 0.001)
            << "the last picture lasts its frame time";
        const TReadBack back = ReadBack(Dir.File(c.out));
        EXPECT_EQ(back.FrameIndices, IndexRange(0, 25)) << "every picture, the last one too";
        // Audio encoders work in blocks and may add or cut samples at both ends; three blocks of
        // 1024 samples are allowed for that.
        EXPECT_NEAR(back.AudioSamples, 44100, 3 * 1024);
        // The source already has the rate of the output, so rate conversion must have nothing to
        // do in any of these containers.
        EXPECT_EQ(engine.Fnb_frames_dup, 0);
        EXPECT_EQ(engine.Fnb_frames_drop, 0);
    }
}

TEST_F(EngineTranscodeTest, FrameRateConversionDuplicatesAndDrops) {
    // Constant rate output starts from the first picture and then shows, for each output
    // time, the latest source picture that is not more than 1.1 output frames late: from
    // 25 to 10 a second that is the pictures 0, 1, 2, then every 2.5th.
    const std::vector<int> down = {0,  1,  2,  4,  7,  9,  12, 14, 17, 19, 22,
                                   24, 27, 29, 32, 34, 37, 39, 42, 44, 47, 49};
    struct TCase {
        const char* name;
        const char* input;
        const char* options;
        const char* out;
        std::vector<int> indices;
        int64_t dups, drops;
    } cases[] = {
        {"25 to 10", "v50.mkv", "-r 10", "down.mkv", down, 0, 28},
        {"15 to 30", "v15.mkv", "-r 30", "up.mkv", Repeated(15, 2), 15, 0},
        {"15 to 30 into mp4", "v15.mkv", "-r 30", "up.mp4", Repeated(15, 2), 15, 0},
        {"passthrough", "v15.mkv", "-fps_mode passthrough", "same.mkv", IndexRange(0, 15), 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCustomFFmpeg engine;
        TTermination term;
        Run(engine, In(c.input) + "-c:v mpeg4 " + c.options + " -y " + Out(c.out), term);
        EXPECT_TRUE(term.Finished) << term.Message;
        EXPECT_EQ(engine.Fnb_frames_dup, c.dups);
        EXPECT_EQ(engine.Fnb_frames_drop, c.drops);
        EXPECT_EQ(ReadBack(Dir.File(c.out)).FrameIndices, c.indices);
    }
}

TEST_F(EngineTranscodeTest, TimeLimitsAndFrameLimits) {
    struct TCase {
        const char* name;
        // The place on the command line decides the meaning: before goes in front of -i and limits
        // what is read, after belongs to the output and limits what is written.
        std::string before, after;
        // At 25 pictures a second a picture lasts 40 ms. -t 0.5 keeps those starting at 0 to 480
        // ms, which are 13. -ss 0.4 begins with number 10, and 0.2 plus 0.4 s covers numbers 5 to
        // 14. Seven pictures last 7 * 0.04 = 0.28 s.
        std::vector<int> indices;
        double audioSeconds; // < 0: no audio
    } cases[] = {
        {"output -t", "", "-t 0.5", IndexRange(0, 13), 0.5},
        {"input -ss", "-ss 0.4 ", "", IndexRange(10, 15), 0.6},
        {"input -ss and -t", "-ss 0.2 -t 0.4 ", "", IndexRange(5, 10), 0.4},
        {"-frames:v", "", "-frames:v 7", IndexRange(0, 7), 0.28},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCustomFFmpeg engine;
        TTermination term;
        Run(engine,
            c.before + In("av25.mkv") + "-c:v mpeg4 -c:a libvorbis " + c.after + " -y " +
                Out("cut.mkv"),
            term);
        EXPECT_TRUE(term.Finished) << term.Message;
        const TReadBack back = ReadBack(Dir.File("cut.mkv"));
        EXPECT_EQ(back.FrameIndices, c.indices);
        // The sound has to be cut at the same place as the pictures, within 0.08 s, the length of
        // two pictures.
        EXPECT_NEAR(back.AudioSamples / 44100.0, c.audioSeconds, 0.08);
    }
}

TEST_F(EngineTranscodeTest, ALoopedInputIsDecodedAgainAfterEachPass) {
    TCustomFFmpeg engine;
    TTermination term;
    // The number counts repetitions, not passes: 1 reads the clip twice. The decoders reach the
    // end of the input after the first pass and have to work again for the second.
    Run(engine,
        "-stream_loop 1 " + In("av25.mkv") + "-c:v mpeg4 -c:a libvorbis -y " + Out("loop.mkv"),
        term);
    EXPECT_TRUE(term.Finished) << term.Message;
    std::vector<int> twice = IndexRange(0, 25);
    twice.insert(twice.end(), twice.begin(), twice.end());
    const TReadBack back = ReadBack(Dir.File("loop.mkv"));
    EXPECT_EQ(back.FrameIndices, twice);
    // Two seconds of sound for a clip of one second: the second pass follows the first without
    // losing its audio.
    EXPECT_NEAR(back.AudioSamples / 44100.0, 2.0, 0.08);
}

TEST_F(EngineTranscodeTest, FilterChainsAndGraphs) {
    {
        SCOPED_TRACE("-vf chain");
        TCustomFFmpeg engine;
        TTermination term;
        // The comma joins two filters into one chain. -an leaves the sound out, which is why an
        // empty audio codec is expected below.
        Run(engine, In("av25.mkv") + "-c:v mpeg4 -vf scale=128:96,setsar=1 -an -y " + Out("vf.mkv"),
            term);
        EXPECT_TRUE(term.Finished) << term.Message;
        const TFacts facts = Facts(Dir.File("vf.mkv"));
        EXPECT_EQ(facts.Width, 128);
        EXPECT_EQ(facts.Height, 96);
        EXPECT_EQ(facts.AudioCodec, "");
        EXPECT_EQ(ReadBack(Dir.File("vf.mkv")).FrameIndices, IndexRange(0, 25));
    }
    {
        SCOPED_TRACE("-filter_complex with two outputs to two files");
        TCustomFFmpeg engine;
        TTermination term;
        // split feeds one decoded stream to two branches, and each labelled end is mapped to a
        // file of its own. The codec option is given twice because options apply to the next
        // output only.
        Run(engine,
            In("av25.mkv") +
                "-filter_complex \"[0:v]split=2[big][s];[s]scale=32:24[small]\" -map \"[big]\" "
                "-c:v mpeg4 -y " +
                Out("big.mkv") + " -map \"[small]\" -c:v mpeg4 -y " + Out("small.mkv"),
            term);
        EXPECT_TRUE(term.Finished) << term.Message;
        const TFacts big = Facts(Dir.File("big.mkv")), small = Facts(Dir.File("small.mkv"));
        EXPECT_EQ(big.Width, 64);
        EXPECT_EQ(small.Width, 32);
        EXPECT_EQ(small.Height, 24);
        EXPECT_EQ(ReadBack(Dir.File("big.mkv")).FrameIndices, IndexRange(0, 25));
        // For the 32x24 pictures only the number is compared, not the index they carry.
        EXPECT_EQ(ReadBack(Dir.File("small.mkv")).FrameIndices.size(), 25u);
    }
    {
        SCOPED_TRACE("-filter_complex with two inputs"); // frames wait until both inputs are known
        TCustomFFmpeg engine;
        TTermination term;
        // concat plays its inputs one after the other, so the second file's pictures follow the 25
        // of the first, with indices starting at 0 again.
        Run(engine,
            In("av25.mkv") + In("av25.mkv") +
                "-filter_complex \"[0:v][1:v]concat=n=2:v=1:a=0[v]\" -map \"[v]\" -c:v mpeg4 -y " +
                Out("joined.mkv"),
            term);
        EXPECT_TRUE(term.Finished) << term.Message;
        std::vector<int> twice = IndexRange(0, 25);
        twice.insert(twice.end(), twice.begin(), twice.end());
        EXPECT_EQ(ReadBack(Dir.File("joined.mkv")).FrameIndices, twice);
    }
    {
        SCOPED_TRACE("-af, -ac, -ar");
        TCustomFFmpeg engine;
        TTermination term;
        // One second at the new rate gives 22050 samples, with one block of 1024 as tolerance. -vn
        // removes the pictures, hence the empty video codec.
        Run(engine,
            In("av25.mkv") + "-vn -c:a libvorbis -af volume=0.5 -ac 1 -ar 22050 -y " + Out("a.mkv"),
            term);
        EXPECT_TRUE(term.Finished) << term.Message;
        const TFacts facts = Facts(Dir.File("a.mkv"));
        EXPECT_EQ(facts.VideoCodec, "");
        EXPECT_EQ(facts.Channels, 1);
        EXPECT_EQ(facts.SampleRate, 22050);
        EXPECT_NEAR(ReadBack(Dir.File("a.mkv")).AudioSamples, 22050, 1024);
    }
}

TEST_F(EngineTranscodeTest, ForcedKeyframesAtTheAskedTimes) {
    struct TCase {
        const char* name;
        const char* spec;
        // Times become picture numbers at 25 a second: 0.4 s is number 10 and 1.2 s is number 30.
        // The expression asks for the first picture at or after each half second: 0.5 s falls
        // between 12 and 13 and gives 13, 1.0 s gives 25, 1.5 s gives 38. Number 0 is a key frame
        // in any case.
        std::vector<int> keys;
    } cases[] = {
        {"times", "0.4,1.2", {0, 10, 30}},
        {"expression", "\"expr:gte(t,n_forced*0.5)\"", {0, 13, 25, 38}},
        {"none asked", nullptr, {0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCustomFFmpeg engine;
        TTermination term;
        std::string forced = c.spec ? std::string("-force_key_frames ") + c.spec + " " : "";
        // -g 1000 puts the regular key frame interval far beyond the 50 pictures, so key frames
        // after the first come from the forced times. The "none asked" case confirms this.
        Run(engine, In("v50.mkv") + "-c:v mpeg4 -g 1000 " + forced + "-y " + Out("kf.mkv"), term);
        EXPECT_TRUE(term.Finished) << term.Message;
        EXPECT_EQ(Facts(Dir.File("kf.mkv")).KeyPackets, c.keys);
    }
}

TEST_F(EngineTranscodeTest, TwoPassEncodingWritesAndReadsItsLog) {
    // Both passes must be given the same prefix, since the second reads what the first wrote. The
    // engine adds "-0.log" to it.
    const std::string prefix = Dir.File("pass");
    {
        TCustomFFmpeg engine;
        TTermination term;
        Run(engine,
            In("v50.mkv") + "-c:v mpeg4 -b:v 200k -pass 1 -passlogfile " + Quoted(prefix) + " -y " +
                Out("pass1.mkv"),
            term);
        EXPECT_TRUE(term.Finished) << term.Message;
    }
    // Read after the block has destroyed the first engine, so the log is closed and complete.
    const std::string log = ReadFile(prefix + "-0.log");
    EXPECT_NE(log.find("in:0 "), std::string::npos) << "one statistics line per picture";
    // The 50 pictures are numbered from 0, so 49 is the last. The space after the number keeps a
    // longer number from matching.
    EXPECT_NE(log.find("in:49 "), std::string::npos);
    {
        TCustomFFmpeg engine;
        TTermination term;
        Run(engine,
            In("v50.mkv") + "-c:v mpeg4 -b:v 200k -pass 2 -passlogfile " + Quoted(prefix) + " -y " +
                Out("pass2.mkv"),
            term);
        EXPECT_TRUE(term.Finished) << term.Message;
    }
    EXPECT_EQ(ReadBack(Dir.File("pass2.mkv")).FrameIndices, IndexRange(0, 50));
}

TEST_F(EngineTranscodeTest, EncoderStatisticsAndVideoStatsFiles) {
    TCustomFFmpeg engine;
    TTermination term;
    const std::string pre = Dir.File("pre.txt"), post = Dir.File("post.txt"),
                      vstats = Dir.File("vstats.txt");
    // -vstats_file applies to the whole run and stands before the input; the two -stats_enc
    // options belong to the output and stand after it.
    Run(engine,
        "-vstats_file " + Quoted(vstats) + " " + In("v15.mkv") + "-c:v mpeg4 -stats_enc_pre " +
            Quoted(pre) + " -stats_enc_pre_fmt \"{n} {pts} {ni} {tb}\" -stats_enc_post " +
            Quoted(post) + " -stats_enc_post_fmt \"{n} {size}\" -y " + Out("stats.mkv"),
        term);
    EXPECT_TRUE(term.Finished) << term.Message;
    std::ifstream preLines(pre);
    std::string line;
    int n = 0;
    while (std::getline(preLines, line)) {
        // With a time base of 1/15 and 15 pictures a second, the timestamp of each picture equals
        // its number. The third line, for example, must read "2 2 2 1/15".
        EXPECT_EQ(line,
                  std::to_string(n) + " " + std::to_string(n) + " " + std::to_string(n) + " 1/15");
        ++n;
    }
    EXPECT_EQ(n, 15);
    std::ifstream postLines(post);
    n = 0;
    while (std::getline(postLines, line)) {
        // Packet sizes depend on the encoder, so only the number at the start of each line is
        // checked.
        EXPECT_EQ(line.rfind(std::to_string(n) + " ", 0), 0u) << line;
        ++n;
    }
    EXPECT_EQ(n, 15);
    const std::string v = ReadFile(vstats);
    // One line per packet, numbered by the packets before it.
    EXPECT_EQ(v.rfind("out=  0 st=  0 frame=     0 q=", 0), 0u) << v;
    EXPECT_NE(v.find("frame=    14 q="), std::string::npos) << v;
    // Fifteen packets are numbered 0 to 14, so a line with 15 would mean one packet too many.
    EXPECT_EQ(v.find("frame=    15 q="), std::string::npos) << v;
}

TEST_F(EngineTranscodeTest, FailingEncoderEndsTheRunWithItsReason) {
    struct TCase {
        const char* name;
        const char* options;
        // Compared with the beginning of the fatal message only; what follows it may vary with the
        // encoder.
        const char* message;
    } cases[] = {
        {"bad option value", "-c:v mpeg4 -qmin 99",
         "Error initializing output stream: Error while opening encoder for output stream #0:0 "
         "(video)"},
        {"size the codec cannot take", "-c:v h263 -s 100x100",
         "Error initializing output stream: Error while opening encoder for output stream #0:0 "
         "(video)"},
        {"odd size for libx264", "-c:v libx264 -s 63x47",
         "Error initializing output stream: Error while opening encoder for output stream #0:0 "
         "(video)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Outlives the engine in the block below, so that the count is checked after the
        // destructor had its chance to notify again.
        TTermination term;
        {
            TCustomFFmpeg engine;
            engine.OnTerminate = [&term](TObject* ASender) {
                auto* e = static_cast<TCustomFFmpeg*>(ASender);
                term.Finished = e->Finished();
                term.Fatal = e->FatalException();
                term.Message = e->FatalMessage();
                ++term.Count;
            };
            // These options must be accepted by the parser. The values are refused later, when the
            // run opens the encoder, and that is the failure wanted here.
            ASSERT_EQ(engine.ParseOptions(In("v15.mkv") + c.options + " -y " + Out("fail.mkv")), 0)
                << engine.LastErrMsg();
            // Uses a thread of its own, unlike Run, so the error has to travel from that thread
            // into the notification.
            engine.StartConvert(true);
            ASSERT_TRUE(WaitUntil([&] { return term.Count > 0; }));
            engine.Stop(true);
        }
        EXPECT_EQ(term.Count, 1);
        EXPECT_FALSE(term.Finished);
        EXPECT_TRUE(term.Fatal);
        EXPECT_EQ(term.Message.rfind(c.message, 0), 0u) << term.Message;
    }
}

TEST_F(EngineTranscodeTest, DamagedInputIsConvertedAsFarAsReadable) {
    const std::string source = Media().File("v50.mkv");
    const auto size = std::filesystem::file_size(source);
    const std::string truncated = MakeTruncatedCopy(source, Dir.File("cut.mkv"), size / 2);
    std::string scrambledData = ReadFile(source);
    // Changes every third byte in a stretch of 400, which makes 134 bytes, beginning one third
    // into the file. The header and the first pictures stay whole, and XOR with a value other than
    // zero really alters each byte it touches.
    for (size_t i = size / 3; i < size / 3 + 400 && i < scrambledData.size(); i += 3)
        scrambledData[i] ^= 0x5a;
    const std::string scrambled = Dir.WriteFile("scrambled.mkv", scrambledData);
    for (const std::string& input : {truncated, scrambled}) {
        SCOPED_TRACE(input);
        TCustomFFmpeg engine;
        TTermination term;
        Run(engine, "-i " + Quoted(input) + " -c:v mpeg4 -y " + Out("damaged.mkv"), term);
        EXPECT_TRUE(term.Finished) << term.Message;
        const TReadBack back = ReadBack(Dir.File("damaged.mkv"));
        // How many pictures survive depends on where the damage falls, so only wide limits are
        // set: more than 5 and not more than the 50 of the source.
        EXPECT_GT(back.FrameIndices.size(), 5u);
        EXPECT_LE(back.FrameIndices.size(), 50u);
        // front() on an empty vector is undefined, so the test has to end here if nothing could be
        // read.
        ASSERT_FALSE(back.FrameIndices.empty());
        EXPECT_EQ(back.FrameIndices.front(), 0);
    }
}

TEST_F(EngineTranscodeTest, AMidStreamSizeChangeReconfiguresTheGraph) {
    // Two clips of different sizes read as one stream: the graph is built again for the
    // second size and scales it to the size the encoder was opened with; without
    // -reinit_filter the pictures go into the graph as it is.
    const std::string list =
        Dir.WriteFile("list.txt", "file '" + Media().File("small25.mkv") + "'\nfile '" +
                                      Media().File("big25.mkv") + "'\n");
    std::vector<int> twice = IndexRange(0, 25);
    twice.insert(twice.end(), twice.begin(), twice.end());
    struct TCase {
        const char* name;
        const char* inputOptions;
        bool reconfigured;
    } cases[] = {{"reinit", "", true}, {"no reinit", "-reinit_filter 0 ", false}};
    // The list names absolute paths, which the concat demuxer accepts only with -safe 0. The
    // -reinit_filter option precedes -i because it belongs to the input.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Logged();
        TCustomFFmpeg engine;
        TTermination term;
        Run(engine,
            std::string(c.inputOptions) + "-f concat -safe 0 -i " + Quoted(list) +
                " -c:v mpeg4 -y " + Out("joined.mkv"),
            term);
        EXPECT_TRUE(term.Finished) << term.Message;
        const TFacts facts = Facts(Dir.File("joined.mkv"));
        // The small clip comes first, so the encoder is opened with 64x48 and the output keeps
        // that size in both cases.
        EXPECT_EQ(facts.Width, 64);
        EXPECT_EQ(facts.Height, 48);
        EXPECT_EQ(facts.VideoPackets, 50);
        // The indices are compared only when the graph was rebuilt and scales the second clip.
        // Without the rebuild the test demands no more than the 25 + 25 packets.
        if (c.reconfigured) {
            EXPECT_EQ(ReadBack(Dir.File("joined.mkv")).FrameIndices, twice);
        }
        // The warning belongs to the case where the graph stays as it is; a rebuilt graph must not
        // give it.
        EXPECT_EQ(LoggedContains("Changing video frame properties on the fly"), !c.reconfigured);
    }
}

TEST_F(EngineTranscodeTest, SubtitlesAreDecodedAndEncodedAgain) {
    struct TCase {
        const char* name;
        const char* inputOptions;
        std::vector<std::pair<int64_t, int64_t>> cues;
    } cases[] = {
        {"text to text", "", {{0, 500}, {500, 500}}},
        // Each cue waits for the next one; the last one is still written at the end.
        {"durations fixed", "-fix_sub_duration ", {{0, 500}, {500, 500}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCustomFFmpeg engine;
        TTermination term;
        // -map 0 takes all streams of the input, so the subtitles pass through the same run as the
        // pictures and neither may hold up the other.
        Run(engine,
            std::string(c.inputOptions) + In("subs.mkv") + "-map 0 -c:v mpeg4 -c:s ass -y " +
                Out("subs.mkv"),
            term);
        EXPECT_TRUE(term.Finished) << term.Message;
        const TFacts facts = Facts(Dir.File("subs.mkv"));
        EXPECT_EQ(facts.SubtitleCodec, "ass");
        EXPECT_EQ(facts.Cues, c.cues);
        EXPECT_EQ(facts.VideoPackets, 25);
    }
    {
        SCOPED_TRACE("text to bitmap");
        TCustomFFmpeg engine;
        TTermination term;
        Run(engine, In("subs.mkv") + "-map 0:s -c:s dvdsub -y " + Out("bitmap.mkv"), term);
        EXPECT_TRUE(term.Fatal);
        // The reason is looked for in the log; of the notification only the fatal flag is checked.
        EXPECT_TRUE(LoggedContains(
            "Subtitle encoding currently only possible from text to text or bitmap to bitmap"));
    }
}

TEST_F(EngineTranscodeTest, WarningsAndTheirCounters) {
    struct TCase {
        const char* name;
        const char* options;
        const char* text;
        // 2 s at 600 pictures a second make 1200, of which 50 come from the source, so 1150 are
        // duplicates. That passes the limit of 1000 named in the warning.
        int64_t dups;
    } cases[] = {
        {"many duplicates", "-r 600", "More than 1000 frames duplicated", 1150},
        {"bit rate in kilobits", "-b:v 128", "The bitrate parameter is set too low", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Logged();
        TCustomFFmpeg engine;
        TTermination term;
        Run(engine, In("v50.mkv") + "-c:v mpeg4 " + c.options + " -y " + Out("warn.mkv"), term);
        EXPECT_TRUE(term.Finished) << term.Message;
        EXPECT_EQ(engine.Fnb_frames_dup, c.dups);
        int count = 0;
        // Each line adds 1 or 0. In the first case 150 more duplicates follow after the limit is
        // passed, and they must not repeat the warning.
        for (const std::string& line : Logged())
            count += line.find(c.text) != std::string::npos;
        EXPECT_EQ(count, 1) << "logged once";
    }
}

TEST_F(EngineTranscodeTest, DecodingErrorsAreLoggedOrEndTheRunWithXerror) {
    // A 128x96 mpeg4 clip read after a 64x48 one without its stream header cannot be
    // decoded properly: its packets fail or give frames flagged as corrupt.
    const std::string list =
        Dir.WriteFile("list.txt", "file '" + Media().File("small25.mkv") + "'\nfile '" +
                                      Media().File("big25mpeg4.mkv") + "'\n");
    // The damage can surface in three ways, depending on whether the decoder refuses a packet or
    // returns a picture marked as corrupt. Used for log lines and for the fatal message alike, so
    // one of the three is enough in both places.
    const auto damageReported = [](const std::string& AText) {
        return AText.find("Error while decoding stream #0:0: ") != std::string::npos ||
               AText.find(": corrupt decoded frame in stream 0") != std::string::npos ||
               AText == "decode video error";
    };
    {
        SCOPED_TRACE("logged, the run goes on");
        TCustomFFmpeg engine;
        TTermination term;
        Run(engine, "-f concat -safe 0 -i " + Quoted(list) + " -c:v mpeg4 -y " + Out("damaged.mkv"),
            term);
        EXPECT_TRUE(term.Finished) << term.Message;
        bool reported = false;
        for (const std::string& line : Logged())
            reported |= damageReported(line);
        EXPECT_TRUE(reported);
        // The 25 pictures of the first clip are intact and must all be counted as decoded. The
        // second counter must have risen too, since the run goes on past the errors instead of
        // hiding them.
        EXPECT_GE(engine.Fdecode_error_stat[0], 25) << "frames decoded";
        EXPECT_GT(engine.Fdecode_error_stat[1], 0) << "decoding errors";
        const TReadBack back = ReadBack(Dir.File("damaged.mkv"));
        ASSERT_GE(back.FrameIndices.size(), 25u);
        // Only the first 25 indices are compared; pictures from the damaged part may follow and
        // can carry any index.
        EXPECT_EQ(std::vector<int>(back.FrameIndices.begin(), back.FrameIndices.begin() + 25),
                  IndexRange(0, 25));
    }
    {
        SCOPED_TRACE("-xerror");
        TCustomFFmpeg engine;
        TTermination term;
        // The same input as above, so the changed outcome is due to -xerror alone: the first
        // reported damage ends the run and becomes its fatal message.
        Run(engine,
            "-xerror -f concat -safe 0 -i " + Quoted(list) + " -c:v mpeg4 -y " + Out("stopped.mkv"),
            term);
        EXPECT_FALSE(term.Finished);
        EXPECT_TRUE(term.Fatal);
        EXPECT_TRUE(damageReported(term.Message)) << term.Message;
    }
}

TEST_F(EngineTranscodeTest, HardwareDevicesOnTheFramesPath) {
    struct TCase {
        const char* name;
        // before holds options for devices and the input and goes in front of -i; after holds the
        // output's filter chain.
        std::string before, after;
        bool finished;
        const char* message; // start of the fatal message
    } cases[] = {
        {"automatic decoding device falls back to software", "-hwaccel auto ", "", true, ""},
        {"OpenCL filter between upload and download",
         "-init_hw_device opencl=cl -filter_hw_device cl ",
         "-vf format=yuv420p,hwupload,avgblur_opencl=sizeX=1,hwdownload,format=yuv420p ", true, ""},
        {"decoding device that cannot be created", "-hwaccel vaapi ", "", false,
         "Device setup failed for decoder on input stream #0:0 "},
    };
    // The table depends on the machine: it expects an OpenCL device that works and a VAAPI device
    // that cannot be created. In the OpenCL chain the pictures are uploaded, blurred slightly and
    // downloaded again, and their index must still be readable.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCustomFFmpeg engine;
        TTermination term;
        Run(engine, c.before + In("v15.mkv") + "-c:v mpeg4 " + c.after + "-y " + Out("hw.mkv"),
            term);
        EXPECT_EQ(term.Finished, c.finished) << term.Message;
        if (c.finished)
            EXPECT_EQ(ReadBack(Dir.File("hw.mkv")).FrameIndices, IndexRange(0, 15));
        else
            EXPECT_EQ(term.Message.rfind(c.message, 0), 0u) << term.Message;
    }
}

TEST_F(EngineTranscodeTest, ATimestampJumpTooLargeToFillIsSkipped) {
    // The second clip starts 20 s in: filling the gap would take 475 copies, more than the
    // limit of 300, so its pictures are dropped instead (and the flush at the end, which
    // repeats the recent gap, is skipped as well).
    const std::string clip = Media().File("small25.mkv");
    // "duration 20" overrides the real length of the first clip, so the second starts at 20 s,
    // which is output picture 500. The first clip has filled 25, and 500 - 25 = 475 are missing.
    const std::string list =
        Dir.WriteFile("gap.txt", "file '" + clip + "'\nduration 20\nfile '" + clip + "'\n");
    TCustomFFmpeg engine;
    TTermination term;
    Run(engine,
        "-f concat -safe 0 -i " + Quoted(list) + " -c:v mpeg4 -fps_mode cfr -y " + Out("gap.mkv"),
        term);
    EXPECT_TRUE(term.Finished) << term.Message;
    EXPECT_TRUE(LoggedContains("475 frame duplication too large, skipping"));
    EXPECT_EQ(engine.Fnb_frames_dup, 0);
    // The 25 pictures of the second clip and one more for the skipped flush at the end make 26.
    // Nothing may be counted as duplicated.
    EXPECT_EQ(engine.Fnb_frames_drop, 26);
    EXPECT_EQ(ReadBack(Dir.File("gap.mkv")).FrameIndices, IndexRange(0, 25));
}

TEST_F(EngineTranscodeTest, AStoppedTranscodeLeavesAReadableOutput) {
    TTermination term;
    // Declared after term, so it is destroyed first and its handler never refers to a term that is
    // gone.
    TCustomFFmpeg engine;
    engine.OnTerminate = [&term](TObject* ASender) {
        term.Finished = static_cast<TCustomFFmpeg*>(ASender)->Finished();
        ++term.Count;
    };
    ASSERT_EQ(engine.ParseOptions("-re " + In("v50.mkv") + "-c:v libx264 -y " + Out("stopped.mp4")),
              0)
        << engine.LastErrMsg();
    engine.StartConvert(true);
    // At the native rate 700 ms are about 17 of the 50 pictures, so the stop comes well before the
    // end of the input.
    std::this_thread::sleep_for(700ms);
    engine.Stop(true);
    ASSERT_TRUE(WaitUntil([&] { return term.Count > 0; }));
    EXPECT_FALSE(term.Finished);
    // An mp4 file gets its index when it is closed and cannot be read without it. Reading it back
    // therefore shows that the stop still wrote the trailer.
    const TReadBack back = ReadBack(Dir.File("stopped.mp4"));
    EXPECT_GT(back.FrameIndices.size(), 0u);
    EXPECT_LT(back.FrameIndices.size(), 50u);
    // The pictures that were written must be the first ones, in order and without a gap, however
    // many there are.
    EXPECT_EQ(back.FrameIndices, IndexRange(0, static_cast<int>(back.FrameIndices.size())));
}

TEST_F(EngineTranscodeTest, BitmapSubtitlesAreBurntIntoThePictures) {
    std::string error;
    ASSERT_TRUE(MakeBitmapSubtitle(Dir.File("bitmap.mkv"), error)) << error;
    TCustomFFmpeg engine;
    TTermination term;
    // The subtitle stream of the second input goes straight into overlay, so the engine has to
    // turn its bitmap into pictures for the graph.
    Run(engine,
        In("av25.mkv") + "-i " + Quoted(Dir.File("bitmap.mkv")) +
            " -filter_complex \"[0:v][1:s]overlay[v]\" -map \"[v]\" -c:v mpeg4 -y " +
            Out("burnt.mkv"),
        term);
    EXPECT_TRUE(term.Finished) << term.Message;
    // The white block sets the four left cells of the top row (the highest bits of the
    // index) while it is shown: pictures 5 to 14.
    std::vector<int> expected = IndexRange(0, 25);
    // The block is shown from 0.2 to 0.6 s, and at 25 pictures a second that begins with number 5
    // and ends before number 15. Picture 5 then reads as 5 + 61440 = 61445.
    for (int i = 5; i < 15; ++i)
        expected[i] |= 0xF000;
    EXPECT_EQ(ReadBack(Dir.File("burnt.mkv")).FrameIndices, expected);
}

TEST_F(EngineTranscodeTest, StepEncodesExactlyOneMoreVideoFrame) {
    // The engine writes one line to this file for each picture given to the encoder, so the number
    // of lines serves as a counter that can be read during the run.
    const std::string pre = Dir.File("step.txt");
    TTermination term;
    TCustomFFmpeg engine;
    engine.OnTerminate = [&term](TObject* ASender) {
        term.Finished = static_cast<TCustomFFmpeg*>(ASender)->Finished();
        ++term.Count;
    };
    ASSERT_EQ(engine.ParseOptions(In("v50.mkv") + "-c:v mpeg4 -threads 1 -stats_enc_pre " +
                                  Quoted(pre) + " -stats_enc_pre_fmt \"{n}\" -y " +
                                  Out("step.mkv")),
              0)
        << engine.LastErrMsg();
    // Opens the file anew each time and counts what has been written so far. A file that does not
    // exist yet gives 0.
    const auto lines = [&] {
        std::ifstream f(pre);
        int n = 0;
        for (std::string l; std::getline(f, l);)
            ++n;
        return n;
    };
    engine.StartConvert(true);
    // Follows the start at once, because without -re the 50 pictures would be through in a moment
    // and leave nothing to step.
    engine.Pause();
    ASSERT_TRUE(WaitUntil([&] { return engine.Paused(); }));
    // Work already begun when the pause was asked for may still add lines. The starting count is
    // taken after it has settled, so it need not be 0.
    std::this_thread::sleep_for(200ms);
    int before = lines();
    for (int i = 0; i < 3; ++i) {
        engine.Step();
        ASSERT_TRUE(WaitUntil([&] { return lines() > before; })) << "step " << i;
        std::this_thread::sleep_for(300ms); // a second frame would come now
        EXPECT_EQ(lines(), before + 1) << "step " << i;
        // The next step is measured from the new count, so each of the three has to add a picture
        // of its own.
        before = lines();
    }
    engine.Resume();
    ASSERT_TRUE(WaitUntil([&] { return term.Count > 0; }));
    EXPECT_TRUE(term.Finished);
    // After the resume the total must be the 50 pictures of the clip: pausing and stepping have
    // neither skipped a picture nor encoded one twice.
    EXPECT_EQ(lines(), 50);
}

} // namespace
