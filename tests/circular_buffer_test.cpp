// The ring buffer between the conversion thread and the sound device: its edge cases as
// a table of operation sequences, and real threads that block on both ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "preview/CircularBuffer.h"

using namespace vexmo;
using namespace std::chrono_literals;

namespace {

// Bytes a, a+1, ... (mod 256): data whose order a test can check.
std::vector<uint8_t> Ramp(int AStart, int ACount) {
    // The cast to uint8_t wraps the values, so Ramp(250, 10) is 250 to 255 and then 0 to 3. Data
    // displaced by a multiple of 256 bytes looks the same, which is why the tests check byte
    // counts as well as order.
    std::vector<uint8_t> v(static_cast<size_t>(ACount));
    for (int i = 0; i < ACount; ++i) v[i] = static_cast<uint8_t>(AStart + i);
    return v;
}

// Passes on the result of Write unchanged, so the 0 of a refused write and the -1 of a terminated
// buffer show up in the expected results.
int WriteRamp(TCircularBuffer& B, int AStart, int ACount) {
    const std::vector<uint8_t> v = Ramp(AStart, ACount);
    return B.Write(v.data(), ACount);
}

// Reads up to ACount bytes; the result and whether they continue the ramp at AStart.
std::pair<int, bool> ReadRamp(TCircularBuffer& B, int AStart, int ACount) {
    std::vector<uint8_t> v(static_cast<size_t>(ACount));
    const int n = B.Read(v.data(), ACount);
    // With no bytes there is no order to break, so the flag is true and callers must check the
    // count too. Returning here also keeps -1 away from the size_t cast below, where it would
    // become a huge size.
    if (n <= 0) return {n, true};
    // A read may deliver less than was asked for; the unused tail has to go because the vector
    // comparison also compares lengths.
    v.resize(static_cast<size_t>(n));
    return {n, v == Ramp(AStart, n)};
}

TEST(CircularBufferTest, EdgeCases) {
    struct TCase {
        const char* name;
        // Runs on a fresh 8192-byte buffer that neither grows nor waits; returns the
        // results of its steps.
        std::function<std::vector<int64_t>(TCircularBuffer&)> steps;
        // One entry per step, in call order; bool results are stored as 1 or 0.
        std::vector<int64_t> expected;
    } cases[] = {
        {"capacities round up to 8 KiB",
         [](TCircularBuffer& B) {
             std::vector<int64_t> r{B.Capacity()};
             B.SetCapacity(1);
             r.push_back(B.Capacity());
             // One byte over 8192 needs a second 8 KiB block, hence 16384. Zero, set further down,
             // is not raised to a whole block but stays 0.
             B.SetCapacity(8193);
             r.push_back(B.Capacity());
             B.SetCapacity(0);
             r.push_back(B.Capacity());
             r.push_back(B.IsEmpty());
             return r;
         },
         {8192, 8192, 16384, 0, 1}},
        {"one byte always stays free",
         [](TCircularBuffer& B) {
             // A braced list is evaluated from left to right, so the buffer is filled before
             // IsFull and SpaceSize are asked. The last byte is refused with 0 and leaves DataSize
             // at 8191.
             return std::vector<int64_t>{WriteRamp(B, 0, 8191), B.IsFull(), B.SpaceSize(), WriteRamp(B, 0, 1),
                                         B.DataSize()};
         },
         {8191, 1, 0, 0, 8191}},
        {"data wraps round the end and comes out in order",
         [](TCircularBuffer& B) {
             std::vector<int64_t> r{WriteRamp(B, 0, 6000)};
             auto [n1, ok1] = ReadRamp(B, 0, 5000);
             r.push_back(n1);
             // 1000 bytes are left at this point, so 6000 more fit into the 8191 usable ones. They
             // start at offset 6000 and pass the end at 8192, leaving 3808 bytes at the front.
             r.push_back(WriteRamp(B, 6000, 6000));
             auto [n2, ok2] = ReadRamp(B, 5000, 8000);
             r.push_back(n2);
             r.push_back(ok1 && ok2);
             // Both counters are running totals, not positions: 5000 + 7000 bytes read and 6000 +
             // 6000 written.
             r.push_back(B.ReadCount());
             r.push_back(B.WriteCount());
             return r;
         },
         {6000, 5000, 6000, 7000, 1, 12000, 12000}},
        {"a write larger than a non-growing buffer still succeeds by growing",
         [](TCircularBuffer& B) {
             // Only a multiple of 8192 above 20000 is required, so the test does not fix how far
             // the buffer grows.
             std::vector<int64_t> r{WriteRamp(B, 0, 20000), B.Capacity() % 8192, B.Capacity() > 20000};
             auto [n, ok] = ReadRamp(B, 0, 30000);
             r.push_back(n);
             r.push_back(ok);
             return r;
         },
         {20000, 0, 1, 20000, 1}},
        {"growing keeps wrapped data in ring order",
         [](TCircularBuffer& B) {
             B.SetAutoGrow(true);
             std::vector<int64_t> r{WriteRamp(B, 0, 6000)};
             r.push_back(ReadRamp(B, 0, 4000).first);
             r.push_back(WriteRamp(B, 6000, 4000));  // wraps
             // 6000 bytes are stored, running from offset 4000 past the end to 1808, and 8000 more
             // make 14000. A plain copy of the old storage would put the wrapped part in front of
             // the older bytes, and the ramp read from 4000 would then fail.
             r.push_back(WriteRamp(B, 10000, 8000)); // grows with wrapped data inside
             auto [n, ok] = ReadRamp(B, 4000, 20000);
             r.push_back(n);
             r.push_back(ok);
             return r;
         },
         {6000, 4000, 4000, 8000, 14000, 1}},
        {"growth stops at AutoGrowMax",
         [](TCircularBuffer& B) {
             B.SetAutoGrow(true);
             B.SetAutoGrowMax(8192);
             // After 8000 bytes only 191 are free and the limit equals the present capacity. The
             // write of 1000 returns 0: it stores nothing rather than the part that would fit.
             return std::vector<int64_t>{WriteRamp(B, 0, 8000), WriteRamp(B, 0, 1000), B.Capacity()};
         },
         {8000, 0, 8192}},
        {"reading an empty buffer without waiting returns 0; after EndWriting the rest, then -1",
         [](TCircularBuffer& B) {
             std::vector<int64_t> r{ReadRamp(B, 0, 100).first, WriteRamp(B, 0, 10)};
             B.EndWriting();
             r.push_back(B.EndOfWriting());
             r.push_back(ReadRamp(B, 0, 100).first);
             // 0 means no data yet, -1 means none will come. The 10 stored bytes are still
             // delivered after EndWriting, and Reset takes the end mark away, so the last read
             // gives 0 again.
             r.push_back(ReadRamp(B, 0, 100).first);
             B.Reset();
             r.push_back(ReadRamp(B, 0, 100).first);
             return r;
         },
         {0, 10, 1, 10, -1, 0}},
        {"terminated: every call returns -1 until Reset",
         [](TCircularBuffer& B) {
             WriteRamp(B, 0, 10);
             B.Terminate();
             // Unlike EndWriting, Terminate does not let the reader have the 10 bytes still
             // stored, and Reset then drops them: DataSize is 0 afterwards.
             std::vector<int64_t> r{B.Terminated(), ReadRamp(B, 0, 5).first, WriteRamp(B, 0, 5), B.Discard(5)};
             B.Reset();
             r.push_back(B.DataSize());
             r.push_back(WriteRamp(B, 0, 5));
             return r;
         },
         {1, -1, -1, -1, 0, 5}},
        {"Discard drops at the read end, at most what is there",
         [](TCircularBuffer& B) {
             WriteRamp(B, 0, 100);
             std::vector<int64_t> r{B.Discard(30)};
             // The ramp continues at 30 because the discarded bytes were the oldest. After 50 more
             // are read, 20 of the 100 remain, and that is what Discard(1000) reports.
             auto [n, ok] = ReadRamp(B, 30, 50);
             r.push_back(n);
             r.push_back(ok);
             r.push_back(B.Discard(1000));
             r.push_back(B.IsEmpty());
             return r;
         },
         {30, 50, 1, 20, 1}},
        {"shrinking keeps the oldest bytes that fit, in order",
         [](TCircularBuffer& B) {
             B.SetCapacity(16384);
             WriteRamp(B, 0, 12000);
             // Of 12000 bytes 8191 fit. The ramp read below starts at 0, which shows that the
             // newest 3809 were dropped.
             B.SetCapacity(8192);
             std::vector<int64_t> r{B.DataSize()};
             auto [n, ok] = ReadRamp(B, 0, 10000);
             r.push_back(n);
             r.push_back(ok);
             return r;
         },
         {8191, 8191, 1}},
        {"InitBuffer resizes and empties; FreeBuffer terminates and frees",
         [](TCircularBuffer& B) {
             WriteRamp(B, 0, 100);
             // 20000 rounds up to three blocks, 24576. In contrast to SetCapacity, the contents go
             // and WriteCount starts again at 0.
             B.InitBuffer(20000);
             std::vector<int64_t> r{B.Capacity(), B.DataSize(), B.WriteCount()};
             B.FreeBuffer();
             r.push_back(B.Capacity());
             r.push_back(B.Terminated());
             return r;
         },
         {24576, 0, 0, 0, 1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCircularBuffer buffer(8192);
        buffer.SetAutoGrow(false);
        // The steps run on a single thread, so a call that waited for data or space would never be
        // woken; without waiting it returns a result the table can check.
        buffer.SetWaitForData(false);
        buffer.SetWaitForSpace(false);
        EXPECT_EQ(c.steps(buffer), c.expected);
    }
}

TEST(CircularBufferTest, DefaultsAreAMegabyteThatGrowsAndWaits) {
    TCircularBuffer buffer;
    EXPECT_EQ(buffer.Capacity(), 1048576);
    EXPECT_TRUE(buffer.AutoGrow());
    EXPECT_EQ(buffer.AutoGrowMax(), 16777216);
    EXPECT_TRUE(buffer.WaitForData());
    EXPECT_TRUE(buffer.WaitForSpace());
    EXPECT_TRUE(buffer.IsEmpty());
}

TEST(CircularBufferTest, TerminateWakesABlockedReaderAndWriter) {
    TCircularBuffer empty(8192), full(8192);
    // With growth left on, the write of 10 bytes would enlarge the buffer instead of blocking.
    // Waiting is on by default for both buffers.
    full.SetAutoGrow(false);
    ASSERT_EQ(WriteRamp(full, 0, 8191), 8191);
    // The async policy forces a real thread; a deferred call would run only inside get() and could
    // not be seen blocking.
    auto reader = std::async(std::launch::async, [&] { return ReadRamp(empty, 0, 10).first; });
    auto writer = std::async(std::launch::async, [&] { return WriteRamp(full, 0, 10); });
    EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
    // The writer has been running during the reader's 100 ms as well, so a short extra wait is
    // enough.
    EXPECT_EQ(writer.wait_for(1ms), std::future_status::timeout);
    // Must come before get(), which would otherwise wait forever for the blocked calls.
    empty.Terminate();
    full.Terminate();
    EXPECT_EQ(reader.get(), -1);
    EXPECT_EQ(writer.get(), -1);
}

TEST(CircularBufferTest, AWriterAndAReaderOnTheirOwnThreadsPassEveryByteInOrder) {
    // Small and not growing: both ends block on each other many times.
    TCircularBuffer buffer(8192);
    buffer.SetAutoGrow(false);
    constexpr int Total = 1 << 20;
    std::thread writer([&] {
        // Fixed seeds make the block sizes repeatable. Writes are 1 to 5000 bytes, below the 8191
        // usable ones, so no block forces the buffer to grow.
        std::mt19937 rnd(7);
        for (int sent = 0; sent < Total;) {
            const int n = std::min<int>(Total - sent, 1 + static_cast<int>(rnd() % 5000));
            ASSERT_EQ(WriteRamp(buffer, sent, n), n);
            sent += n;
        }
        // Lets the reader drain what is left and then get -1; without it the loop below would wait
        // forever on an empty buffer.
        buffer.EndWriting();
    });
    int received = 0;
    bool inOrder = true;
    std::mt19937 rnd(11);
    for (;;) {
        // The next expected byte follows from the total received so far, so reads need not match
        // the sizes of the writes.
        auto [n, ok] = ReadRamp(buffer, received, 1 + static_cast<int>(rnd() % 7000));
        if (n < 0) break;
        inOrder = inOrder && ok;
        received += n;
    }
    writer.join();
    EXPECT_EQ(received, Total);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(buffer.ReadCount(), Total);
}

} // namespace
