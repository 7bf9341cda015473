// The sync queue: what it releases and when, across streams with different time bases,
// ending with the shortest stream, frame limits, and the heartbeat that keeps a silent
// stream from holding the others back for ever.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/AVPtr.h"
#include "runtime/Assert.h"
#include "runtime/FFLoader.h"
#include "threads/SyncQueue.h"

using namespace vexmo;

namespace {

const int Eof = AVERROR_EOF;
const int Again = AVERROR(EAGAIN);
const AVRational Ms{1, 1000};

class SyncQueueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader().Load(TLibraries{avUtil, avCodec})) << FFLoader().LastErrMsg();
    }
};

TPacketPtr MakePacket(int64_t APts, int64_t ADuration) {
    TPacketPtr pkt(av::codec.av_packet_alloc());
    EXPECT_EQ(av::codec.av_new_packet(pkt.get(), 8), 0);
    pkt->pts = APts;
    pkt->duration = ADuration;
    return pkt;
}

int SendPacket(TSyncQueue* ASq, unsigned AStream, int64_t APts, int64_t ADuration) {
    TPacketPtr pkt = MakePacket(APts, ADuration);
    const int ret = SyncQueueSend(ASq, AStream, pkt.get());
    EXPECT_EQ(pkt->buf == nullptr, ret == 0) << "an accepted packet is moved, a refused one kept";
    return ret;
}

struct TReceived {
    int stream;
    int64_t pts;
    bool operator==(const TReceived&) const = default;
};

// Receives from any stream until the queue has nothing more to give; the last result
// (AVERROR(EAGAIN) or AVERROR_EOF) goes to ALast.
std::vector<TReceived> Drain(TSyncQueue* ASq, int* ALast = nullptr) {
    std::vector<TReceived> got;
    TPacketPtr pkt(av::codec.av_packet_alloc());
    int ret;
    while ((ret = SyncQueueReceive(ASq, -1, pkt.get())) >= 0) {
        got.push_back({ret, pkt->pts});
        av::codec.av_packet_unref(pkt.get());
    }
    if (ALast) *ALast = ret;
    return got;
}

struct TStreamDef {
    int limiting;
    AVRational tb;
    int64_t frames_max = INT64_MAX;
};

TSyncQueuePtr PacketQueue(const std::vector<TStreamDef>& AStreams, int64_t ABufSizeUs = 10000000) {
    TSyncQueuePtr sq = SyncQueueAlloc(SYNC_QUEUE_PACKETS, ABufSizeUs);
    for (const TStreamDef& def : AStreams) {
        const int idx = SyncQueueAddStream(sq.get(), def.limiting);
        EXPECT_GE(idx, 0);
        SyncQueueSetTb(sq.get(), idx, def.tb);
        if (def.frames_max != INT64_MAX) SyncQueueLimitFrames(sq.get(), idx, def.frames_max);
    }
    return sq;
}

// ---- scripts of single steps ----

enum TOp { opSend, opEnd, opReceive, opLimit, opSetTb };
struct TStep {
    TOp op;
    int stream;           // opReceive: the stream asked for (-1: any)
    int64_t pts = 0;      // opSend: pts; opReceive: expected pts; opLimit: frames
    int64_t duration = 0; // opSend: duration; opSetTb: new time base denominator
    int result = 0;       // expected result (opReceive: stream index or error)
};
struct TScript {
    const char* name;
    std::vector<TStreamDef> streams;
    std::vector<TStep> steps;
};

TEST_F(SyncQueueTest, ScriptsOfSendsAndReceives) {
    const TScript scripts[] = {
        {"an item without pts passes at once",
         {{1, Ms}, {1, Ms}},
         {{opSend, 0, AV_NOPTS_VALUE, 0}, {opReceive, -1, AV_NOPTS_VALUE, 0, 0}, {opReceive, -1, 0, 0, Again}}},
        {"items wait until every limiting stream has a head",
         {{1, Ms}, {1, Ms}},
         {{opSend, 0, 0, 40}, {opSend, 0, 40, 40}, {opReceive, -1, 0, 0, Again},
          {opSend, 1, 0, 100}, {opReceive, -1, 0, 0, 0}, {opReceive, -1, 40, 0, 0},
          {opReceive, -1, 0, 0, Again}}},
        {"release up to the smallest limiting head, across time bases",
         {{1, {1, 25}}, {1, Ms}},
         {{opSend, 0, 0, 1}, {opSend, 0, 1, 1}, {opSend, 0, 2, 1},       // video ends at 120 ms
          {opSend, 1, 0, 50}, {opSend, 1, 50, 50},                         // audio ends at 100 ms
          {opReceive, 1, 0, 0, 1}, {opReceive, 1, 50, 0, 1}, {opReceive, 1, 0, 0, Again},
          {opReceive, 0, 0, 0, 0}, {opReceive, 0, 1, 0, 0}, {opReceive, 0, 0, 0, Again},
          {opSend, 1, 100, 50}, {opReceive, -1, 2, 0, 0}, {opReceive, -1, 0, 0, Again}}},
        {"receiving from any stream takes the first stream that can give",
         {{1, Ms}, {1, Ms}},
         {{opSend, 0, 0, 500}, {opSend, 1, 0, 100}, {opReceive, -1, 0, 0, 1}, {opReceive, -1, 0, 0, Again}}},
        {"the end of the shortest stream ends the others as they pass it",
         {{1, Ms}, {1, Ms}},
         {{opSend, 0, 0, 100}, {opSend, 1, 0, 80}, {opEnd, 0}, {opSend, 1, 80, 40},
          {opSend, 1, 120, 40, Eof}, {opReceive, 1, 0, 0, 1}, {opReceive, 1, 0, 0, Eof},
          {opReceive, 0, 0, 0, 0}, {opReceive, -1, 0, 0, Eof}}},
        {"a frame limit ends its stream and holds a free stream to its end",
         {{0, Ms}, {1, Ms, 2}},
         {{opSend, 0, 0, 30}, {opSend, 0, 30, 30}, {opSend, 1, 0, 40}, {opReceive, 0, 0, 0, 0},
          {opReceive, 0, 0, 0, Again}, {opSend, 1, 40, 40}, {opSend, 1, 80, 40, Eof},
          {opReceive, 0, 30, 0, 0}, {opSend, 0, 60, 30, 0}, {opSend, 0, 90, 30, Eof},
          {opReceive, 0, 0, 0, Eof}, {opReceive, 1, 0, 0, 1}, {opReceive, 1, 40, 0, 1},
          {opReceive, -1, 0, 0, Eof}}},
        {"a limit already reached finishes the stream at once",
         {{1, Ms}, {1, Ms}},
         {{opSend, 0, 0, 10}, {opSend, 0, 10, 10}, {opLimit, 0, 2}, {opSend, 0, 20, 10, Eof},
          {opSend, 1, 0, 10}, {opSend, 1, 10, 15}, {opReceive, -1, 0, 0, 0}, {opReceive, -1, 10, 0, 0},
          {opReceive, -1, 0, 0, 1}, {opReceive, -1, 0, 0, Eof}}},
        {"a free stream ahead of the limiting one does not lead the queue",
         {{0, Ms}, {1, Ms}},
         {{opSend, 0, 0, 1000}, {opSend, 1, 0, 2000}, {opSend, 1, 2000, 1000}, {opSend, 0, 1000, 4000},
          {opReceive, 0, 0, 0, 0}, {opReceive, 0, 0, 0, Again}, {opReceive, 1, 0, 0, 1},
          {opReceive, 1, 2000, 0, 1}}},
        {"a known head is rescaled with the time base",
         {{1, Ms}, {1, Ms}},
         {{opSend, 0, 0, 2000}, {opSend, 1, 0, 3000}, {opReceive, 0, 0, 0, 0},
          {opSetTb, 0, 0, 10}, {opReceive, 1, 0, 0, Again}, {opSend, 0, 20, 10},
          {opReceive, 1, 0, 0, 1}}},
        {"a queue without a limiting stream holds nothing back",
         {{0, Ms}, {0, Ms}},
         {{opSend, 0, 0, 100}, {opSend, 0, 100, 100}, {opReceive, -1, 0, 0, 0}, {opSend, 1, 0, 50},
          {opReceive, -1, 100, 0, 0}, {opReceive, -1, 0, 0, 1}, {opReceive, -1, 0, 0, Again}}},
        {"ending a stream twice and ending an empty queue",
         {{1, Ms}, {0, Ms}},
         {{opEnd, 0}, {opEnd, 0}, {opSend, 0, 0, 10, Eof}, {opEnd, 1}, {opReceive, -1, 0, 0, Eof},
          {opReceive, 1, 0, 0, Eof}}},
    };
    for (const TScript& script : scripts) {
        SCOPED_TRACE(script.name);
        TSyncQueuePtr sq = PacketQueue(script.streams);
        int n = 0;
        for (const TStep& step : script.steps) {
            SCOPED_TRACE("step " + std::to_string(n++));
            switch (step.op) {
            case opSend: EXPECT_EQ(SendPacket(sq.get(), step.stream, step.pts, step.duration), step.result); break;
            case opEnd: EXPECT_EQ(SyncQueueSend(sq.get(), step.stream, nullptr), 0); break;
            case opLimit: SyncQueueLimitFrames(sq.get(), step.stream, step.pts); break;
            case opSetTb: SyncQueueSetTb(sq.get(), step.stream, AVRational{1, static_cast<int>(step.duration)}); break;
            case opReceive: {
                TPacketPtr pkt(av::codec.av_packet_alloc());
                EXPECT_EQ(SyncQueueReceive(sq.get(), step.stream, pkt.get()), step.result);
                if (step.result >= 0) {
                    EXPECT_EQ(pkt->pts, step.pts);
                }
                break;
            }
            }
        }
    }
}

TEST_F(SyncQueueTest, MisuseIsAnAssertion) {
    TSyncQueuePtr sq = PacketQueue({{1, Ms}});
    TPacketPtr pkt = MakePacket(0, 10);
    TFramePtr frame(av::util.av_frame_alloc());
    EXPECT_THROW(SyncQueueSend(sq.get(), 1, pkt.get()), EAssertionFailed);
    EXPECT_THROW(SyncQueueReceive(sq.get(), 1, pkt.get()), EAssertionFailed);
    EXPECT_THROW(SyncQueueReceive(sq.get(), -2, pkt.get()), EAssertionFailed);
    EXPECT_THROW(SyncQueueSend(sq.get(), 0, frame.get()), EAssertionFailed) << "a frame into a packet queue";
    EXPECT_THROW(SyncQueueSetTb(sq.get(), 3, Ms), EAssertionFailed);
    ASSERT_EQ(SyncQueueSend(sq.get(), 0, pkt.get()), 0);
    EXPECT_THROW(SyncQueueSetTb(sq.get(), 0, AVRational{1, 90000}), EAssertionFailed) << "items are held";

    const int idx = SyncQueueAddStream(sq.get(), 1);
    SyncQueueSetTb(sq.get(), idx, AVRational{0, 1});
    TPacketPtr other = MakePacket(0, 10);
    EXPECT_THROW(SyncQueueSend(sq.get(), idx, other.get()), EAssertionFailed) << "no valid time base";
}

// ---- whole streams ----

// -shortest with 10 s of audio (1/48000, 1024 samples a packet) and 5 s of video (1/25)
// sent interleaved in time: nothing of audio past the video's end comes out, audio is
// finished as soon as its head passes 5 s, and the queue ends.
TEST_F(SyncQueueTest, ShortestStreamEndsTheOutput) {
    TSyncQueuePtr sq = PacketQueue({{1, {1, 25}}, {1, {1, 48000}}});
    std::vector<TReceived> got;
    int64_t apts = 0;
    int audioSentAfterEnd = 0, audioRefused = 0;
    bool videoEnded = false;
    for (int v = 0; v < 250; ++v) {
        if (v < 125) {
            ASSERT_EQ(SendPacket(sq.get(), 0, v, 1), 0);
        } else if (!videoEnded) {
            ASSERT_EQ(SyncQueueSend(sq.get(), 0, nullptr), 0);
            videoEnded = true;
        }
        while (apts + 1024 <= (v + 1) * 48000 / 25) {
            const int ret = SendPacket(sq.get(), 1, apts, 1024);
            if (videoEnded) {
                if (ret == 0) ++audioSentAfterEnd;
                else if (ret == Eof) ++audioRefused;
            } else {
                ASSERT_EQ(ret, 0);
            }
            apts += 1024;
        }
        for (const TReceived& r : Drain(sq.get())) got.push_back(r);
    }
    int last = 0;
    Drain(sq.get(), &last);
    EXPECT_EQ(last, Eof);

    int video = 0;
    int64_t lastAudioEnd = 0;
    for (const TReceived& r : got) {
        if (r.stream == 0) {
            EXPECT_EQ(r.pts, video++);
        } else {
            EXPECT_EQ(r.pts, lastAudioEnd) << "audio leaves in order, none skipped";
            lastAudioEnd = r.pts + 1024;
        }
    }
    EXPECT_EQ(video, 125);
    EXPECT_LE(lastAudioEnd, 5 * 48000) << "no audio past the end of video";
    EXPECT_GT(lastAudioEnd, 5 * 48000 - 1024) << "audio up to the end of video";
    // The packet that carried the audio head past 5 s was the last one taken.
    EXPECT_LE(audioSentAfterEnd, 1);
    EXPECT_GT(audioRefused, 100);
}

// -frames:v 100 on video with a free audio stream before it: audio leaves only up to the
// video head, video ends with its 100th frame, audio as soon as it passes that frame.
TEST_F(SyncQueueTest, FrameLimitOfOneStreamEndsTheOthers) {
    TSyncQueuePtr sq = PacketQueue({{0, {1, 48000}}, {1, {1, 25}, 100}});
    int64_t apts = 0;
    int videoAccepted = 0, audioAccepted = 0;
    std::vector<TReceived> got;
    for (int v = 0; v < 150; ++v) {
        // Audio runs half a second ahead of video.
        while (apts < (v + 12) * 48000 / 25) {
            if (SendPacket(sq.get(), 0, apts, 1920) == 0) ++audioAccepted;
            apts += 1920;
        }
        if (SendPacket(sq.get(), 1, v, 1) == 0) ++videoAccepted;
        for (const TReceived& r : Drain(sq.get())) {
            if (r.stream == 0) {
                EXPECT_LE(r.pts + 1920, (v + 1) * 48000 / 25) << "audio past the video head";
            }
            got.push_back(r);
        }
    }
    int last = 0;
    for (const TReceived& r : Drain(sq.get(), &last)) got.push_back(r);
    EXPECT_EQ(last, Eof);
    EXPECT_EQ(videoAccepted, 100);
    // Audio ran half a second ahead: when the 100th frame ended video at 4 s, audio had
    // taken its packets up to 4.44 s and was finished at once.
    EXPECT_EQ(audioAccepted, 99 + 12);
    int video = 0, audio = 0;
    for (const TReceived& r : got) (r.stream == 0 ? audio : video)++;
    EXPECT_EQ(video, 100);
    EXPECT_EQ(audio, 100 * 48000 / 25 / 1920) << "every audio packet up to 4 s, none after";
}

// A limiting stream that never gets anything: the other stream is held until it runs
// buf_size_us ahead of its own oldest held item; then the silent stream gets a fake head
// just past that item, and from there on the output keeps going with that much buffered.
TEST_F(SyncQueueTest, HeartbeatGivesASilentStreamAHead) {
    struct TCase {
        int64_t buf_size_us;
        int first_release;  // the video frame whose sending lets the first one go
    };
    // Video at 25 frames a second: the first frame ends at 40 ms; the queue holds until
    // the head is buf_size_us past that.
    const TCase cases[] = {{10000000, 250}, {2000000, 50}, {1000, 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.buf_size_us);
        TSyncQueuePtr sq = PacketQueue({{1, {1, 25}}, {1, {1, 48000}}}, c.buf_size_us);
        int released = 0, firstRelease = -1;
        for (int v = 0; v < 400; ++v) {
            ASSERT_EQ(SendPacket(sq.get(), 0, v, 1), 0);
            for (const TReceived& r : Drain(sq.get())) {
                EXPECT_EQ(r.stream, 0);
                EXPECT_EQ(r.pts, released++);
                if (firstRelease < 0) firstRelease = v;
            }
            if (firstRelease >= 0) {
                // Each heartbeat lets the oldest item and the one ending just after it go.
                const int held = v + 1 - released;
                EXPECT_TRUE(held == c.first_release || held == c.first_release - 1) << "held " << held;
            }
        }
        EXPECT_EQ(firstRelease, c.first_release);
        // The silent stream's fake head is one video tick past the oldest item at the last
        // heartbeat, which is the end of the last released item, in audio's time base.
        EXPECT_EQ(sq->streams[1].head_ts, released * 48000 / 25);
        // When the silent stream ends, its last head is where the output ends: video past
        // it is finished, and what it holds beyond stays in the queue.
        const int64_t end = sq->streams[1].head_ts;
        ASSERT_EQ(SyncQueueSend(sq.get(), 1, nullptr), 0);
        EXPECT_EQ(SendPacket(sq.get(), 0, 400, 1), Eof);
        int last = 0;
        const std::vector<TReceived> rest = Drain(sq.get(), &last);
        for (const TReceived& r : rest) EXPECT_LE((r.pts + 1) * 48000 / 25, end);
        EXPECT_EQ(last, Eof);
    }
}

// Receiving for one stream looks at that stream's own buffering.
TEST_F(SyncQueueTest, HeartbeatOfAStreamAskedForByIndex) {
    TSyncQueuePtr sq = PacketQueue({{1, Ms}, {1, Ms}}, 1000000);
    ASSERT_EQ(SendPacket(sq.get(), 0, 0, 100), 0);
    ASSERT_EQ(SendPacket(sq.get(), 0, 100, 1000), 0);  // head 1.1 s, oldest ends at 0.1 s
    TPacketPtr pkt(av::codec.av_packet_alloc());
    EXPECT_EQ(SyncQueueReceive(sq.get(), 1, pkt.get()), Again) << "stream 1 holds nothing";
    EXPECT_EQ(sq->streams[1].head_ts, AV_NOPTS_VALUE);
    EXPECT_EQ(SyncQueueReceive(sq.get(), 0, pkt.get()), 0);
    EXPECT_EQ(pkt->pts, 0);
    EXPECT_EQ(sq->streams[1].head_ts, 101);
}

// A queue of frames: frames move by reference, and their durations make the end.
TEST_F(SyncQueueTest, FramesMoveThroughAFrameQueue) {
    TSyncQueuePtr sq = SyncQueueAlloc(SYNC_QUEUE_FRAMES, 10000000);
    ASSERT_EQ(SyncQueueAddStream(sq.get(), 1), 0);
    ASSERT_EQ(SyncQueueAddStream(sq.get(), 1), 1);
    SyncQueueSetTb(sq.get(), 0, Ms);
    SyncQueueSetTb(sq.get(), 1, Ms);
    auto frame = [](int64_t APts, int64_t ADuration) {
        TFramePtr f(av::util.av_frame_alloc());
        f->format = AV_PIX_FMT_GRAY8;
        f->width = f->height = 16;
        EXPECT_EQ(av::util.av_frame_get_buffer(f.get(), 0), 0);
        f->pts = APts;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
        f->duration = ADuration;
#else
        f->pkt_duration = ADuration;
#endif
        return f;
    };
    TFramePtr a = frame(0, 100);
    const uint8_t* payload = a->data[0];
    ASSERT_EQ(SyncQueueSend(sq.get(), 0, a.get()), 0);
    EXPECT_EQ(a->data[0], nullptr);
    TFramePtr b = frame(0, 50);
    ASSERT_EQ(SyncQueueSend(sq.get(), 1, b.get()), 0);
    TFramePtr out(av::util.av_frame_alloc());
    EXPECT_EQ(SyncQueueReceive(sq.get(), -1, out.get()), 1) << "stream 1 ends first, at 50 ms";
    av::util.av_frame_unref(out.get());
    EXPECT_EQ(SyncQueueReceive(sq.get(), -1, out.get()), Again) << "stream 0 ends at 100 ms";
    TFramePtr c = frame(50, 50);
    ASSERT_EQ(SyncQueueSend(sq.get(), 1, c.get()), 0);
    EXPECT_EQ(SyncQueueReceive(sq.get(), -1, out.get()), 0);
    EXPECT_EQ(out->data[0], payload);
    // A frame left in the queue is freed with it (the sanitizer build shows a leak).
    TFramePtr d = frame(100, 50);
    ASSERT_EQ(SyncQueueSend(sq.get(), 0, d.get()), 0);
    SyncQueueFree(sq);
    EXPECT_EQ(sq, nullptr);
}

} // namespace
