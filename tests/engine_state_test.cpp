// The engine state: error raising and logging, and the interrupt callbacks of blocking
// reads and writes, with a real blocking open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/CustomFFmpeg.h"
#include "options/FFmpegException.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"
#include "support/EngineTestSupport.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

class EngineStateTest : public TEngineTest {
protected:
    // The lines logged with AEngine as sender.
    std::vector<TLoggedLine> EngineLines(TBaseFFmpeg& AEngine) {
        // Filters by the address of the sender and then empties the whole sink, lines of other
        // senders included. Each call therefore returns what this engine logged since the previous
        // call, which is why the tests can expect exact numbers of lines.
        std::vector<TLoggedLine> lines;
        for (const TLoggedLine& l : Sink.Lines())
            if (l.sender == &AEngine) lines.push_back(l);
        Sink.Clear();
        return lines;
    }
};

// Microseconds of a clock that does not follow changes of the system time. The start times given
// to the interrupt callbacks must come from this clock, or the elapsed time would be meaningless.
int64_t Now() { return av::util.av_gettime_relative(); }

// A local TCP port that nothing listens on right now.
int FreePort() {
    // The port field stays 0 from the initialisation, so bind lets the system pick an unused port
    // and getsockname reads it back. Closing the socket frees the port again, so use the number at
    // once.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

} // namespace

TEST_F(EngineStateTest, RaisingKeepsTheMessageAndLogsItOnce) {
    // At the most detailed level no message is filtered out. With a lower one the debug and trace
    // cases would log nothing and the expectation of one line would fail.
    FFLogger().SetLogLevel(llTrace);
    TCustomFFmpeg engine;
    struct TCase {
        int libraryLevel;
        TLogLevel logged;
    };
    // The library's levels go in steps of 8. The last two cases lie outside the list of named
    // levels: 100 is above the highest and counts as trace, and 20 lies between error (16) and
    // warning (24) and counts as error.
    const TCase cases[] = {{-8, llQuiet}, {0, llPanic},    {8, llFatal},   {16, llError},
                           {24, llWarning}, {32, llInfo}, {40, llVerbose}, {48, llDebug},
                           {56, llTrace},  {100, llTrace}, {20, llError}};
    for (const TCase& c : cases) {
        const std::string msg = "failure at " + std::to_string(c.libraryLevel);
        try {
            engine.RaiseAtLibraryLevel(msg, nullptr, c.libraryLevel);
            ADD_FAILURE() << "did not raise";
        } catch (const FFmpegException& e) {
            EXPECT_EQ(e.what(), msg);
        }
        EXPECT_EQ(engine.LastErrMsg(), msg);
        const auto lines = EngineLines(engine);
        ASSERT_EQ(lines.size(), 1u) << msg;
        EXPECT_EQ(lines[0].level, c.logged) << msg;
    }

    EXPECT_THROW(engine.RaiseExceptionFmt(llError, "bad %s #%d", "thing", 3), FFmpegException);
    EXPECT_EQ(engine.LastErrMsg(), "bad thing #3");
    // DoErrLog records the message as LastErrMsg just as raising does, but returns to the caller
    // instead of throwing.
    engine.DoErrLog("only logged", llWarning);
    EXPECT_EQ(engine.LastErrMsg(), "only logged");
    const auto lines = EngineLines(engine);
    // The loop has already taken its own lines out of the sink. What remains is one line from the
    // raise and one from DoErrLog, so raising does not log twice.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, llError);
    EXPECT_EQ(lines[1].level, llWarning);
}

TEST_F(EngineStateTest, InterruptCallbacks) {
    struct TCase {
        bool broken, looping;
        int64_t sinceUs;  // relative to now; INT64_MAX: no operation in progress, 0: canceled
        int timeoutMs;
        int read, write;
    };
    const int64_t longAgo = -60 * 1000000LL;
    // A result of 1 makes the library abort the blocking call, 0 lets it wait on. In the last two
    // cases 3000000 ms are 3000000000 microseconds, above the 32-bit maximum of 2147483647: 4000 s
    // of waiting exceed these 3000 s, 1000 s do not.
    const TCase cases[] = {
        {false, false, INT64_MAX, 30000, 0, 0},
        {false, false, -1000, 30000, 0, 0},
        {false, false, longAgo, 30000, 1, 1},
        {false, false, longAgo, 0, 0, 0},   // no time-out: never aborted by time
        {true, false, INT64_MAX, 0, 1, 0},  // a stop aborts reads, but writes only in the loop
        {true, true, INT64_MAX, 0, 1, 1},
        {false, false, 0, 30000, 1, 1},     // a start of 0 cancels at once
        // A time-out whose microseconds do not fit 32 bits is still honoured.
        {false, false, -4000LL * 1000000, 3000000, 1, 1},
        {false, false, -1000LL * 1000000, 3000000, 0, 0},
    };
    for (const TCase& c : cases) {
        TCustomFFmpeg engine;
        engine.FBroken = c.broken;
        engine.FLooping = c.looping;
        // INT64_MAX and 0 are markers and go in unchanged; other values are offsets from the
        // present. The clock is read anew for each case, so -1000 really means about 1 ms ago when
        // the callbacks run.
        int64_t since = c.sinceUs == INT64_MAX || c.sinceUs == 0 ? c.sinceUs : Now() + c.sinceUs;
        engine.FLastRead = since;
        engine.FLastWrite = since;
        engine.FReadTimeout = c.timeoutMs;
        engine.FWriteTimeout = c.timeoutMs;
        EXPECT_EQ(TBaseFFmpeg::ReadInterruptCallback(&engine), c.read)
            << c.broken << c.looping << " " << c.sinceUs << " " << c.timeoutMs;
        EXPECT_EQ(TBaseFFmpeg::WriteInterruptCallback(&engine), c.write)
            << c.broken << c.looping << " " << c.sinceUs << " " << c.timeoutMs;
    }
}

TEST_F(EngineStateTest, InterruptTextsAreLogged) {
    TCustomFFmpeg engine;
    engine.FLastRead = 0;
    // The write time-out is not set here, so the expected "timeout" text relies on the engine's
    // default being above zero and below 60 s.
    engine.FLastWrite = Now() - 60 * 1000000LL;
    TBaseFFmpeg::ReadInterruptCallback(&engine);
    TBaseFFmpeg::WriteInterruptCallback(&engine);
    // FLastRead is still 0 from the first round, yet the text expected now is "reading broken". A
    // stop is therefore reported ahead of a cancelled operation. FLooping is needed for the write
    // side to react to the stop.
    engine.FBroken = true;
    engine.FLooping = true;
    TBaseFFmpeg::ReadInterruptCallback(&engine);
    TBaseFFmpeg::WriteInterruptCallback(&engine);
    std::vector<std::string> texts;
    for (const TLoggedLine& l : EngineLines(engine)) {
        EXPECT_EQ(l.level, llInfo);
        // Drops the prefix of the line, up to and including the last "] ", and keeps the bare
        // text.
        texts.push_back(l.msg.substr(l.msg.rfind("] ") + 2));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"connecting/reading canceled", "connecting/writing timeout",
                                               "reading broken", "writing broken"}));
}

TEST_F(EngineStateTest, BlockingOpenEndsOnTimeoutAndOnStop) {
    // Waiting for a connection blocks until the interrupt callback says stop.
    auto listen = [](TBaseFFmpeg& AEngine) {
        AVIOContext* pb = nullptr;
        // The time-out counts from this moment, so it has to be set right before the blocking
        // call. Without it the callback would judge the wait by an older value.
        AEngine.FLastRead = Now();
        // With listen=1 the library waits for a peer to connect instead of connecting itself.
        // Nobody does, so the interrupt callback has to end the call.
        const std::string url = "tcp://127.0.0.1:" + std::to_string(FreePort()) + "?listen=1";
        int ret = av::format.avio_open2(&pb, url.c_str(), AVIO_FLAG_READ, &AEngine.FReadCallback,
                                        nullptr);
        if (pb) av::format.avio_closep(&pb);
        return ret;
    };
    TCustomFFmpeg timed;
    timed.FReadTimeout = 50;
    EXPECT_EQ(listen(timed), AVERROR_EXIT);

    TCustomFFmpeg stopped;
    // A time-out of 0 switches the time limit off, so this second wait can end only through
    // FBroken.
    stopped.FReadTimeout = 0;
    // Starts at 1, which is not an error code of the library, so a result that was never written
    // cannot pass for AVERROR_EXIT.
    std::atomic<int> result{1};
    std::thread reader([&] { result = listen(stopped); });
    // Gives the reader time to enter the blocking open, so that the flag interrupts a wait and is
    // not simply found set at the beginning. If the stop went unnoticed, the join below would
    // hang.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stopped.FBroken = true;
    reader.join();
    EXPECT_EQ(result.load(), AVERROR_EXIT);
}
