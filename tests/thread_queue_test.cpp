// The object pool and the thread queue between a sending and a receiving thread: order
// across streams, bounded capacity, the end of streams from either side, and what the
// pool keeps, reuses and frees.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/AVPtr.h"
#include "runtime/Assert.h"
#include "runtime/FFLoader.h"
#include "threads/ObjPool.h"
#include "threads/ThreadQueue.h"

using namespace vexmo;
using namespace std::chrono_literals;

namespace {

class ThreadQueueTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, because the packet and frame calls go through
    // the libraries loaded here. The pool tests with counted objects need no library and do
    // without this fixture.
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader().Load(TLibraries{avUtil, avCodec})) << FFLoader().LastErrMsg();
    }
};

// A packet with a payload whose first byte and pts tell which it is.
TPacketPtr MakePacket(int ATag) {
    TPacketPtr pkt(av::codec.av_packet_alloc());
    EXPECT_EQ(av::codec.av_new_packet(pkt.get(), 16), 0);
    // The byte keeps the low eight bits of the tag, so tag 300 is stored as 44 while pts holds
    // 300. Tests with larger tags therefore compare pts.
    pkt->data[0] = static_cast<uint8_t>(ATag);
    pkt->pts = ATag;
    return pkt;
}

// The new pool is handed over to the queue, which frees it together with the objects in it.
TThreadQueuePtr PacketQueue(int ANbStreams, size_t AQueueSize) {
    return ThreadQueueAlloc(ANbStreams, AQueueSize, ObjPoolAllocPackets(), ThreadQueueMovePacket);
}

// The packet is freed on return whatever the result. After a successful send it is an empty shell,
// as its content has moved into the queue; after a refused one the content goes with it.
int Send(TThreadQueue* ATq, int AStream, int ATag) {
    TPacketPtr pkt = MakePacket(ATag);
    return ThreadQueueSend(ATq, AStream, pkt.get());
}

// Ends the process with a message when the scope it guards does not end in time: a lost
// wake-up would otherwise hang the test run.
class TWatchdog {
public:
    // The text is kept as a pointer, not copied, so it must outlive the watchdog.
    explicit TWatchdog(const char* AWhat, std::chrono::seconds ALimit = std::chrono::seconds(10))
        : FThread([this, AWhat, ALimit] {
              std::unique_lock<std::mutex> lock(FLock);
              // The flag is tested under the lock before sleeping and after waking, so a disarm
              // that comes before the wait starts is noticed and a spurious wake-up does not end
              // the wait.
              if (!FCond.wait_for(lock, ALimit, [this] { return FDisarmed; })) {
                  std::fprintf(stderr, "%s: still waiting after %lld s\n", AWhat,
                               static_cast<long long>(ALimit.count()));
                  // A failed expectation would not help here: the stuck thread would still block
                  // the test, so the process is ended.
                  std::abort();
              }
          }) {}
    ~TWatchdog() {
        {
            // Setting the flag under the lock keeps it from falling between the watchdog's test of
            // the flag and its going to sleep, where the notification would be lost.
            std::lock_guard<std::mutex> lock(FLock);
            FDisarmed = true;
        }
        // Without the notification the join below would last until the time limit.
        FCond.notify_all();
        FThread.join();
    }

private:
    std::mutex FLock;
    std::condition_variable FCond;
    bool FDisarmed = false;
    std::thread FThread;
};

// A call made on its own thread that is expected to block until another call wakes it.
class TBlockingCall {
public:
    explicit TBlockingCall(std::function<int()> ACall)
        : FThread([this, ACall] {
              // The result is a plain int: it is written before the thread ends and read after the
              // join. Just the flag is read while the call may be running, hence its atomic type.
              FResult = ACall();
              FDone = true;
          }) {}
    // Joins if the test has not done so. Whatever the call captures by reference must be declared
    // before this object, so that it is destroyed later.
    ~TBlockingCall() { Join(); }
    // True when the call is still waiting after a while.
    bool StillBlocked() {
        // Gives a call that does not block time to finish and set the flag.
        std::this_thread::sleep_for(100ms);
        return !FDone;
    }
    // May be called again, as the destructor does after an explicit Join: the thread is no longer
    // joinable then and the stored result is returned. A call that was not woken ends the process
    // after the watchdog's ten seconds.
    int Join() {
        TWatchdog watchdog("a blocked queue call was never woken");
        if (FThread.joinable()) FThread.join();
        return FResult;
    }

private:
    std::atomic<bool> FDone{false};
    int FResult = 0;
    std::thread FThread;
};

// ---- Object pool ----

// Objects of a counting pool: each knows its serial number; the counters show every
// allocation, reset and free that the pool makes.
struct TCounted {
    // Numbers from the pool start at 1; objects that a test makes itself keep 0.
    int serial = 0;
    int content = 0;
};
struct TPoolCounters {
    int allocs = 0, resets = 0, frees = 0;
    bool fail_alloc = false;
};
// The pool's callbacks receive no context argument, so the counts have to be global. They describe
// one counting pool at a time.
TPoolCounters GCounters;

void* CountedAlloc() {
    // Tested before the counter goes up, so a failed allocation is not counted.
    if (GCounters.fail_alloc) return nullptr;
    auto obj = std::make_unique<TCounted>();
    obj->serial = ++GCounters.allocs;
    return obj.release();
}
void CountedReset(void* AObj) {
    static_cast<TCounted*>(AObj)->content = 0;
    ++GCounters.resets;
}
// Takes the address of the pointer in order to clear it; the object itself is deleted when the
// owner leaves the scope.
void CountedFree(void** AObj) {
    std::unique_ptr<TCounted> owner(static_cast<TCounted*>(*AObj));
    *AObj = nullptr;
    ++GCounters.frees;
}
// Moves the content and clears the source, as a packet move would. The serial stays behind, since
// it belongs to the object and not to its content.
void CountedMove(void* ADst, void* ASrc) {
    static_cast<TCounted*>(ADst)->content = static_cast<TCounted*>(ASrc)->content;
    static_cast<TCounted*>(ASrc)->content = 0;
}

TObjPoolPtr CountingPool() {
    // This also clears fail_alloc, so a test that wants failures must set it after making the
    // pool. An earlier counting pool should be freed by then, or its frees would be added to the
    // new counts.
    GCounters = {};
    return ObjPoolAlloc(CountedAlloc, CountedReset, CountedFree);
}

TEST(ObjPoolTest, ReleasedObjectsAreCachedUpTo32AndTheRestFreed) {
    struct TCase {
        int released;
        int cached, freed_at_release;
    };
    // The pool keeps at most 32 objects: of 33 released one is freed on the spot, of 40 eight are.
    const TCase cases[] = {{1, 1, 0}, {32, 32, 0}, {33, 32, 1}, {40, 32, 8}};
    for (const TCase& c : cases) {
        SCOPED_TRACE("released " + std::to_string(c.released));
        TObjPoolPtr pool = CountingPool();
        std::vector<void*> taken(c.released);
        // All objects are taken before the first is released; taking and releasing in turn would
        // reuse a single object and not fill the pool.
        for (void*& obj : taken) ASSERT_EQ(ObjPoolGet(pool.get(), obj), 0);
        for (void*& obj : taken) {
            ObjPoolRelease(pool.get(), obj);
            EXPECT_EQ(obj, nullptr);
        }
        EXPECT_EQ(pool->pool_count, c.cached);
        // Objects beyond the limit are reset as well, although they are not kept.
        EXPECT_EQ(GCounters.resets, c.released);
        EXPECT_EQ(GCounters.frees, c.freed_at_release);
        ObjPoolFree(pool);
        EXPECT_EQ(pool, nullptr);
        // Freeing the pool frees the cached rest: for 40 objects, 8 at release and 32 here.
        EXPECT_EQ(GCounters.frees, c.released);
    }
}

TEST(ObjPoolTest, GetReusesTheLastReleasedObjectBeforeAllocating) {
    TObjPoolPtr pool = CountingPool();
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(ObjPoolGet(pool.get(), a), 0);
    ASSERT_EQ(ObjPoolGet(pool.get(), b), 0);
    static_cast<TCounted*>(b)->content = 7;
    // Release sets the caller's pointer to null, so the addresses are saved for the comparisons
    // below.
    void* const first = a;
    void* const second = b;
    ObjPoolRelease(pool.get(), a);
    ObjPoolRelease(pool.get(), b);
    // Reading through the saved address is valid because the object is cached in the pool and not
    // freed.
    EXPECT_EQ(static_cast<TCounted*>(second)->content, 0) << "a released object is reset";

    void* again1 = nullptr;
    void* again2 = nullptr;
    ASSERT_EQ(ObjPoolGet(pool.get(), again1), 0);
    // Last in, first out: b was released after a, so it is handed out first.
    EXPECT_EQ(again1, second);
    ASSERT_EQ(ObjPoolGet(pool.get(), again2), 0);
    EXPECT_EQ(again2, first);
    EXPECT_EQ(GCounters.allocs, 2);
    ObjPoolRelease(pool.get(), again1);
    void* none = nullptr;
    ObjPoolRelease(pool.get(), none);  // ignored
    // One object is back and the null release added nothing.
    EXPECT_EQ(pool->pool_count, 1);
    ObjPoolRelease(pool.get(), again2);
}

TEST(ObjPoolTest, FailedAllocationIsOutOfMemory) {
    TObjPoolPtr pool = CountingPool();
    GCounters.fail_alloc = true;
    // A non-null marker that is not dereferenced; it shows that a failed get clears the caller's
    // pointer.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(ObjPoolGet(pool.get(), obj), AVERROR(ENOMEM));
    EXPECT_EQ(obj, nullptr);
    TObjPoolPtr none;
    ObjPoolFree(none);  // accepted
}

TEST_F(ThreadQueueTest, PacketAndFramePoolsHandOutCleanLibraryObjects) {
    TObjPoolPtr packets = ObjPoolAllocPackets();
    void* obj = nullptr;
    ASSERT_EQ(ObjPoolGet(packets.get(), obj), 0);
    // Kept under a second name because the release sets obj to null.
    auto* pkt = static_cast<AVPacket*>(obj);
    ASSERT_EQ(av::codec.av_new_packet(pkt, 64), 0);
    pkt->pts = 5;
    ObjPoolRelease(packets.get(), obj);
    ASSERT_EQ(ObjPoolGet(packets.get(), obj), 0);
    // The same address proves reuse, so the clean fields below come from the pool's reset and not
    // from a fresh allocation.
    EXPECT_EQ(obj, pkt);
    EXPECT_EQ(pkt->buf, nullptr);
    EXPECT_EQ(pkt->pts, AV_NOPTS_VALUE);
    ObjPoolRelease(packets.get(), obj);

    TObjPoolPtr frames = ObjPoolAllocFrames();
    ASSERT_EQ(ObjPoolGet(frames.get(), obj), 0);
    auto* frame = static_cast<AVFrame*>(obj);
    // An audio frame needs its format, sample count and channel layout before av_frame_get_buffer
    // can size and allocate the data.
    frame->format = AV_SAMPLE_FMT_S16;
    frame->nb_samples = 32;
    frame->ch_layout.order = AV_CHANNEL_ORDER_NATIVE;
    frame->ch_layout.nb_channels = 1;
    frame->ch_layout.u.mask = AV_CH_LAYOUT_MONO;
    ASSERT_EQ(av::util.av_frame_get_buffer(frame, 0), 0);
    ObjPoolRelease(frames.get(), obj);
    ASSERT_EQ(ObjPoolGet(frames.get(), obj), 0);
    EXPECT_EQ(obj, frame);
    EXPECT_EQ(frame->buf[0], nullptr);
    EXPECT_EQ(frame->nb_samples, 0);
    ObjPoolRelease(frames.get(), obj);
}

// ---- Thread queue, one thread ----

// One step of a script on a queue of three streams and capacity two, with the result
// it must give.  Receive also checks the stream index and the tag of the packet.
enum TOp { opSend, opSendFinish, opReceiveFinish, opReceive };
// The tag has no meaning for the two finish operations or for a receive that reports an end; it is
// 0 there. An expected stream of -1 on a receive means that the queue as a whole has ended.
struct TStep {
    TOp op;
    int stream;  // for opReceive: the expected stream index
    int tag;     // packet tag sent or expected
    int result;
};
struct TScript {
    const char* name;
    std::vector<TStep> steps;
};

const int Eof = AVERROR_EOF;
const int Inval = AVERROR(EINVAL);

TEST_F(ThreadQueueTest, ScriptsOfSendsEndsAndReceives) {
    // Each script runs on one thread, so no step may have to wait: at most two objects are queued
    // at a time, and a receive comes when there is an object or an end to report. In the fifth
    // script the receiver ends stream 1, the first send on it gives Eof and closes it for the
    // sender too, the second gives Inval, and stream 0 carries on.
    const TScript scripts[] = {
        {"objects of all streams leave in the order they were sent",
         {{opSend, 1, 10, 0}, {opSend, 0, 20, 0}, {opReceive, 1, 10, 0}, {opSend, 2, 30, 0},
          {opReceive, 0, 20, 0}, {opReceive, 2, 30, 0}}},
        {"queued content is still delivered after the sender finished its stream",
         {{opSend, 0, 1, 0}, {opSend, 1, 2, 0}, {opSendFinish, 0, 0, 0}, {opSendFinish, 1, 0, 0},
          {opSendFinish, 2, 0, 0}, {opReceive, 0, 1, 0}, {opReceive, 1, 2, 0},
          {opReceive, 0, 0, Eof}, {opReceive, 1, 0, Eof}, {opReceive, 2, 0, Eof},
          {opReceive, -1, 0, Eof}, {opReceive, -1, 0, Eof}}},
        {"a stream's end waits until the queue is empty of every stream",
         {{opSendFinish, 0, 0, 0}, {opSend, 1, 5, 0}, {opReceive, 1, 5, 0}, {opReceive, 0, 0, Eof}}},
        {"ends are reported lowest index first, once each",
         {{opSendFinish, 2, 0, 0}, {opSendFinish, 0, 0, 0}, {opReceive, 0, 0, Eof},
          {opReceive, 2, 0, Eof}, {opSendFinish, 1, 0, 0}, {opReceive, 1, 0, Eof},
          {opReceive, -1, 0, Eof}}},
        {"sending after the receiver finished the stream ends it, then is refused",
         {{opReceiveFinish, 1, 0, 0}, {opSend, 1, 1, Eof}, {opSend, 1, 2, Inval},
          {opSend, 0, 3, 0}, {opReceive, 0, 3, 0}}},
        {"a receiver-finished stream is not reported again",
         {{opReceiveFinish, 0, 0, 0}, {opSendFinish, 0, 0, 0}, {opSendFinish, 1, 0, 0},
          {opSendFinish, 2, 0, 0}, {opReceive, 1, 0, Eof}, {opReceive, 2, 0, Eof},
          {opReceive, -1, 0, Eof}}},
        {"the receiver finishing a full queue's stream lets its sends end at once",
         {{opSend, 0, 1, 0}, {opSend, 0, 2, 0}, {opReceiveFinish, 0, 0, 0}, {opSend, 0, 3, Eof}}},
        {"sending on a stream the sender finished is refused",
         {{opSendFinish, 2, 0, 0}, {opSend, 2, 1, Inval}, {opSend, 0, 2, 0}, {opReceive, 0, 2, 0}}},
    };
    for (const TScript& script : scripts) {
        SCOPED_TRACE(script.name);
        // Every script gets a fresh queue, since ended streams cannot be used again.
        TThreadQueuePtr tq = PacketQueue(3, 2);
        ASSERT_TRUE(tq);
        // A step that blocks by mistake ends the process with the script's name.
        TWatchdog watchdog(script.name);
        int n = 0;
        for (const TStep& step : script.steps) {
            SCOPED_TRACE("step " + std::to_string(n++));
            switch (step.op) {
            case opSend: {
                TPacketPtr pkt = MakePacket(step.tag);
                EXPECT_EQ(ThreadQueueSend(tq.get(), step.stream, pkt.get()), step.result);
                // A queued packet's content moved into the queue; a refused one stays.
                EXPECT_EQ(pkt->buf == nullptr, step.result == 0);
                break;
            }
            case opSendFinish: ThreadQueueSendFinish(tq.get(), step.stream); break;
            case opReceiveFinish: ThreadQueueReceiveFinish(tq.get(), step.stream); break;
            case opReceive: {
                TPacketPtr pkt(av::codec.av_packet_alloc());
                // 99 is neither a stream nor -1, so the check below also shows that the index is
                // written whatever the outcome.
                int idx = 99;
                EXPECT_EQ(ThreadQueueReceive(tq.get(), idx, pkt.get()), step.result);
                EXPECT_EQ(idx, step.stream);
                // An end carries no packet, so there is content to compare just for a result of 0.
                if (step.result == 0) {
                    ASSERT_NE(pkt->data, nullptr);
                    EXPECT_EQ(pkt->data[0], step.tag);
                    EXPECT_EQ(pkt->pts, step.tag);
                }
                break;
            }
            }
        }
    }
}

TEST_F(ThreadQueueTest, ContentIsMovedNotCopied) {
    TThreadQueuePtr tq = PacketQueue(1, 4);
    TPacketPtr sent = MakePacket(3);
    // The address is saved because the send empties the packet; finding it again in the received
    // packet shows that the payload was not copied.
    const uint8_t* payload = sent->data;
    ASSERT_EQ(ThreadQueueSend(tq.get(), 0, sent.get()), 0);
    EXPECT_EQ(sent->data, nullptr);
    TPacketPtr got(av::codec.av_packet_alloc());
    int idx = -1;
    ASSERT_EQ(ThreadQueueReceive(tq.get(), idx, got.get()), 0);
    EXPECT_EQ(got->data, payload);
}

TEST_F(ThreadQueueTest, StreamIndexOutOfRangeIsAnAssertion) {
    TThreadQueuePtr tq = PacketQueue(2, 2);
    TPacketPtr pkt = MakePacket(1);
    // With two streams the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_THROW(ThreadQueueSend(tq.get(), 2, pkt.get()), EAssertionFailed);
    EXPECT_THROW(ThreadQueueSend(tq.get(), -1, pkt.get()), EAssertionFailed);
    EXPECT_THROW(ThreadQueueSendFinish(tq.get(), 2), EAssertionFailed);
    EXPECT_THROW(ThreadQueueReceiveFinish(tq.get(), 5), EAssertionFailed);
    // The lock was not left taken.
    EXPECT_EQ(ThreadQueueSend(tq.get(), 1, pkt.get()), 0);
}

TEST_F(ThreadQueueTest, OutOfMemoryAtSendQueuesNothingAndKeepsTheStreamOpen) {
    TThreadQueuePtr tq = ThreadQueueAlloc(1, 2, CountingPool(), CountedMove);
    TCounted item{0, 42};
    // Comes after the queue is made, because making the counting pool switches failures off.
    GCounters.fail_alloc = true;
    EXPECT_EQ(ThreadQueueSend(tq.get(), 0, &item), AVERROR(ENOMEM));
    // The object is taken from the pool before the content is moved, so on failure the caller
    // still has its 42.
    EXPECT_EQ(item.content, 42);
    GCounters.fail_alloc = false;
    // The same item can be sent again, which a stream closed by the failure would have refused.
    EXPECT_EQ(ThreadQueueSend(tq.get(), 0, &item), 0);
    TCounted out;
    int idx = -1;
    EXPECT_EQ(ThreadQueueReceive(tq.get(), idx, &out), 0);
    EXPECT_EQ(out.content, 42);
}

TEST_F(ThreadQueueTest, FreeingAQueueThatHoldsObjectsFreesThemAll) {
    TThreadQueuePtr tq = ThreadQueueAlloc(2, 8, CountingPool(), CountedMove);
    TCounted item{0, 1};
    // Eight sends of one item fill the queue to its capacity. The content is moved away by the
    // first; the test counts objects, not contents.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(ThreadQueueSend(tq.get(), i % 2, &item), 0);
    TCounted out;
    int idx = -1;
    ASSERT_EQ(ThreadQueueReceive(tq.get(), idx, &out), 0);  // one back in the pool
    EXPECT_EQ(GCounters.allocs, 8);
    ThreadQueueFree(tq);
    EXPECT_EQ(tq, nullptr);
    // Seven objects were still queued and one was cached in the pool; both groups are freed.
    EXPECT_EQ(GCounters.frees, 8);
    // A null queue is accepted.
    TThreadQueuePtr none;
    ThreadQueueFree(none);

    // The same with library packets: the sanitizer build shows any leak.
    TThreadQueuePtr packets = PacketQueue(2, 4);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Send(packets.get(), i % 2, i), 0);
    ThreadQueueFree(packets);
}

TEST_F(ThreadQueueTest, ObjectsAreRecycledThroughThePool) {
    TThreadQueuePtr tq = ThreadQueueAlloc(1, 3, CountingPool(), CountedMove);
    TCounted item, out;
    int idx = -1;
    for (int i = 1; i <= 100; ++i) {
        item.content = i;
        ASSERT_EQ(ThreadQueueSend(tq.get(), 0, &item), 0);
        // Lets the queue fill up to its three places before it is emptied, so three objects are in
        // use at once.
        if (i % 3 != 0) continue;
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(ThreadQueueReceive(tq.get(), idx, &out), 0);
            // At i = 6 the queue holds 4, 5 and 6, which is i - 2 + k for k from 0 to 2.
            EXPECT_EQ(out.content, i - 2 + k);
        }
    }
    // Thirty-three rounds of three and the last single send all run on the objects allocated in
    // the first round.
    EXPECT_EQ(GCounters.allocs, 3) << "a warm queue allocates nothing per object";
}

// ---- Thread queue, blocking and waking ----

TEST_F(ThreadQueueTest, QueueOfOneAlternatesSendAndReceive) {
    TThreadQueuePtr tq = PacketQueue(1, 1);
    ASSERT_EQ(Send(tq.get(), 0, 1), 0);
    // The single place is taken by packet 1, so this send has to run on its own thread while the
    // test goes on to receive.
    TBlockingCall second([&] { return Send(tq.get(), 0, 2); });
    EXPECT_TRUE(second.StillBlocked()) << "a second send waits for the receiver";
    TPacketPtr pkt(av::codec.av_packet_alloc());
    int idx = -1;
    ASSERT_EQ(ThreadQueueReceive(tq.get(), idx, pkt.get()), 0);
    EXPECT_EQ(pkt->pts, 1);
    // Once the second send has returned, its packet is in the queue and the next receive does not
    // have to wait.
    EXPECT_EQ(second.Join(), 0);
    // Gives up the first payload before the same packet is received into again.
    av::codec.av_packet_unref(pkt.get());
    ASSERT_EQ(ThreadQueueReceive(tq.get(), idx, pkt.get()), 0);
    EXPECT_EQ(pkt->pts, 2);
}

// A blocked call on one thread, the call that must wake it on another, with the result
// the blocked call returns.
struct TWakeCase {
    const char* name;
    // This and not_waking may be null, in which case that step is skipped.
    std::function<void(TThreadQueue*)> prepare;
    std::function<int(TThreadQueue*)> blocked;
    std::function<void(TThreadQueue*)> not_waking;  // leaves the call blocked
    std::function<void(TThreadQueue*)> waking;
    int result;
};

int ReceiveAny(TThreadQueue* ATq, int AExpectIdx) {
    TPacketPtr pkt(av::codec.av_packet_alloc());
    // As in the scripts, a value that no receive gives, so that an unwritten index is noticed.
    int idx = 99;
    const int ret = ThreadQueueReceive(ATq, idx, pkt.get());
    EXPECT_EQ(idx, AExpectIdx);
    return ret;
}

TEST_F(ThreadQueueTest, BlockedCallsWakeFromTheOtherSide) {
    // Two packets on stream 1 use up the capacity of two, so the next send on either stream has to
    // wait.
    auto fill = [](TThreadQueue* ATq) {
        ASSERT_EQ(Send(ATq, 1, 1), 0);
        ASSERT_EQ(Send(ATq, 1, 2), 0);
    };
    // In the second case the receiver ends stream 1, but its two packets still hold both places,
    // so the sender on stream 0 stays blocked. The receive that follows still delivers a packet of
    // stream 1, and the place it frees lets the send return 0.
    const TWakeCase cases[] = {
        {"full queue: the receiver finishes the sender's stream", fill,
         [](TThreadQueue* ATq) { return Send(ATq, 1, 3); }, nullptr,
         [](TThreadQueue* ATq) { ThreadQueueReceiveFinish(ATq, 1); }, Eof},
        {"full queue: finishing another stream does not free the sender, taking an object does", fill,
         [](TThreadQueue* ATq) { return Send(ATq, 0, 3); },
         [](TThreadQueue* ATq) { ThreadQueueReceiveFinish(ATq, 1); },
         [](TThreadQueue* ATq) { EXPECT_EQ(ReceiveAny(ATq, 1), 0); }, 0},
        {"empty queue: the sender finishes a stream", nullptr,
         [](TThreadQueue* ATq) { return ReceiveAny(ATq, 1); },
         [](TThreadQueue* ATq) { ThreadQueueReceiveFinish(ATq, 0); },
         [](TThreadQueue* ATq) { ThreadQueueSendFinish(ATq, 1); }, Eof},
        {"empty queue: the sender sends", nullptr, [](TThreadQueue* ATq) { return ReceiveAny(ATq, 0); },
         nullptr, [](TThreadQueue* ATq) { EXPECT_EQ(Send(ATq, 0, 1), 0); }, 0},
        {"all ended but one: its end ends the wait", 
         [](TThreadQueue* ATq) {
             // Stream 0 is ended from both sides: with the sender's end alone, the receive under
             // test would report stream 0 at once instead of waiting for stream 1.
             ThreadQueueSendFinish(ATq, 0);
             ThreadQueueReceiveFinish(ATq, 0);
         },
         [](TThreadQueue* ATq) { return ReceiveAny(ATq, 1); }, nullptr,
         [](TThreadQueue* ATq) { ThreadQueueSendFinish(ATq, 1); }, Eof},
    };
    // Also with the receiver woken for two objects at a time: a lone object still reaches
    // it (after the delay), and the ends of streams wake it at once.
    for (const size_t batch : {size_t{1}, size_t{2}})
    for (const TWakeCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", wake batch " + std::to_string(batch));
        TThreadQueuePtr tq = PacketQueue(2, 2);
        // The delay is shorter than the 100 ms of StillBlocked, so it runs out while the call is
        // being watched and must not by itself end a receive on an empty queue.
        if (batch > 1) ThreadQueueSetWakeBatch(tq.get(), batch, 20ms);
        if (c.prepare) c.prepare(tq.get());
        // Declared after the queue and so destroyed before it: the thread is joined while the
        // queue still exists.
        TBlockingCall call([&] { return c.blocked(tq.get()); });
        EXPECT_TRUE(call.StillBlocked());
        if (c.not_waking) {
            c.not_waking(tq.get());
            // Checks that the first event, though it concerns the same queue, has not let the call
            // return.
            EXPECT_TRUE(call.StillBlocked());
        }
        c.waking(tq.get());
        EXPECT_EQ(call.Join(), c.result);
    }
}

// A receiver that waits for a batch does so without a clock: on an empty queue it sleeps
// until something is sent, and the bounded wait for the rest of a batch ends as soon as the
// batch is complete, the queue is full or a stream ends.  The delay here is an hour, so
// only those wake-ups can end the waits before the watchdog.
TEST_F(ThreadQueueTest, ABatchWaitEndsWithTheBatchNotTheDelay) {
    struct TCase {
        const char* name;
        size_t capacity, batch;
        std::function<void(TThreadQueue*)> waking;
        int result;  // of the blocked receive
        int stream;  // it reports
    };
    const TCase cases[] = {
        {"a whole batch", 8, 3, [](TThreadQueue* ATq) {
             for (int i = 0; i < 3; ++i) ASSERT_EQ(Send(ATq, 0, i), 0);
         }, 0, 0},
        {"one object and the end of its stream", 8, 3, [](TThreadQueue* ATq) {
             ASSERT_EQ(Send(ATq, 1, 0), 0);
             ThreadQueueSendFinish(ATq, 1);
         }, 0, 1},
        {"one object and the end of another stream", 8, 3, [](TThreadQueue* ATq) {
             ASSERT_EQ(Send(ATq, 0, 0), 0);
             ThreadQueueSendFinish(ATq, 1);
         }, 0, 0},
        {"a full queue, smaller than the batch", 4, 5, [](TThreadQueue* ATq) {
             for (int i = 0; i < 4; ++i) ASSERT_EQ(Send(ATq, 0, i), 0);
         }, 0, 0},
        {"nothing sent, every stream ended (a stop)", 8, 3, [](TThreadQueue* ATq) {
             ThreadQueueSendFinish(ATq, 0);
             ThreadQueueSendFinish(ATq, 1);
         }, Eof, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TThreadQueuePtr tq = PacketQueue(2, c.capacity);
        ThreadQueueSetWakeBatch(tq.get(), c.batch, std::chrono::hours(1));
        TBlockingCall call([&] { return ReceiveAny(tq.get(), c.stream); });
        EXPECT_TRUE(call.StillBlocked()) << "an empty queue holds the receiver";
        c.waking(tq.get());
        EXPECT_EQ(call.Join(), c.result);
    }
}

// A sender blocked on a full queue whose receiver takes batches sleeps until a batch's room
// (here two places of four) is free, then goes on.
TEST_F(ThreadQueueTest, ABlockedSenderWaitsForRoomForABatch) {
    TThreadQueuePtr tq = PacketQueue(1, 4);
    ThreadQueueSetWakeBatch(tq.get(), 2, 20ms);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Send(tq.get(), 0, i), 0);
    TBlockingCall sender([&] { return Send(tq.get(), 0, 4); });
    EXPECT_TRUE(sender.StillBlocked());
    EXPECT_EQ(ReceiveAny(tq.get(), 0), 0);
    EXPECT_TRUE(sender.StillBlocked()) << "one free place is less than a batch";
    EXPECT_EQ(ReceiveAny(tq.get(), 0), 0);
    EXPECT_EQ(sender.Join(), 0);
    // Everything sent arrives, in order, the blocked send last.
    TPacketPtr pkt(av::codec.av_packet_alloc());
    for (int expected = 2; expected <= 4; ++expected) {
        int idx = -1;
        ASSERT_EQ(ThreadQueueReceive(tq.get(), idx, pkt.get()), 0);
        EXPECT_EQ(pkt->pts, expected);
        av::codec.av_packet_unref(pkt.get());
    }
}

// A sending thread and a receiving thread move many packets of three streams through a
// small queue; every packet arrives once, in order, and each end is reported once, with
// the receiver woken for every packet or for a batch of them.
void MoveEveryPacketInOrder(size_t AWakeBatch);

TEST_F(ThreadQueueTest, SenderAndReceiverThreadsMoveEveryPacketInOrder) {
    // The largest batch equals the queue's capacity of four, so the receiver may be left asleep
    // until the queue is full.
    for (const size_t batch : {size_t{1}, size_t{2}, size_t{4}}) {
        SCOPED_TRACE("wake batch " + std::to_string(batch));
        MoveEveryPacketInOrder(batch);
    }
}

void MoveEveryPacketInOrder(size_t AWakeBatch) {
    constexpr int Streams = 3, PerStream = 400;
    TThreadQueuePtr tq = PacketQueue(Streams, 4);
    if (AWakeBatch > 1) ThreadQueueSetWakeBatch(tq.get(), AWakeBatch, 5ms);
    TWatchdog watchdog("packets between two threads", std::chrono::seconds(60));
    std::thread sender([&] {
        for (int i = 0; i < PerStream * Streams; ++i) {
            // As 7 leaves 1 when divided by 3, the streams come in turn as 0, 1, 2, 0 and so on,
            // and each gets 400 packets.
            const int stream = (i * 7) % Streams;
            ASSERT_EQ(Send(tq.get(), stream, i), 0);
            // The last three packets, 1197 to 1199, fall on streams 0, 1 and 2, so each stream is
            // finished right after its own last packet.
            if (i >= PerStream * Streams - Streams) ThreadQueueSendFinish(tq.get(), stream);
        }
    });
    std::vector<int> ends(Streams, 0);
    // One counter for the three streams together, so the test demands the sending order across
    // streams and not just within each.
    int expected = 0;
    TPacketPtr pkt(av::codec.av_packet_alloc());
    for (;;) {
        int idx = -1;
        const int ret = ThreadQueueReceive(tq.get(), idx, pkt.get());
        if (ret == 0) {
            // Compares pts, because the 1200 tags do not fit in the payload's first byte.
            EXPECT_EQ(pkt->pts, expected);
            EXPECT_EQ(idx, (expected * 7) % Streams);
            ++expected;
            av::codec.av_packet_unref(pkt.get());
        } else {
            ASSERT_EQ(ret, AVERROR_EOF);
            // An end with a negative index means that every stream has ended; an end with an index
            // belongs to that stream alone and the loop goes on.
            if (idx < 0) break;
            ++ends[idx];
        }
    }
    sender.join();
    EXPECT_EQ(expected, PerStream * Streams);
    // One end per stream: a repeated report would give 2, a missing one 0.
    EXPECT_EQ(ends, std::vector<int>(Streams, 1));
}

// The receiver gives up on one stream while the sender is pushing it: the sender sees
// the end of that stream, the other stream goes on to its end.
TEST_F(ThreadQueueTest, ReceiverEndingAStreamStopsOnlyThatStreamsSender) {
    TThreadQueuePtr tq = PacketQueue(2, 2);
    // -1 means that no send has been refused yet; afterwards it holds the number of the refused
    // packet.
    std::atomic<int> refusedAt{-1};
    TWatchdog watchdog("a stream ended by the receiver", std::chrono::seconds(60));
    std::thread sender([&] {
        for (int i = 0; i < 1000; ++i) {
            // After the first refusal stream 0 is left alone, since a further send on it would
            // give AVERROR(EINVAL) and not the end again.
            if (refusedAt < 0) {
                const int ret = Send(tq.get(), 0, i);
                if (ret == AVERROR_EOF) {
                    refusedAt = i;
                } else {
                    EXPECT_EQ(ret, 0);
                }
            }
            EXPECT_EQ(Send(tq.get(), 1, i), 0);
        }
        // Stream 0 needs no finish here: the receiver has ended it already.
        ThreadQueueSendFinish(tq.get(), 1);
    });
    TPacketPtr pkt(av::codec.av_packet_alloc());
    int received1 = 0, idx = -1, ret;
    // The end of a single stream does not stop the loop; that takes an end with a negative index.
    while ((ret = ThreadQueueReceive(tq.get(), idx, pkt.get())) != AVERROR_EOF || idx >= 0) {
        // The counter goes up for packets of stream 1 alone and equals ten once, so stream 0 is
        // finished a single time. Packets of stream 0 that were queued before may still arrive and
        // are not counted.
        if (ret == 0 && idx == 1 && ++received1 == 10) ThreadQueueReceiveFinish(tq.get(), 0);
        av::codec.av_packet_unref(pkt.get());
    }
    sender.join();
    // The tenth packet of stream 1 is number 9 and was sent after packets 0 to 9 of stream 0 had
    // been accepted, so the refusal comes at 10 or later.
    EXPECT_GT(refusedAt.load(), 0);
    EXPECT_EQ(received1, 1000);
}

} // namespace
