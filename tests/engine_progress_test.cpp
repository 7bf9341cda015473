// Progress of running stream copies: the OnProgress records during a run and at its end,
// the -progress text, the report spacing of -stats_period, the progress line in the log
// with and without -nostats, and the closing statistics.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "runtime/Event.h"
#include "support/EngineTaskSupport.h"
#include "support/MediaReadBack.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// The lambda runs on the first call only, so the clips are made once per process and shared by the
// tests that ask for them. The set is never deleted. Clips not given a spec of their own use the
// defaults of TMediaSpec.
TMediaSet& ProgressMedia() {
    static TMediaSet* media = [] {
        auto* set = new TMediaSet();
        set->Add("av.mp4");  // 25 frames at 25 fps, 1 s of stereo audio
        TMediaSpec slow;
        slow.FrameCount = 50;  // 2 s: several reports while -re holds it back
        set->Add("slow.mkv", slow);
        // Audio over 0..2 s, video only from 1 s on (frames 25..49).
        TMediaSpec late;
        late.VideoStartFrame = 25;
        late.AudioSeconds = 2;
        set->Add("late.mkv", late);
        TMediaSpec h264;
        h264.VideoCodec = "libx264";
        h264.Audio.clear();
        set->Add("h264.mkv", h264);
        return set;
    }();
    return *media;
}

// One OnProgress call.
struct TRecord {
    // The tests expect -1 for FrameNumber and FPS as long as no video figures exist. FileIndex is
    // -1 in the closing record.
    int FileIndex, FrameNumber, FPS;
    // BitRate is in kbit/s, that is bits per millisecond of output. Quality is -1 when streams are
    // copied.
    float Quality, BitRate;
    // Size is in bytes, Duration and Total are in microseconds. Total is -1 when the length of the
    // run is unknown.
    int64_t Size, Duration, Total;
};

// Run() drives one engine and leaves its outcome in Records, Finished and Fatal, which the test
// then checks. GoogleTest builds a new fixture for each test, but a test that loops over cases
// reuses this one, so such a test has to clear Records itself between runs.
class EngineProgressTest : public TEngineTest {
protected:
    // The result ends in a space, so further options can be appended directly, and options that
    // belong to the input, such as -re or -ss, go in front of it.
    std::string In(const std::string& AName) { return "-i " + Quoted(ProgressMedia().File(AName)) + " "; }

    // Runs the option string on this thread; with ARecord the reports are collected.
    void Run(const std::string& AOptions, bool ARecord = true) {
        // The engine lives only as long as this call, which is why its result is copied into the
        // members before returning.
        TCustomFFmpeg engine;
        if (ARecord)
            engine.OnProgress = [this](TObject*, int AFile, int AFrame, int AFps, float AQ, float ARate, int64_t ASize,
                                       int64_t ADuration, int64_t ATotal) {
                // Records are appended and not reset here, so two runs without a clear in between
                // end up in one list.
                Records.push_back({AFile, AFrame, AFps, AQ, ARate, ASize, ADuration, ATotal});
            };
        // ASSERT_EQ needs a function returning void, and on failure it leaves Run() only, not the
        // test that called it.
        ASSERT_EQ(engine.ParseOptions(AOptions), 0) << engine.LastErrMsg();
        engine.StartConvert(false);
        Finished = engine.Finished();
        Fatal = engine.FatalMessage();
    }

    // Logged lines that are progress lines (with or without video figures).
    std::vector<std::string> ProgressLines() {
        // All three markers are required, since other log lines may hold one of them. The video
        // figures are not asked for, so a line of an audio-only stretch counts too.
        std::vector<std::string> lines;
        for (const std::string& msg : Logged())
            if (msg.find("time=") != std::string::npos && msg.find("bitrate=") != std::string::npos &&
                msg.find("speed=") != std::string::npos)
                lines.push_back(msg);
        return lines;
    }

    TempDir Dir;
    std::vector<TRecord> Records;
    bool Finished = false;
    std::string Fatal;
};

// The -progress text as its blocks of key=value pairs, each ended by its "progress" key.
std::vector<std::map<std::string, std::string>> ProgressBlocks(const std::string& AText) {
    // The list starts with one empty block, so blocks.back() is valid from the first line on.
    std::vector<std::map<std::string, std::string>> blocks(1);
    std::istringstream in(AText);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            // A line without '=' is kept under a key no real block has, so a check on the number
            // of keys notices it.
            blocks.back()["<malformed>"] = line;
            continue;
        }
        // The split is at the first '=', so a value may itself contain that sign. A key repeated
        // within a block keeps its last value.
        blocks.back()[line.substr(0, eq)] = line.substr(eq + 1);
        // "progress" closes its block. The text "frame=1, progress=continue, frame=2,
        // progress=end", one pair per line, gives two filled blocks and an empty third.
        if (line.compare(0, eq, "progress") == 0) blocks.emplace_back();
    }
    // This removes the block opened after the final "progress" line. A block cut off before its
    // "progress" key is not empty and stays, and empty text yields no blocks at all.
    if (blocks.back().empty()) blocks.pop_back();
    return blocks;
}

TEST_F(EngineProgressTest, RecordsGrowDuringTheRunAndEndWithTheOutputsFigures) {
    struct TCase {
        std::string options, output;
        // -1 means that no video is mapped. The cut case expects 15 because 0.6 s at 25 fps are 15
        // frames, and the late case 25 because its video covers only the second half of the clip.
        int lastFrame;
        int64_t duration;  // microseconds of the output, give or take one packet
        int64_t total;     // the run's total duration
        bool late;         // reports without video figures come first
    } cases[] = {
        {In("av.mp4") + "-c copy", "av.mkv", 25, 1000000, 1000000, false},
        {"-re " + In("slow.mkv") + "-c copy -stats_period 0.1", "slow.mkv", 50, 2000000, 2000000, false},
        {"-re " + In("late.mkv") + "-c copy -stats_period 0.1", "late.mkv", 25, 2000000, 2000000, true},
        {In("av.mp4") + "-c copy -map 0:a", "audio.mkv", -1, 1000000, 1000000, false},
        {In("slow.mkv") + "-c copy -t 0.6", "cut.mkv", 15, 600000, 600000, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        Records.clear();
        const std::string out = Dir.File(c.output);
        Run(c.options + " -y " + Quoted(out));
        ASSERT_TRUE(Finished) << Fatal;
        ASSERT_FALSE(Records.empty());

        const TRecord& last = Records.back();
        EXPECT_EQ(last.FileIndex, -1);
        EXPECT_EQ(last.FrameNumber, c.lastFrame);
        // The size on disk includes what the trailer adds, so this holds only if the closing
        // record is taken after the trailer has been written.
        EXPECT_EQ(last.Size, static_cast<int64_t>(std::filesystem::file_size(out)));
        // The tolerance of 50000 microseconds is a little more than one video frame, which lasts
        // 40000 at 25 fps.
        EXPECT_NEAR(static_cast<double>(last.Duration), static_cast<double>(c.duration), 50000.0);
        EXPECT_NEAR(static_cast<double>(last.Total), static_cast<double>(c.total), 50000.0);
        // Bytes times 8 over milliseconds gives kbit/s: 50000 bytes in 1000000 microseconds are
        // 400000 bits in 1000 ms, so 400.
        EXPECT_NEAR(last.BitRate, static_cast<double>(last.Size) * 8 / (last.Duration / 1000.0), 0.01);
        EXPECT_FLOAT_EQ(last.Quality, -1.0f);  // nothing encoded
        if (c.lastFrame < 0) {
            EXPECT_EQ(last.FPS, -1);
        }

        bool videoSeen = false;
        int withoutVideo = 0;
        // Neighbouring records are compared and equal values pass. The step from -1 to a first
        // real frame count counts as growth, so the late clip passes as well.
        for (size_t i = 1; i < Records.size(); ++i) {
            const TRecord &a = Records[i - 1], &b = Records[i];
            EXPECT_LE(a.FrameNumber, b.FrameNumber) << "report " << i;
            EXPECT_LE(a.Size, b.Size) << "report " << i;
            EXPECT_LE(a.Duration, b.Duration) << "report " << i;
            EXPECT_EQ(a.Total, b.Total);
        }
        for (const TRecord& r : Records) {
            if (r.FrameNumber > 0) videoSeen = true;
            // The audio-only case is left out here, because its frame count stays at -1 to the
            // end.
            if (r.FrameNumber == -1 && c.lastFrame > 0) {
                EXPECT_FALSE(videoSeen) << "a frame count went back to -1";
                EXPECT_EQ(r.FPS, -1);
                // The audio goes on while the video has not started (at 1 s).
                if (c.late) {
                    // Video starts at 1000000 microseconds. The extra 100000 allow for one report
                    // period of 0.1 s.
                    EXPECT_LT(r.Duration, 1100000);
                }
                // Records at position 0 have no audio behind them yet and would not show that the
                // sound moves on alone.
                if (r.Duration > 0) ++withoutVideo;
            }
        }
        if (c.late) {
            EXPECT_GE(withoutVideo, 3) << "reports with audio only before the video starts";
        }
        // With -re the run is watched while it grows.
        if (c.options.find("-re") != std::string::npos) {
            // A 2 s run with a 0.1 s period gives about 20 reports. The bound of 8 leaves room for
            // a slow machine.
            EXPECT_GE(Records.size(), 8u);
            EXPECT_LT(Records.front().Size, last.Size);
            EXPECT_LT(Records[Records.size() / 2].Duration, last.Duration);
            EXPECT_GT(last.FPS, 0) << "runs of more than a second count frames per second";
        } else if (c.lastFrame > 0) {
            EXPECT_EQ(last.FPS, 0) << "no rate in the first second";
        }
    }
}

TEST_F(EngineProgressTest, TotalDurationIsTheLongestOutputLimitElseTheInputLength) {
    // A raw stream of the clip's pictures has no duration.
    const std::string raw = Dir.File("raw.h264");
    // This run only prepares the raw input, so its reports are not collected.
    Run(In("h264.mkv") + "-c copy -f h264 -y " + Quoted(raw), false);
    ASSERT_TRUE(Finished) << Fatal;
    const std::string out = Quoted(Dir.File("total.mkv"));
    const std::string out2 = Quoted(Dir.File("total2.mkv"));
    struct TCase {
        std::string options;
        // -1 stands for an unknown length. Seeking 0.4 s into the 1 s clip leaves 600000, and
        // limits of 0.3 s and 0.7 s on two outputs give the larger one, 700000, not their sum.
        int64_t total;
    } cases[] = {
        {"-i " + Quoted(raw) + " -c copy -y " + out, -1},
        {"-i " + Quoted(raw) + " -c copy -t 0.5 -y " + out, 500000},
        {"-ss 0.4 " + In("av.mp4") + "-c copy -y " + out, 600000},
        {In("av.mp4") + "-c copy -t 0.3 -y " + out + " -c copy -t 0.7 -y " + out2, 700000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        Records.clear();
        Run(c.options);
        ASSERT_TRUE(Finished) << Fatal;
        ASSERT_FALSE(Records.empty());
        // The total has to be right from the first report on, not just in the closing one.
        for (const TRecord& r : Records) EXPECT_EQ(r.Total, c.total);
    }
}

TEST_F(EngineProgressTest, WithCopytsTheDurationCountsFromTheFirstCopiedTimestamp) {
    // Two outputs, the second one behind the first: the reported position is the largest
    // muxed dts of all streams less the first copied timestamp, once.
    TCustomFFmpeg engine;
    // Each report overwrites these three, so after the run they hold the values of the last
    // report.
    int64_t expected = AV_NOPTS_VALUE, reported = AV_NOPTS_VALUE, firstPts = AV_NOPTS_VALUE;
    engine.OnProgress = [&](TObject*, int, int, int, float, float, int64_t, int64_t ADuration, int64_t) {
        int64_t largest = AV_NOPTS_VALUE;
        for (int f = 0; f < engine.Fnb_output_files; ++f)
            for (int i = 0; i < engine.Foutput_files[f]->nb_streams; ++i) {
                // The dts values of different streams are compared directly, which works because
                // they share one unit, the one ADuration is reported in. Streams that have muxed
                // nothing yet are skipped.
                const int64_t dts = OutputStream(engine, f, i)->last_mux_dts;
                if (dts != AV_NOPTS_VALUE && (largest == AV_NOPTS_VALUE || dts > largest)) largest = dts;
            }
        firstPts = engine.Fcopy_ts_first_pts;
        // With a largest dts of 1040000 and a first timestamp of 80000 the position is 960000.
        // Without either value nothing is subtracted.
        expected = largest == AV_NOPTS_VALUE || firstPts == AV_NOPTS_VALUE ? largest : largest - firstPts;
        reported = ADuration;
    };
    ASSERT_EQ(engine.ParseOptions("-copyts -stats_period 0.05 -re " + In("av.mp4") + "-c copy -y " +
                                  Quoted(Dir.File("ts1.mkv")) + " -c copy -t 0.5 -y " + Quoted(Dir.File("ts2.mkv"))),
              0)
        << engine.LastErrMsg();
    engine.StartConvert(false);
    ASSERT_TRUE(engine.Finished()) << engine.FatalMessage();
    ASSERT_NE(firstPts, AV_NOPTS_VALUE) << "a report during the run noted the first timestamp";
    // With a first timestamp of 0 the subtraction would change nothing and the comparison below
    // would prove little.
    EXPECT_GT(firstPts, 0);
    EXPECT_EQ(reported, expected);
    // This holds only if the largest dts went past 0.9 s. The second output is limited to 0.5 s,
    // so the position must follow the first one.
    EXPECT_GT(reported, 900000 - firstPts);
}

TEST_F(EngineProgressTest, ProgressTextHasOneBlockPerReportEndingWithProgressEnd) {
    const std::string out = Dir.File("text.mkv");
    const std::string progress = Dir.File("progress.txt");
    Run("-progress " + Quoted(progress) + " -re " + In("slow.mkv") + "-c copy -stats_period 0.2 -y " + Quoted(out));
    ASSERT_TRUE(Finished) << Fatal;
    const auto blocks = ProgressBlocks(ReadFile(progress));
    // Blocks and records are matched by index below, so their counts have to agree first.
    ASSERT_EQ(blocks.size(), Records.size()) << "one block per report";
    ASSERT_GE(blocks.size(), 3u);
    const std::vector<std::string> keys = {"bitrate",    "total_size", "out_time_us", "out_time_ms", "out_time",
                                           "dup_frames", "drop_frames", "speed",      "progress"};
    // The frame figures come once the video stream has written a packet.
    const std::vector<std::string> videoKeys = {"frame", "fps", "stream_0_0_q"};
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        const bool video = Records[i].FrameNumber > 0;
        for (const std::string& key : keys) EXPECT_EQ(blocks[i].count(key), 1u) << key;
        for (const std::string& key : videoKeys) EXPECT_EQ(blocks[i].count(key), video ? 1u : 0u) << key;
        // Together with the per-key counts above, the exact size rules out extra keys, including
        // the marker for malformed lines.
        EXPECT_EQ(blocks[i].size(), keys.size() + (video ? videoKeys.size() : 0));
        EXPECT_EQ(blocks[i].at("progress"), i + 1 == blocks.size() ? "end" : "continue");
        if (video) {
            EXPECT_EQ(blocks[i].at("frame"), std::to_string(Records[i].FrameNumber));
        }
        EXPECT_EQ(blocks[i].at("total_size"), std::to_string(Records[i].Size));
        EXPECT_EQ(blocks[i].at("out_time_us"), std::to_string(Records[i].Duration));
        // Despite its name, out_time_ms carries microseconds, the same number as out_time_us.
        EXPECT_EQ(blocks[i].at("out_time_ms"), std::to_string(Records[i].Duration));
    }
    const auto& last = blocks.back();
    EXPECT_EQ(last.at("frame"), "50");
    EXPECT_EQ(last.at("total_size"), std::to_string(std::filesystem::file_size(out)));
    EXPECT_EQ(last.at("out_time").substr(0, 9), "00:00:02.") << last.at("out_time");
    // The form is HH:MM:SS plus a point and six decimals: 8 + 1 + 6 = 15 characters.
    EXPECT_EQ(last.at("out_time").size(), 15u) << last.at("out_time");
    EXPECT_EQ(last.at("dup_frames"), "0");
    EXPECT_EQ(last.at("drop_frames"), "0");
    EXPECT_EQ(last.at("stream_0_0_q"), "-1.0");
}

TEST_F(EngineProgressTest, ProgressTextSurvivesAPauseLongerThanTheWriteTimeout) {
    const std::string progress = Dir.File("paused.txt");
    TCustomFFmpeg engine;
    // The conversion is started in the background here, so the count is written by the callback
    // while this thread reads it.
    std::atomic<int> reports{0};
    TEvent ended(true, false);
    engine.OnProgress = [&](TObject*, int, int, int, float, float, int64_t, int64_t, int64_t) { ++reports; };
    engine.OnTerminate = [&](TObject*) { ended.SetEvent(); };
    ASSERT_EQ(engine.ParseOptions("-progress " + Quoted(progress) + " -stats_period 0.05 -re " + In("slow.mkv") +
                                  "-c copy -y " + Quoted(Dir.File("paused.mkv"))),
              0)
        << engine.LastErrMsg();
    // The 800 ms pause below must stay longer than this timeout, or the test no longer covers its
    // case.
    engine.FWriteTimeout = 300;  // milliseconds
    engine.StartConvert(true);
    // Three reports at 0.05 s apart put the pause well inside the 2 s run. Waiting on the end
    // event as well keeps the loop from hanging if the run stops early.
    while (reports < 3 && !ended.WaitFor(5)) {
    }
    engine.Pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    engine.Resume();
    ASSERT_TRUE(ended.WaitFor(20000));
    EXPECT_TRUE(engine.Finished()) << engine.FatalMessage();
    const std::string text = ReadFile(progress);
    const auto blocks = ProgressBlocks(text);
    // One block per report shows that the pause neither lost nor repeated any text.
    EXPECT_EQ(static_cast<int>(blocks.size()), reports.load());
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().at("progress"), "end");
    EXPECT_EQ(blocks.back().at("frame"), "50");
}

TEST_F(EngineProgressTest, StatsPeriodSetsHowOftenTheRunReports) {
    struct TCase {
        const char* period;
        // A period of 10 s outlasts the 2 s run, so only the opening and closing reports remain.
        // For 0.1 s about 20 are due, and the range allows for uneven timing.
        size_t least, most;
    } cases[] = {
        // The first report comes once the header is written, the last after the trailer.
        {"10", 2, 2},
        // About every 0.1 s of a 2 s run.
        {"0.1", 12, 30},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.period);
        Records.clear();
        Run("-re " + In("slow.mkv") + "-c copy -stats_period " + c.period + " -y " + Quoted(Dir.File("p.mkv")));
        ASSERT_TRUE(Finished) << Fatal;
        EXPECT_GE(Records.size(), c.least);
        EXPECT_LE(Records.size(), c.most);
    }
}

TEST_F(EngineProgressTest, TheLogShowsTheLineUnlessNostatsOrOnProgressTakeIt) {
    struct TCase {
        const char* flags;
        bool record;
        size_t least, most;  // progress lines logged
    } cases[] = {
        {"", false, 8, 30},
        {"-stats", false, 8, 30},
        {"-nostats", false, 1, 1},
        // A caller that takes the records sees only the last line in the log.
        {"", true, 1, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.flags) + (c.record ? " with OnProgress" : ""));
        // Lines logged earlier are taken out first, so the counts below cover this run alone.
        Logged();
        Run(std::string(c.flags) + " -stats_period 0.1 -re " + In("slow.mkv") + "-c copy -y " +
                Quoted(Dir.File("log.mkv")),
            c.record);
        ASSERT_TRUE(Finished) << Fatal;
        const std::vector<std::string> lines = ProgressLines();
        EXPECT_GE(lines.size(), c.least);
        EXPECT_LE(lines.size(), c.most);
        ASSERT_FALSE(lines.empty());
        // Only the last line carries the mark of the end.
        for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].find(" Lsize="), std::string::npos);
        // The frame number is padded to five characters, hence three spaces before 50.
        EXPECT_NE(lines.back().find("] frame=   50 fps="), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find(" q=-1.0 Lsize="), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find(" time=00:00:02.0"), std::string::npos) << lines.back();
    }
}

TEST_F(EngineProgressTest, ClosingStatisticsSumTheMuxedBytes) {
    struct TCase {
        std::string options;
        bool empty;
        // These are fragments to be found anywhere in the log. Byte counts that depend on the
        // muxer are left out, and the order of the fragments is not checked.
        std::vector<std::string> expected;
    } cases[] = {
        {In("av.mp4") + "-c copy", false, {"video:", " audio:", " subtitle:0kB other streams:0kB global headers:",
                                           "muxing overhead: "}},
        {"-v verbose " + In("av.mp4") + "-c copy", false,
         {"Output file #0 (", "  Output stream #0:0 (video): 25 packets muxed (",
          "  Input stream #0:0 (video): 25 packets read (", "  Total: ", "0 frames successfully decoded, 0 decoding errors"}},
        // Nothing to write: the statistics still come.
        {In("av.mp4") + "-map 0:v -c copy -frames:v 0", true,
         {"video:0kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown",
          "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        Logged();
        Run(c.options + " -y " + Quoted(Dir.File("stats.mkv")), false);
        // A run that writes no packets still has to count as finished.
        EXPECT_TRUE(Finished) << Fatal;
        std::string all;
        for (const std::string& line : Logged()) all += line + "\n";
        for (const std::string& part : c.expected) EXPECT_NE(all.find(part), std::string::npos) << part << "\n" << all;
        if (!c.empty) {
            EXPECT_EQ(all.find("Output file is empty"), std::string::npos);
            // The overhead is a percentage of the muxed stream bytes.
            const size_t at = all.find("muxing overhead: ");
            ASSERT_NE(at, std::string::npos);
            // The search starts at the overhead text, so a percent sign earlier in the log does
            // not count. The empty case expects "unknown" instead.
            EXPECT_NE(all.find('%', at), std::string::npos);
        }
    }
}

TEST_F(EngineProgressTest, DuplicatesAndDropsShowInTheLineAndTheText) {
    // The counters belong to encoding; a count present at a report shows in the line (logged
    // once for a caller of OnProgress) and in the text.
    const std::string progress = Dir.File("dup.txt");
    // Run() is not used because the counters have to be set between ParseOptions() and
    // StartConvert().
    TCustomFFmpeg engine;
    int reports = 0;
    engine.OnProgress = [&](TObject*, int, int, int, float, float, int64_t, int64_t, int64_t) { ++reports; };
    ASSERT_EQ(engine.ParseOptions("-progress " + Quoted(progress) + " " + In("av.mp4") + "-c copy -y " +
                                  Quoted(Dir.File("dup.mkv"))),
              0)
        << engine.LastErrMsg();
    // Copying neither duplicates nor drops frames, so these values should reach the closing report
    // unchanged.
    engine.Fnb_frames_dup = 3;
    engine.Fnb_frames_drop = 2;
    engine.FShowDupOrDrop = true;
    Logged();
    engine.StartConvert(false);
    ASSERT_TRUE(engine.Finished()) << engine.FatalMessage();
    EXPECT_GE(reports, 1);
    int dupLines = 0;
    for (const std::string& line : Logged())
        if (line.find(" dup=3 drop=2") != std::string::npos) ++dupLines;
    // The line logged for the duplicate, and the last line.
    EXPECT_EQ(dupLines, 2);
    const auto blocks = ProgressBlocks(ReadFile(progress));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().at("dup_frames"), "3");
    EXPECT_EQ(blocks.back().at("drop_frames"), "2");
}

} // namespace
