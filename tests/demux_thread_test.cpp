// The demuxing thread of an input and the packets the conversion thread takes from it:
// every packet in order with corrected timestamps, loop passes with their marker and
// shifted timestamps, reading at native rate, new streams, corrupt packets, and reads
// ended by a stop or by the read time-out.
#include <csignal>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "engine/EngineRun.h"
#include "engine/FFmpegDemuxThread.h"
#include "options/FFUtils.h"
#include "runtime/LibEntries.h"
#include "support/EngineTaskSupport.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// Both timestamps stay in the time base of their stream, exactly as the packet carried them, so
// lists gathered by two different readers can be compared whole; the defaulted equality compares
// stream, dts and pts together.
struct TPacketInfo {
    int stream;
    int64_t dts, pts;
    bool operator==(const TPacketInfo&) const = default;
};

// The outcome of reading an input to its end through InputFileGetPacket: packets and
// loop markers (stream -1) in order, how often the input was held back, the final result.
struct TReadOut {
    std::vector<TPacketInfo> items;
    int eagain = 0;
    int result = 0;
};

// The files are described on the first call only; the flag keeps later calls from adding the same
// four names again, and every caller shares one set.
TMediaSet& Media() {
    static TMediaSet set;
    static bool described = false;
    if (!described) {
        described = true;
        TMediaSpec bframes;
        // With B-frames the packets lie in decode order, so pts may differ from dts and need not
        // rise from packet to packet. A mix-up of the two timestamps would then show in the
        // comparisons.
        bframes.MaxBFrames = 2;
        set.Add("av.mp4", bframes);
        set.Add("av.mkv");
        TMediaSpec wav;
        wav.Video = false;
        set.Add("tone.wav", wav);
        set.Add("av.ts");
    }
    return set;
}

// The packets of APath read straight with the library.
std::vector<TPacketInfo> ReferencePackets(const std::string& APath) {
    AVFormatContext* ic = nullptr;
    EXPECT_EQ(av::format.avformat_open_input(&ic, APath.c_str(), nullptr, nullptr), 0);
    // Opening allocates the context through the null pointer, so ownership can be taken only now.
    // From here the context is released on every way out.
    TInputFormatPtr owner(ic);
    // Packets read ahead while probing are buffered by the library and handed out by av_read_frame
    // later, so none is missing from the list.
    av::format.avformat_find_stream_info(ic, nullptr);
    std::vector<TPacketInfo> out;
    TPacketPtr pkt(av::codec.av_packet_alloc());
    while (av::format.av_read_frame(ic, pkt.get()) >= 0) {
        out.push_back({pkt->stream_index, pkt->dts, pkt->pts});
        // av_read_frame fills the packet with a new reference each time; the old one has to be
        // dropped before the same packet is used again.
        av::codec.av_packet_unref(pkt.get());
    }
    return out;
}

// A packet script for the input format "vxscript": one pcm stream exists at opening;
// packets may be flagged corrupt or belong to streams that appear while reading.
struct TScriptPacket {
    int stream;
    bool corrupt;
};
// The format callbacks receive nothing but library structures, so the script reaches them through
// this variable. It has to be filled before an engine opens the input and left alone while that
// input is being read.
std::vector<TScriptPacket> Script;
// Index of the next script entry and at the same time the clock of the format: timestamps and byte
// positions are computed from it.
size_t ScriptPos = 0;

// Fills in the codec parameters completely, because the tests open this format with
// -nofind_stream_info and nothing would complete them later.
AVStream* NewScriptStream(AVFormatContext* AContext) {
    AVStream* st = av::format.avformat_new_stream(AContext, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    st->codecpar->sample_rate = 8000;
    st->codecpar->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    // One tick is one sample. Assigning the field directly leaves the wrap width of the new stream
    // as it was, and the wrap correction test relies on that width being 33 bits.
    st->time_base = {1, 8000};
    return st;
}

// Rewinds the script, so a test that opens the format once per case reads the same packets each
// time.
int ScriptHeader(AVFormatContext* AContext) {
    ScriptPos = 0;
    // Only stream 0 exists once the header is read; a -map 0 on the command line therefore covers
    // this stream and none of the later ones.
    NewScriptStream(AContext);
    return 0;
}

// Turns one script entry into one packet. An entry whose stream does not exist yet first creates
// all streams up to that index, which is how a stream appears in the middle of reading.
int ScriptPacket(AVFormatContext* AContext, AVPacket* APacket) {
    if (ScriptPos >= Script.size()) return AVERROR_EOF;
    const TScriptPacket& p = Script[ScriptPos];
    while (static_cast<int>(AContext->nb_streams) <= p.stream) NewScriptStream(AContext);
    // 160 bytes are 80 mono samples of 16 bits, which is the duration of 80 ticks set below, or 10
    // ms at 8000 Hz.
    int ret = av::codec.av_new_packet(APacket, 160);
    if (ret < 0) return ret;
    std::memset(APacket->data, 0, 160);
    APacket->stream_index = p.stream;
    // Entry 0 gets timestamp 0, entry 1 gets 80 and entry 5 gets 400. The position counts entries
    // of all streams together, so the packets of a single stream may have gaps between them.
    APacket->pts = APacket->dts = static_cast<int64_t>(ScriptPos) * 80;
    APacket->duration = 80;
    APacket->pos = static_cast<int64_t>(ScriptPos) * 160;
    if (p.corrupt) APacket->flags |= AV_PKT_FLAG_CORRUPT;
    // The position moves on only after the packet is complete; a failed allocation returns earlier
    // and leaves the entry to be read again.
    ++ScriptPos;
    return 0;
}

// The registration takes the address of this description, so it is a function-local static that
// stays valid and is filled once, on the first call.
const AVInputFormat& ScriptFormat() {
    static const AVInputFormat format = [] {
        AVInputFormat f{};
        f.name = "vxscript";
        f.long_name = "Scripted test packets";
        // The library opens no file for such a format, so the input name x in the tests need not
        // exist.
        f.flags = AVFMT_NOFILE;
        f.flags_internal = 1;
        f.read_header = ScriptHeader;
        f.read_packet = ScriptPacket;
        return f;
    }();
    return format;
}

class DemuxThreadTest : public TEngineTest {
protected:
    // The libraries have to be loaded before the format is registered. When loading fails the
    // assertion returns and the registration is not attempted.
    static void SetUpTestSuite() {
        ASSERT_TRUE(LoadEngineLibraries());
        RegisterCustomInputFormat(&ScriptFormat());
    }

    int Parse(const std::string& AText) { return Engine.ParseOptions(AText); }
    // Dereferences the list entry without a check, so it may be used only after a successful Parse
    // and before that input is closed.
    TInputFile& Input(int AIndex = 0) { return *Engine.Finput_files[AIndex]; }

    // Reads input AIndex to its end.  With ANativeRate the bookkeeping the main loop does
    // for each packet (counts, first and current dts, start time) is kept, so the
    // native-rate gate sees the input advance; AOnMarker runs at every loop marker.
    TReadOut ReadAll(int AIndex = 0, bool ANativeRate = false, const std::function<void()>& AOnMarker = {}) {
        TReadOut out;
        TInputFile& f = Input(AIndex);
        for (;;) {
            // A new pointer for each round releases the previous packet before the next one is
            // fetched.
            TPacketPtr pkt;
            const int ret = InputFileGetPacket(Engine, f, pkt);
            if (ret == AVERROR(EAGAIN)) {
                ++out.eagain;
                // An input that is held back answers at once, so without this pause the loop would
                // spin until the next packet is due.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (ret == 1) {
                out.items.push_back({-1, 0, 0});
                // Runs on the reading thread before the next fetch, so whatever the rewinding
                // input waits for can be supplied here.
                if (AOnMarker) AOnMarker();
                continue;
            }
            if (ret < 0) {
                out.result = ret;
                return out;
            }
            out.items.push_back({pkt->stream_index, pkt->dts, pkt->pts});
            if (ANativeRate) NotePacket(f, *pkt);
        }
    }

    // Updates the stream record that the native-rate gate compares with the clock. It has to be
    // called for each delivered packet, in the order of delivery.
    static void NotePacket(TInputFile& AFile, const AVPacket& APacket) {
        TInputStream* ist = AFile.streams[APacket.stream_index];
        // The stream record keeps dts in microseconds: 44100 ticks of a 1/44100 time base become
        // 1000000.
        const int64_t dts = av::util.av_rescale_q(APacket.dts, ist->st->time_base, AV_TIME_BASE_Q);
        // The count is tested before it is raised, so the start time and the first dts are taken
        // from the first packet only.
        if (!ist->nb_packets++) {
            ist->start = av::util.av_gettime_relative();
            ist->first_dts = dts;
        }
        ist->dts = dts;
    }

    // The packets of the reference shifted by the input's offset.
    std::vector<TPacketInfo> Corrected(const std::vector<TPacketInfo>& AReference, TInputFile& AFile) {
        std::vector<TPacketInfo> out = AReference;
        for (TPacketInfo& p : out) {
            // The input keeps its offset in microseconds while packets count in stream ticks: an
            // offset of 2500000 becomes 225000 in a 1/90000 time base. The input must still be
            // open, since its streams supply the time base.
            const int64_t offset =
                av::util.av_rescale_q(AFile.ts_offset, AV_TIME_BASE_Q, AFile.ctx->streams[p.stream]->time_base);
            // A missing timestamp is a reserved value; adding the offset would turn it into an
            // ordinary, wrong number.
            if (p.dts != AV_NOPTS_VALUE) p.dts += offset;
            if (p.pts != AV_NOPTS_VALUE) p.pts += offset;
        }
        return out;
    }

    // Googletest builds a new fixture for each test, so this engine starts fresh there. Tests that
    // loop over cases create an engine per case instead.
    TCustomFFmpeg Engine;
};

TEST_F(DemuxThreadTest, DeliversEveryPacketInOrderWithCorrectedTimestamps) {
    struct TCase {
        const char* name;
        const char* options;
    } cases[] = {{"av.mp4", ""}, {"av.mkv", ""}, {"tone.wav", ""}, {"av.ts", "-itsoffset 2.5"}, {"av.mkv", "-ss 0.5"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.options);
        const std::string name = c.name;
        TCustomFFmpeg engine;
        const std::string path = Media().File(name);
        // Mapping every stream and copying keeps all packets of the file in play, so the delivered
        // list can be compared with the full reference.
        ASSERT_EQ(engine.ParseOptions(std::string(c.options) + " -i " + Quoted(path) + " -map 0 -c copy -f null -"), 0)
            << engine.LastErrMsg();
        TInputFile& f = *engine.Finput_files[0];
        std::vector<TPacketInfo> got;
        int ret;
        for (;;) {
            TPacketPtr pkt;
            ret = InputFileGetPacket(engine, f, pkt);
            // These inputs neither loop nor run at native rate, so the first result other than 0
            // has to be the end of the file, as checked below.
            if (ret != 0) break;
            got.push_back({pkt->stream_index, pkt->dts, pkt->pts});
        }
        EXPECT_EQ(ret, AVERROR_EOF);
        std::vector<TPacketInfo> expected = Corrected(ReferencePackets(path), f);
        ASSERT_FALSE(expected.empty());
        if (*c.options) {
            EXPECT_NE(f.ts_offset, 0);
        }
        if (name == "av.mkv" && *c.options) {
            // After the seek the input begins at a later packet of the same sequence.
            ASSERT_FALSE(got.empty());
            ASSERT_LT(got.size(), expected.size());
            // Keeps the tail that has as many packets as were delivered: with 70 in the reference
            // and 40 delivered, the first 30 are dropped. The comparison then fails if the seek
            // lost or reordered a packet.
            expected.erase(expected.begin(), expected.end() - static_cast<std::ptrdiff_t>(got.size()));
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(DemuxerOf(&f)->thread_queue_size, 1);
    }
}

// A single input gets a queue of 1 and two inputs get 8, unless the option states a size. In the
// last case the option stands before the first input, and that is the one examined.
TEST_F(DemuxThreadTest, QueueSizeDependsOnTheNumberOfInputsUnlessGiven) {
    struct TCase {
        std::string options;
        int expected;
    } cases[] = {
        {"-i " + Quoted(Media().File("av.mkv")), 1},
        {"-thread_queue_size 2 -i " + Quoted(Media().File("av.mkv")), 2},
        {"-i " + Quoted(Media().File("av.mkv")) + " -i " + Quoted(Media().File("tone.wav")), 8},
        {"-thread_queue_size 3 -i " + Quoted(Media().File("av.mkv")) + " -i " + Quoted(Media().File("tone.wav")), 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        TCustomFFmpeg engine;
        ASSERT_EQ(engine.ParseOptions(c.options + " -map 0 -c copy -f null -"), 0) << engine.LastErrMsg();
        TPacketPtr pkt;
        // Once a packet has arrived the demuxing thread has been at work, so the values read below
        // are the ones it runs with.
        ASSERT_EQ(InputFileGetPacket(engine, *engine.Finput_files[0], pkt), 0);
        EXPECT_EQ(DemuxerOf(engine.Finput_files[0])->thread_queue_size, c.expected);
        EXPECT_EQ(DemuxerOf(engine.Finput_files[0])->nonblocking_send, 0);  // seekable files
    }
}

// Splits a read of a looped input into its passes.
std::vector<std::vector<TPacketInfo>> Passes(const TReadOut& AOut) {
    // Starts with one empty pass and opens another at each marker: two markers give three passes,
    // and a marker with nothing behind it would give an empty last one.
    std::vector<std::vector<TPacketInfo>> passes(1);
    for (const TPacketInfo& p : AOut.items) {
        if (p.stream < 0)
            passes.emplace_back();
        else
            passes.back().push_back(p);
    }
    return passes;
}

TEST_F(DemuxThreadTest, ALoopedInputRepeatsAfterItsMarkerWithShiftedTimestamps) {
    // mp4 seeks back exactly to its first packet of every stream.
    const std::string path = Media().File("av.mp4");
    // The option counts repetitions, so 2 means three passes over the file.
    ASSERT_EQ(Parse("-stream_loop 2 -i " + Quoted(path) + " -map 0 -c copy -f null -"), 0) << Engine.LastErrMsg();
    const TReadOut out = ReadAll();
    EXPECT_EQ(out.result, AVERROR_EOF);
    const auto passes = Passes(out);
    ASSERT_EQ(passes.size(), 3u);
    TDemuxer& d = *DemuxerOf(&Input());
    // Within a pass every packet of a stream is shifted alike, by more than the span of
    // the passes before; the last pass by the final loop duration.
    for (size_t pass = 1; pass < passes.size(); ++pass) {
        ASSERT_EQ(passes[pass].size(), passes[0].size());
        for (int s = 0; s < Input().nb_streams; ++s) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << " stream " << s);
            std::vector<int64_t> first, later;
            for (const TPacketInfo& p : passes[0])
                if (p.stream == s) first.push_back(p.pts);
            for (const TPacketInfo& p : passes[pass])
                if (p.stream == s) later.push_back(p.pts);
            ASSERT_EQ(first.size(), later.size());
            ASSERT_FALSE(first.empty());
            const int64_t shift = later[0] - first[0];
            for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(later[i] - first[i], shift);
            // The span is taken from the smallest and largest pts because, with B-frames, the
            // first and last packet in file order need not hold them.
            const int64_t span =
                *std::max_element(first.begin(), first.end()) - *std::min_element(first.begin(), first.end());
            // The comparison is strict because the span ends at the start of the last packet and
            // leaves out its duration. The third pass has to be shifted by more than twice the
            // span.
            EXPECT_GT(shift, static_cast<int64_t>(pass) * span);
            // The demuxer is examined after the input has ended, when it holds the duration used
            // for the last rewind; the shift of the second pass can no longer be compared with it.
            if (pass + 1 == passes.size()) {
                EXPECT_EQ(shift, av::util.av_rescale_q(d.loop_duration, d.loop_duration_tb,
                                                       Input().ctx->streams[s]->time_base));
            }
        }
    }
    EXPECT_EQ(d.loops_left, 0);
}

TEST_F(DemuxThreadTest, ALoopedDecodedAudioInputWaitsForTheLastFrameDuration) {
    const std::string path = Media().File("tone.wav");
    // Naming an encoder makes the engine decode this stream, unlike the copy tasks above; only
    // then does the rewind wait for a duration reported by the decoding side.
    ASSERT_EQ(Parse("-stream_loop 1 -i " + Quoted(path) + " -c:a pcm_s16le -f null -"), 0) << Engine.LastErrMsg();
    TInputFile& f = Input();
    const TReadOut out = ReadAll(0, false, [&] {
        // The test plays the part of the decoder and answers each marker with a length of 1000
        // ticks. Without this message the next fetch would wait for the rewinding thread.
        TAudioDurationMsg msg{0, 1000};
        ASSERT_EQ(av::util.av_thread_message_queue_send(f.audio_duration_queue.get(), &msg, 0), 0);
    });
    EXPECT_EQ(out.result, AVERROR_EOF);
    EXPECT_EQ(f.audio_duration_queue_size, 1);
    const auto passes = Passes(out);
    ASSERT_EQ(passes.size(), 2u);
    ASSERT_EQ(passes[0].size(), passes[1].size());
    // Runs from the first to the last packet start. If the first pass went from 0 to 40000, the
    // second would have to begin at 41000.
    const int64_t span = passes[0].back().pts - passes[0].front().pts;
    // The first pass of a pcm stream in a 1/44100 time base; the shift is its span plus
    // the reported duration.
    EXPECT_EQ(passes[1].front().pts - passes[0].front().pts, span + 1000);
}

TEST_F(DemuxThreadTest, ClosingEndsAThreadThatWaitsForAudioDurations) {
    ASSERT_EQ(Parse("-stream_loop 1 -i " + Quoted(Media().File("tone.wav")) + " -c:a pcm_s16le -f null -"), 0)
        << Engine.LastErrMsg();
    TInputFile& f = Input();
    int ret;
    do {
        TPacketPtr pkt;
        ret = InputFileGetPacket(Engine, f, pkt);
    } while (ret == 0);
    ASSERT_EQ(ret, 1);  // the marker; no duration is sent, the thread waits in its rewind
    TInputFile* file = &f;
    // Closing joins the demuxing thread, so the call returns only if the wait for a duration is
    // broken off. It also clears the pointer passed in, and f must not be used afterwards.
    InputFileClose(file);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(Engine.Finput_files[0], nullptr);  // the record left the list
}

TEST_F(DemuxThreadTest, NativeRateHoldsPacketsBack) {
    struct TCase {
        std::string options;
        bool heldBack;
    } cases[] = {{"", false}, {"-re", true}, {"-readrate 4", true}};
    const std::string path = Media().File("tone.wav");
    // Holding packets back may delay them but must not lose any, so each case has to deliver the
    // same number as a plain read.
    const size_t total = ReferencePackets(path).size();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        TCustomFFmpeg engine;
        ASSERT_EQ(engine.ParseOptions(c.options + " -i " + Quoted(path) + " -map 0 -c copy -f null -"), 0)
            << engine.LastErrMsg();
        TInputFile& f = *engine.Finput_files[0];
        int eagain = 0;
        std::vector<int64_t> dts;
        for (;;) {
            TPacketPtr pkt;
            const int ret = InputFileGetPacket(engine, f, pkt);
            if (ret == AVERROR(EAGAIN)) {
                ASSERT_FALSE(dts.empty()) << "the first packet passes at once";
                ++eagain;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (ret < 0) break;
            dts.push_back(pkt->dts);
            // Without this record the gate would have no start time and no current dts to measure
            // the input by.
            NotePacket(f, *pkt);
        }
        EXPECT_EQ(dts.size(), total);
        EXPECT_TRUE(std::is_sorted(dts.begin(), dts.end()));
        // How often the input is held back depends on the machine, so only whether it happened at
        // all is compared.
        EXPECT_EQ(eagain > 0, c.heldBack) << eagain;
        EXPECT_NE(f.last_pts, AV_NOPTS_VALUE);
    }
}

TEST_F(DemuxThreadTest, NewStreamsAreReportedOnceAndCorruptPacketsFollowXerror) {
    // The entries get dts 0, 80, 160, 240, 320 and 400. Stream 1 comes twice to show that it is
    // reported once; the corrupt packet at 240 lies before stream 2, so a run that ends there
    // never meets that stream.
    Script = {{0, false}, {1, false}, {1, false}, {0, true}, {2, false}, {0, false}};
    struct TCase {
        std::string options;
        std::vector<int64_t> delivered;  // dts of the packets of stream 0
        int result;
        TLogLevel level;
    } cases[] = {
        {"", {0, 240, 400}, AVERROR_EOF, llWarning},
        {"-xerror", {0}, AVERROR_INVALIDDATA, llFatal},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        TCustomFFmpeg engine;
        // Probing could read script packets during opening and create the late streams too early,
        // so it is switched off.
        ASSERT_EQ(engine.ParseOptions(c.options + " -nofind_stream_info -f vxscript -i x -map 0 -c copy -f null -"), 0)
            << engine.LastErrMsg();
        // Cleared before the first fetch, so the delivered dts are the plain values of the script.
        engine.Finput_files[0]->ts_offset = 0;
        // Taking the lines empties the log, so the counts below cover this case alone.
        Logged();
        std::vector<int64_t> dts;
        int ret;
        for (;;) {
            TPacketPtr pkt;
            ret = InputFileGetPacket(engine, *engine.Finput_files[0], pkt);
            if (ret != 0) break;
            // Streams that appear after the mapping was made have no output, and their packets are
            // not handed out.
            EXPECT_EQ(pkt->stream_index, 0);
            dts.push_back(pkt->dts);
        }
        EXPECT_EQ(ret, c.result);
        EXPECT_EQ(dts, c.delivered);
        TInputFile* f = engine.Finput_files[0];
        InputFileClose(f);  // joins the thread: every line is logged
        const std::vector<std::string> lines = Logged();
        auto count = [&](const std::string& AText) {
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(AText) != std::string::npos; });
        };
        EXPECT_EQ(count("x: corrupt input packet in stream 0"), 1);
        // Stream 1 first appears at entry 1: position 1 * 160 = 160, and dts 80 / 8000 = 0.01 s.
        EXPECT_EQ(count("New audio stream 0:1 at pos:160 and DTS:0.01s"), 1);
        EXPECT_EQ(count("New audio stream 0:2"), c.result == AVERROR_EOF ? 1 : 0);
    }
}

// Calls the timestamp correction directly on hand-made packets; the empty script only provides an
// opened input with one stream.
TEST_F(DemuxThreadTest, WrapCorrectionShiftsTimestampsFarAboveTheStart) {
    Script = {};
    ASSERT_EQ(Parse("-nofind_stream_info -f vxscript -i x -map 0 -c copy -f null -"), 0) << Engine.LastErrMsg();
    TInputFile& f = Input();
    // With offset and start time at 0 the wrap correction is the only thing that can change a
    // timestamp.
    f.ts_offset = 0;
    f.start_time_effective = 0;
    ASSERT_EQ(f.ctx->streams[0]->pts_wrap_bits, 33);
    const int64_t wrap = int64_t{1} << 33;
    // The border lies half the wrap range above the start, at 2^32 = 4294967296. A dts of
    // 4294967301 becomes -4294967291 and the correction stays active; 4294967291 or a missing dts
    // is left as it is and marks the correction as done.
    struct TCase {
        int64_t dts, expected;
        int done;
    } cases[] = {
        {(int64_t{1} << 32) + 5, (int64_t{1} << 32) + 5 - wrap, 0},
        {(int64_t{1} << 32) - 5, (int64_t{1} << 32) - 5, 1},
        {AV_NOPTS_VALUE, AV_NOPTS_VALUE, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.dts);
        // An earlier case may have marked the correction as done, so each case starts with it
        // open.
        f.streams[0]->wrap_correction_done = 0;
        TPacketPtr pkt(av::codec.av_packet_alloc());
        pkt->stream_index = 0;
        pkt->dts = pkt->pts = c.dts;
        FixPacketTimestamps(*DemuxerOf(&f), pkt.get());
        EXPECT_EQ(pkt->dts, c.expected);
        EXPECT_EQ(pkt->pts, c.expected);
        EXPECT_EQ(f.streams[0]->wrap_correction_done, c.done);
    }
}

// The ending of a blocked read takes no signal of the program's: the real-time signals
// stay at their default disposition.
bool WakeSignalUntouched() {
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return false;
    }
    return true;
}

// A FIFO whose writer sends a few raw samples and then stays silent: the demuxing thread
// blocks in its read until a stop or the read time-out ends it.
class TSilentFifo {
public:
    explicit TSilentFifo(const std::string& APath) : FPath(APath) {
        // The FIFO must exist before the writer starts, or its open would find no such path.
        EXPECT_EQ(::mkfifo(APath.c_str(), 0600), 0);
        // Opening a FIFO for writing blocks until somebody opens it for reading. This therefore
        // needs a thread of its own, while the test goes on to let the engine open the other end.
        FWriter = std::thread([this] {
            const int fd = ::open(FPath.c_str(), O_WRONLY);
            std::vector<char> samples(3200, 0);
            // 3200 bytes are 1600 samples, or 0.2 s at 8000 Hz mono, little enough for the pipe to
            // take them without waiting for the reader.
            EXPECT_EQ(::write(fd, samples.data(), samples.size()), static_cast<ssize_t>(samples.size()));
            // The write end stays open meanwhile. Closing it would give the reader an end of file
            // instead of a read that blocks.
            FRelease.get_future().wait();
            ::close(fd);
        });
    }
    ~TSilentFifo() {
        // The writer must be released before it is joined; in the other order the join would wait
        // forever.
        FRelease.set_value();
        FWriter.join();
    }

private:
    std::string FPath;
    std::promise<void> FRelease;
    std::thread FWriter;
};

TEST_F(DemuxThreadTest, AStopOrTheReadTimeOutEndsABlockingRead) {
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "time-out");
        const std::string path = Media().Dir().File(stop ? "stop.fifo" : "timeout.fifo");
        TSilentFifo fifo(path);
        TCustomFFmpeg engine;
        ASSERT_EQ(engine.ParseOptions("-nofind_stream_info -f s16le -ar 8000 -ac 1 -i " + Quoted(path) +
                                      " -map 0 -c copy -f null -"),
                  0)
            << engine.LastErrMsg();
        if (!stop) engine.FReadTimeout = 300;
        TInputFile& f = *engine.Finput_files[0];
        auto reader = std::async(std::launch::async, [&] {
            int packets = 0, ret;
            for (;;) {
                TPacketPtr pkt;
                ret = InputFileGetPacket(engine, f, pkt);
                if (ret != 0) break;
                ++packets;
            }
            return std::make_pair(packets, ret);
        });
        if (stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(reader.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "still reading";
            engine.Stop(false);
        }
        ASSERT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const auto [packets, ret] = reader.get();
        EXPECT_GT(packets, 0);
        EXPECT_EQ(ret, AVERROR_EXIT);
        TInputFile* file = &f;
        InputFileClose(file);
        EXPECT_EQ(engine.Finput_files[0], nullptr);
        EXPECT_TRUE(LoggedContains(stop ? "reading broken" : "connecting/reading timeout"));
        EXPECT_TRUE(WakeSignalUntouched());
    }
}

// A FIFO without a writer: the engine's open of it waits for data until the read
// time-out or a stop, and the input is refused with the reason and a failure code (not
// the code of an information option, which the command line takes for success).
TEST_F(DemuxThreadTest, TheOpenOfAFifoWithoutAWriterEndsAtTheTimeOutOrAStop) {
    const struct {
        const char* name;
        const char* format;  // a named format is opened without a probe, else probed
        bool stop;
        const char* message;
        int code;
    } cases[] = {
        {"time-out", "-f s16le -ar 8000 -ac 1 ", false, ": no data within the read time-out of 300 ms", AVERROR(ETIMEDOUT)},
        {"stop", "-f s16le -ar 8000 -ac 1 ", true, ": Immediate exit requested", AVERROR(ECANCELED)},
        {"probe, time-out", "", false, ": no data within the read time-out of 300 ms", AVERROR(ETIMEDOUT)},
        {"probe, stop", "", true, ": Immediate exit requested", AVERROR(ECANCELED)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Media().Dir().File(std::string("unwritten-") + std::to_string(&c - cases) + ".fifo");
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        TCustomFFmpeg engine;
        engine.FReadTimeout = c.stop ? 60000 : 300;
        auto parsed = std::async(std::launch::async, [&] {
            return engine.ParseOptions(std::string(c.format) + "-i " + Quoted(path) + " -map 0 -c copy -f null -");
        });
        if (c.stop) {
            EXPECT_EQ(parsed.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "still opening";
            engine.Stop(false);
        }
        if (parsed.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // release the hung open
            if (fd >= 0) ::close(fd);
            FAIL() << "the open of a FIFO without a writer did not end";
        }
        EXPECT_EQ(parsed.get(), c.code);
        const std::string reason = path + c.message;  // first, before the run's summary of it
        EXPECT_EQ(engine.LastErrMsg().substr(0, reason.size()), reason);
        EXPECT_TRUE(engine.Finput_files.empty());
        EXPECT_TRUE(WakeSignalUntouched());
    }
}

} // namespace
