// The engine's option table, its per-file record and the option handlers.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/CustomFFmpeg.h"
#include "options/CmdUtils.h"
#include "engine/FileOptions.h"
#include "engine/ParseFlow.h"
#include "runtime/LibEntries.h"
#include "threads/ThreadLayer.h"
#include "support/EngineTestSupport.h"
#include "support/MediaGenerator.h"
#include "support/TempDir.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// The search is for a part of a line and respects case. An empty list gives false.
bool AnyContains(const std::vector<std::string>& ALines, const std::string& AText) {
    for (const auto& l : ALines)
        if (l.find(AText) != std::string::npos) return true;
    return false;
}

// The per-stream list as (specifier, value) text pairs.
using TPairs = std::vector<std::pair<std::string, std::string>>;

// The list's elements as (specifier, value as text) pairs.
template <typename TValue>
TPairs ListPairs(const TSpecifiedValues& AList, TValue (*AText)(const TSpecifiedUnion&)) {
    // Order and repeated specifiers are kept, since both matter to the tests. The texts are
    // copied, so the pairs stay valid after the record is gone. The callers name TValue
    // themselves, because a lambda is not converted to a function pointer while the type is being
    // deduced.
    TPairs r;
    for (int i = 0; i < AList.nb_opt; ++i) r.emplace_back(AList.opt[i].specifier, AText(AList.opt[i].u));
    return r;
}

// The element is a union without a mark for the member in use, so the caller must pick the helper
// that fits the option's type. For this one the text must not be null.
TPairs StringList(const TSpecifiedValues& AList) {
    return ListPairs<std::string>(AList, [](const TSpecifiedUnion& u) { return std::string(u.str); });
}
TPairs IntList(const TSpecifiedValues& AList) {
    return ListPairs<std::string>(AList, [](const TSpecifiedUnion& u) { return std::to_string(u.i); });
}
TPairs Int64List(const TSpecifiedValues& AList) {
    return ListPairs<std::string>(AList, [](const TSpecifiedUnion& u) { return std::to_string(u.i64); });
}
// std::to_string writes six decimals, so a quality of 3 is compared as "3.000000".
TPairs DoubleList(const TSpecifiedValues& AList) {
    return ListPairs<std::string>(AList, [](const TSpecifiedUnion& u) { return std::to_string(u.dbl); });
}

class EngineOptionsTest : public TEngineTest {
protected:
    // Applies one option to a fresh record of AEngine (with an empty group); returns the
    // failure text (the exception's, else the first line of LastOptionError), or
    // "accepted".
    static std::string Failure(TCustomFFmpeg& AEngine, const char* AOpt, const char* AArg) {
        // The record holds a pointer to this group. Declared first, the group is destroyed last
        // and outlives the record.
        TParsedGroup group;
        TFileOptionsScope rec(AEngine);
        rec->group = &group;
        // This text does not belong to the engine, so one left by an earlier call would be
        // returned here if it were not cleared.
        LastOptionError.clear();
        try {
            // A refusal arrives in one of two ways, as an exception or as a negative result with
            // its text in LastOptionError. Callers see a single string for both.
            if (ParseOneOption(&rec.Rec(), AOpt, AArg, AEngine.OptionTable()) >= 0)
                return "accepted";
        } catch (const FFmpegException& e) {
            return e.what();
        }
        // The general line after the handler's own text is cut off. If the text starts with
        // "Failed to set value" there is no line break before it, find gives npos, and substr
        // keeps the whole text; the cpucount cases depend on this.
        return LastOptionError.substr(0, LastOptionError.find("\r\nFailed to set value"));
    }
};

} // namespace

TEST_F(EngineOptionsTest, FreshEngineAndTable) {
    TCustomFFmpeg engine;
    EXPECT_EQ(engine.FInputDuration, -1);
    EXPECT_EQ(engine.OutputDuration(), -1);
    EXPECT_EQ(engine.Fnb_input_files, 0);
    EXPECT_EQ(engine.Fnb_output_files, 0);
    EXPECT_EQ(engine.Fstats_period, 500000);
    EXPECT_EQ(engine.Fvideo_sync_method, VSYNC_AUTO);
    EXPECT_EQ(engine.FLastRead.load(), INT64_MAX);
    // The callback gets the address of its engine, so two engines cannot answer for each other.
    EXPECT_EQ(engine.FReadCallback.opaque, &engine);
    EXPECT_EQ(engine.GetVideoHookBitsPixel(), 32);

    const TOptionDef* table = engine.OptionTable();
    int count = 0;
    // The table ends with an entry whose name is null, which is not counted.
    for (const TOptionDef* po = table; po->name; ++po, ++count) {
        // A per-file option has to say whether it suits inputs, outputs or both.
        if (po->flags & OF_PERFILE) {
            EXPECT_TRUE(po->flags & (OF_INPUT | OF_OUTPUT)) << po->name;
        }
        // For these options u holds an offset into TFileOptions and not an address. One beyond its
        // size would make the parser write outside the record.
        if (po->flags & (OF_OFFSET | OF_SPEC)) {
            EXPECT_LT(po->u.off, sizeof(TFileOptions)) << po->name;
        }
    }
    EXPECT_EQ(count, EngineOptionCount);
    // Three fixed positions catch an entry that was moved, which the count alone would miss.
    EXPECT_STREQ(table[0].name, "h");
    EXPECT_STREQ(table[29].name, "f");
    EXPECT_STREQ(table[184].name, "VideoHookBitsPixel");
}

TEST_F(EngineOptionsTest, FreshFileOptionsHaveTheirDefaults) {
    TCustomFFmpeg engine;
    TFileOptionsScope rec(engine);
    EXPECT_EQ(rec->header.Owner, &engine);
    // The defaults are values that no ordinary request gives, so later code can tell an option
    // that was left out from one set to 0.
    EXPECT_EQ(rec->start_time, AV_NOPTS_VALUE);
    EXPECT_EQ(rec->start_time_eof, AV_NOPTS_VALUE);
    EXPECT_EQ(rec->recording_time, INT64_MAX);
    EXPECT_EQ(rec->time_stop, INT64_MAX);
    EXPECT_EQ(rec->limit_size, INT64_MAX);
    EXPECT_EQ(rec->map_chapters, INT32_MAX);
    EXPECT_EQ(rec->thread_queue_size, -1);
    EXPECT_EQ(rec->input_sync_ref, -1);
    EXPECT_EQ(rec->accurate_seek, 1);
    EXPECT_EQ(rec->find_stream_info, 1);
    // The fields are floats and 0.7 has no exact binary form, so the comparison allows for
    // rounding.
    EXPECT_FLOAT_EQ(rec->muxdelay, 0.7f);
    EXPECT_FLOAT_EQ(rec->shortest_buf_duration, 10.0f);
    EXPECT_EQ(rec->codec_names.nb_opt, 0);
}

TEST_F(EngineOptionsTest, TwoEnginesKeepTheirOwnValues) {
    TCustomFFmpeg first, second;
    // The results are not looked at: neither command line names an output. What counts is what the
    // global options left in each engine.
    first.ParseOptions("-hide_banner -y -stats_period 2 -vsync cfr -filter_complex nullsink");
    second.ParseOptions("-hide_banner -n -copyts -frame_drop_threshold 1.5 -VideoHookBitsPixel 24");

    EXPECT_EQ(first.Ffile_overwrite, 1);
    EXPECT_EQ(first.Fno_file_overwrite, 0);
    // The period is given in seconds and stored in microseconds, so 2 becomes 2000000. The second
    // engine keeps the default of half a second.
    EXPECT_EQ(first.Fstats_period, 2000000);
    EXPECT_EQ(first.Fvideo_sync_method, VSYNC_CFR);
    EXPECT_EQ(first.Fnb_filtergraphs, 1);
    EXPECT_EQ(first.Fcopy_ts, 0);
    EXPECT_EQ(first.GetVideoHookBitsPixel(), 32);

    EXPECT_EQ(second.Ffile_overwrite, 0);
    EXPECT_EQ(second.Fno_file_overwrite, 1);
    EXPECT_EQ(second.Fstats_period, 500000);
    EXPECT_EQ(second.Fvideo_sync_method, VSYNC_AUTO);
    EXPECT_EQ(second.Fnb_filtergraphs, 0);
    EXPECT_EQ(second.Fcopy_ts, 1);
    EXPECT_FLOAT_EQ(second.Fframe_drop_threshold, 1.5f);
    EXPECT_EQ(second.GetVideoHookBitsPixel(), 24);

    // The table stores the addresses of the fields it fills, so each engine needs its own. With a
    // shared table -y would reach just one of them.
    EXPECT_EQ(FindOptionDef(first.OptionTable(), "y")->u.dst_ptr, &first.Ffile_overwrite);
    EXPECT_EQ(FindOptionDef(second.OptionTable(), "y")->u.dst_ptr, &second.Ffile_overwrite);
}

TEST_F(EngineOptionsTest, JoinerOptionStringFillsItsGroups) {
    TCustomFFmpeg engine;
    TAppliedOptions opts(engine,
                         "-f ffjoin -i 1234 -c:a aac -b:a 128k -ar 44100 -c:v mpeg4 -s 320x240 "
                         "-b:v 320k -y \"out put.mp4\"");
    // The steps build on each other: the line is split, the global options are applied, then those
    // of the input, then those of the output. A failed step makes the later checks pointless,
    // hence ASSERT.
    ASSERT_EQ(opts.SplitResult(), 0);
    ASSERT_EQ(opts.GlobalResult(), 0);
    EXPECT_EQ(engine.Ffile_overwrite, 1);

    ASSERT_EQ(opts.ApplyInput(), 0);
    EXPECT_STREQ(opts.Rec().forced_format, "ffjoin");
    EXPECT_STREQ(opts.Group().arg, "1234");

    ASSERT_EQ(opts.ApplyOutput(), 0);
    // Rec() stands for the file applied last, so it is read again after ApplyOutput.
    TFileOptions& rec = opts.Rec();
    EXPECT_STREQ(opts.Group().arg, "out put.mp4");
    // The entries keep the order of the command line. An option without a specifier, such as -ar,
    // is stored with an empty one.
    EXPECT_EQ(StringList(rec.codec_names), (TPairs{{"a", "aac"}, {"v", "mpeg4"}}));
    EXPECT_EQ(IntList(rec.audio_sample_rate), (TPairs{{"", "44100"}}));
    EXPECT_EQ(StringList(rec.frame_sizes), (TPairs{{"", "320x240"}}));
    // Bitrates have no list in the record. They go to the codec options, and the specifier stays
    // in the key.
    EXPECT_EQ(DictValue(opts.Group().codec_opts, "b:a"), "128k");
    EXPECT_EQ(DictValue(opts.Group().codec_opts, "b:v"), "320k");
    // The input's -f must not carry over: the output starts from a clean record.
    EXPECT_EQ(rec.forced_format, nullptr);
}

TEST_F(EngineOptionsTest, ShortcutOptionsApplyTheirTableOption) {
    TCustomFFmpeg engine;
    TAppliedOptions opts(engine,
                         "-vcodec mpeg4 -acodec aac -scodec mov_text -dcodec copy -vframes 5 "
                         "-aframes 7 -dframes 9 -vf scale=32:24 -af volume=2 -aq 3 -qscale 4 "
                         "-qscale:a 2 -vtag xvid -atag mp4a -stag tx3g -absf aac_adtstoasc "
                         "-vbsf h264_mp4toannexb out.mp4");
    ASSERT_EQ(opts.GlobalResult(), 0);
    ASSERT_EQ(opts.ApplyOutput(), 0);
    TFileOptions& rec = opts.Rec();
    // Each short name adds to the list of its full option, with the stream type as specifier:
    // -vcodec mpeg4 is stored just like -codec:v mpeg4.
    EXPECT_EQ(StringList(rec.codec_names),
              (TPairs{{"v", "mpeg4"}, {"a", "aac"}, {"s", "mov_text"}, {"d", "copy"}}));
    EXPECT_EQ(Int64List(rec.max_frames), (TPairs{{"v", "5"}, {"a", "7"}, {"d", "9"}}));
    EXPECT_EQ(StringList(rec.filters), (TPairs{{"v", "scale=32:24"}, {"a", "volume=2"}}));
    // Three spellings end in one list: -aq 3 becomes a, a bare -qscale 4 becomes v, and -qscale:a
    // 2 keeps its specifier. The second entry for a is added and does not replace the first.
    EXPECT_EQ(DoubleList(rec.qscale), (TPairs{{"a", "3.000000"}, {"v", "4.000000"}, {"a", "2.000000"}}));
    EXPECT_EQ(StringList(rec.codec_tags), (TPairs{{"v", "xvid"}, {"a", "mp4a"}, {"s", "tx3g"}}));
    EXPECT_EQ(StringList(rec.bitstream_filters),
              (TPairs{{"a", "aac_adtstoasc"}, {"v", "h264_mp4toannexb"}}));
    EXPECT_TRUE(AnyContains(Logged(), "Please use -q:a or -q:v, -qscale is ambiguous"));
}

// Thread counts far beyond the usable cores would each cost a stack and buffers (tens of
// thousands exhaust memory): they are bounded, with a warning naming the option.
TEST_F(EngineOptionsTest, AbsurdThreadCountsAreBoundedWithAWarning) {
    const std::string bound = std::to_string(MaxThreadCount());
    struct TCase {
        const char* Options;
        const char* Key;       // the codec option written
        std::string Expected;  // its value
        bool Warned;
    } cases[] = {
        {"-threads 100000 out.mp4", "threads", bound, true},
        {"-threads:v 99999999999999999999999 out.mp4", "threads:v", bound, true},
        {"-threads 2 out.mp4", "threads", "2", false},
        {"-threads auto out.mp4", "threads", "auto", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options);
        Logged();  // what earlier cases logged
        TCustomFFmpeg engine;
        TAppliedOptions opts(engine, c.Options);
        ASSERT_EQ(opts.ApplyOutput(), 0);
        EXPECT_EQ(DictValue(opts.Group().codec_opts, c.Key), c.Expected);
        EXPECT_EQ(AnyContains(Logged(), "is more threads than this system can use"), c.Warned);
    }
    for (const char* option : {"-filter_threads", "-filter_complex_threads"}) {
        SCOPED_TRACE(option);
        Logged();  // what earlier cases logged
        TCustomFFmpeg engine;
        TAppliedOptions opts(engine, std::string(option) + " 100000 out.mp4");
        ASSERT_EQ(opts.GlobalResult(), 0);
        if (std::string(option) == "-filter_threads")
            EXPECT_STREQ(engine.Ffilter_nbthreads, bound.c_str());
        else
            EXPECT_EQ(engine.Ffilter_complex_nbthreads, MaxThreadCount());
        EXPECT_TRUE(AnyContains(Logged(), std::string(option) + " 100000 is more threads"));
    }
}

TEST_F(EngineOptionsTest, CodecOptionHandlersWriteTheGroup) {
    TCustomFFmpeg engine;
    TAppliedOptions opts(engine,
                         "-b 500k -ab 64k -b:v:0 300k -profile main -profile:a aac_low "
                         "-timecode 01:00:00:00 -streamid 2:33 -attach font.ttf "
                         "-timestamp 2020-01-02T03:04:05 out.mp4");
    ASSERT_EQ(opts.ApplyOutput(), 0);
    TFileOptions& rec = opts.Rec();
    const AVDictionary* codec = opts.Group().codec_opts;
    // A bare -b is taken as video and -ab as audio, while -b:v:0 is stored as written. The three
    // have different keys, so none overwrites another.
    EXPECT_EQ(DictValue(codec, "b:v"), "500k");
    EXPECT_EQ(DictValue(codec, "b:a"), "64k");
    EXPECT_EQ(DictValue(codec, "b:v:0"), "300k");
    EXPECT_EQ(DictValue(codec, "profile:v"), "main");
    EXPECT_EQ(DictValue(codec, "profile:a"), "aac_low");
    // One -timecode is written twice, as a codec option here and as global metadata below.
    EXPECT_EQ(DictValue(codec, "gop_timecode"), "01:00:00:00");
    ASSERT_EQ(rec.metadata.nb_opt, 2);
    EXPECT_EQ(StringList(rec.metadata)[0], (std::pair<std::string, std::string>{"g", "timecode=01:00:00:00"}));
    // rfind with position 0 tests whether the text starts this way; what follows UTC is left open.
    EXPECT_EQ(std::string(rec.metadata.opt[1].u.str).rfind("creation_time=2020-01-02 03:04:05 UTC", 0), 0u)
        << rec.metadata.opt[1].u.str;
    // The array is indexed by output stream, so 2:33 makes it grow to three entries and the first
    // one reads 0.
    ASSERT_EQ(rec.nb_stream_ids, 3);
    EXPECT_EQ(rec.stream_ids[0], 0);
    EXPECT_EQ(rec.stream_ids[2], 33);
    ASSERT_EQ(rec.nb_attach_files, 1);
    EXPECT_STREQ(rec.attach_files[0], "font.ttf");
    // Taken once and kept, because reading the log empties it and three checks need the same
    // lines.
    const auto lines = Logged();
    EXPECT_TRUE(AnyContains(lines, "Please use -b:a or -b:v, -b is ambiguous"));
    EXPECT_TRUE(AnyContains(lines, "Please use -profile:a or -profile:v, -profile is ambiguous"));
    EXPECT_TRUE(AnyContains(lines, "timestamp is deprecated, set the 'creation_time' metadata tag instead."));
}

TEST_F(EngineOptionsTest, HandlersRefuseBadValuesWithTheirTexts) {
    TempDir dir;
    // The folder is never created, so opening the file fails for want of a path and not for lack
    // of rights.
    const std::string missing = dir.File("missing/progress.txt");
    struct TCase {
        const char* opt;
        std::string arg;
        std::string expected;
    };
    // The whole text is compared, line breaks included. Several cases sit right at a limit: stream
    // index 1024 is one above the highest allowed, and a stats_period of 0 is refused just like
    // -1.
    const TCase cases[] = {
        {"stats_period", "0", "stats_period 0 must be positive."},
        {"stats_period", "-1", "stats_period -1 must be positive."},
        {"stats_period", "soon", "Invalid duration specification for stats_period: soon"},
        {"streamid", "5", "Invalid value '5' for option 'streamid', required syntax is 'index:value'"},
        {"streamid", "1024:1", "The value for streamid was 1024 which is not within 0.00 - 1023.00"},
        {"streamid", "1:-5", "The value for streamid was -5 which is not within 0.00 - 2147483647.00"},
        {"streamid", "x:1", "Expected number for streamid but found: x"},
        {"timestamp", "yesterday-ish", "Invalid date specification for timestamp: yesterday-ish"},
        {"target", "dvd",
         "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\nPlease prefix target with "
         "'pal-', 'ntsc-' or 'film-',\r\nor set a framerate with '-r xxx'."},
        {"target", "pal-laserdisc", "Unknown target: laserdisc"},
        {"loglevel", "loud",
         "Invalid loglevel \"loud\". Possible levels are numbers or:\r\n\"quiet\"\r\n\"panic\"\r\n"
         "\"fatal\"\r\n\"error\"\r\n\"warning\"\r\n\"info\"\r\n\"verbose\"\r\n\"debug\"\r\n\"trace\"\r\n"},
        {"max_alloc", "12x", "Invalid max_alloc \"12x\"."},
        {"cpuflags", "warp9", "Failed to parse cpu caps with argument warp9."},
        {"VideoHookBitsPixel", "12", "Invalid BitsPixel 12"},
        {"VideoHookBitsPixel", "thirty", "'thirty' is not a valid integer value"},
        {"filter_hw_device", "gpu0", "Invalid filter device gpu0."},
        {"map", "3", "Invalid input file index: 3."},
        {"map", "[", "Invalid output link label: [."},
        {"map_channel", "1.2", "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]"},
        {"map_channel", "5.0.0", "mapchan: invalid input file index: 5"},
        {"fpre", dir.File("none.ffpreset"), "File for preset '" + dir.File("none.ffpreset") + "' not found"},
        {"vpre", "libx264-lossless_fast", "Please use -preset <speed> -qp 0"},
        {"progress", missing, "Failed to open progress URL '" + missing + "': No such file or directory"},
        {"filter_complex_script", dir.File("none.txt"),
         "Failed to set value '" + dir.File("none.txt") + "' for option 'filter_complex_script': Invalid argument"},
        {"abort_on", "never_ever", "Failed to set value 'never_ever' for option 'abort_on': Invalid argument"},
        {"init_hw_device", "list", "Failed to set value 'list' for option 'init_hw_device': Error number -1 occurred"},
        {"cpucount", "lots", "Failed to set value 'lots' for option 'cpucount': Invalid argument"},
        {"cpucount", "-5", "Failed to set value '-5' for option 'cpucount': Numerical result out of range"},
        {"ar", "44.5", "Expected int for ar but found 44.5"},
        {"fs", "1e30", // INT64_MAX as a double prints one higher.
         "The value for fs was 1e30 which is not within -9223372036854775808.00 - 9223372036854775808.00"},
    };
    // One engine serves all cases, which also shows that a refused value does not spoil the next
    // option. The file record is new each time, as Failure builds it.
    TCustomFFmpeg engine;
    for (const TCase& c : cases)
        EXPECT_EQ(Failure(engine, c.opt, c.arg.c_str()), c.expected) << "-" << c.opt << " " << c.arg;
}

TEST_F(EngineOptionsTest, ValidValuesReachTheEngine) {
    TCustomFFmpeg engine;
    TempDir dir;
    const std::string graph = dir.WriteFile("graph.txt", "anullsrc,anullsink");
    // The names joined by + are combined into one set of bits.
    EXPECT_EQ(Failure(engine, "abort_on", "empty_output+empty_output_stream"), "accepted");
    EXPECT_EQ(engine.Fabort_on_flags, ABORT_ON_FLAG_EMPTY_OUTPUT | ABORT_ON_FLAG_EMPTY_OUTPUT_STREAM);
    // Hexadecimal is read too: 0x10 is 16, an accepted depth, while the 12 of the refusals above
    // is a number but no valid depth.
    EXPECT_EQ(Failure(engine, "VideoHookBitsPixel", "0x10"), "accepted");
    EXPECT_EQ(engine.GetVideoHookBitsPixel(), 16);
    // The script option takes the graph from the file's content and -lavfi takes it from the
    // argument. Both add to one list, so the second graph gets index 1.
    EXPECT_EQ(Failure(engine, "filter_complex_script", graph.c_str()), "accepted");
    EXPECT_EQ(Failure(engine, "lavfi", "nullsrc,nullsink"), "accepted");
    ASSERT_EQ(engine.Fnb_filtergraphs, 2);
    EXPECT_STREQ(engine.Ffiltergraphs[0]->graph_desc.get(), "anullsrc,anullsink");
    EXPECT_EQ(engine.Ffiltergraphs[1]->index, 1);
    EXPECT_EQ(Failure(engine, "vstats_file", "a.log"), "accepted");
    // A repeated option replaces the earlier value.
    EXPECT_EQ(Failure(engine, "vstats_file", "b.log"), "accepted");
    EXPECT_STREQ(engine.Fvstats_filename, "b.log");
    // This option takes no argument, hence the null. It makes up a name of its own, which replaces
    // b.log.
    EXPECT_EQ(Failure(engine, "vstats", nullptr), "accepted");
    EXPECT_EQ(std::string(engine.Fvstats_filename).rfind("vstats_", 0), 0u);
    EXPECT_EQ(Failure(engine, "progress", dir.File("progress.txt").c_str()), "accepted");
    EXPECT_NE(engine.Fprogress_avio, nullptr);
    EXPECT_EQ(Failure(engine, "sdp_file", "x.sdp"), "accepted");
    EXPECT_STREQ(engine.Fsdp_filename, "x.sdp");
    EXPECT_EQ(Failure(engine, "cpucount", "3"), "accepted");
    EXPECT_EQ(av::util.av_cpu_count(), 3);
    // The count is forced for the whole process and not for this engine. A value of 0 brings back
    // detection, so that later tests do not run with three.
    av::util.av_cpu_force_count(0);
    // This limit is process-wide as well. The value is the library's own default, so nothing has
    // to be restored.
    EXPECT_EQ(Failure(engine, "max_alloc", "2147483647"), "accepted");
    EXPECT_EQ(Failure(engine, "filter_threads", "3"), "accepted");
    EXPECT_STREQ(engine.Ffilter_nbthreads, "3");
}

TEST_F(EngineOptionsTest, VideoSyncTexts) {
    // The setting before the call matters. Names and numbers are taken while the method is still
    // AUTO, without regard to case. Once it is CFR, 2 changes nothing and an unknown word is not
    // even reported, whereas passthrough still takes effect.
    struct TCase {
        const char* arg;
        int before;
        int after;
        bool refused;
    };
    const TCase cases[] = {
        {"cfr", VSYNC_AUTO, VSYNC_CFR, false},   {"VFR", VSYNC_AUTO, VSYNC_VFR, false},
        {"passthrough", VSYNC_CFR, VSYNC_PASSTHROUGH, false},
        {"drop", VSYNC_AUTO, VSYNC_DROP, false}, {"2", VSYNC_AUTO, VSYNC_VFR, false},
        {"4", VSYNC_AUTO, VSYNC_DROP, false},    {"-1", VSYNC_AUTO, VSYNC_AUTO, false},
        {"3", VSYNC_AUTO, VSYNC_AUTO, true},     {"often", VSYNC_AUTO, VSYNC_AUTO, true},
        {"often", VSYNC_CFR, VSYNC_CFR, false},  {"2", VSYNC_CFR, VSYNC_CFR, false},
    };
    for (const TCase& c : cases) {
        TCustomFFmpeg engine;
        // Set directly, since a second -vsync would add its own lines to the log.
        engine.Fvideo_sync_method = static_cast<TVideoSyncMethod>(c.before);
        // The handler never fails the parse, even for a refused value.
        EXPECT_EQ(Failure(engine, "vsync", c.arg), "accepted") << c.arg;
        EXPECT_EQ(engine.Fvideo_sync_method, c.after) << c.arg;
        const auto lines = Logged();
        EXPECT_TRUE(AnyContains(lines, "-vsync is deprecated. Use -fps_mode"));
        // The presence of the line must match exactly, so a complaint about a good value fails as
        // well. This needs a log emptied per case: "often" is reported in one case and must not be
        // in the next.
        EXPECT_EQ(AnyContains(lines, std::string("The value for 'vsync' was '") + c.arg + "' which is invalid"),
                  c.refused)
            << c.arg;
    }
}

// ---- the overwrite check and codec look-up ----------------------------------------------

class OverwriteTest : public EngineOptionsTest {
protected:
    // The base class prepares the engine tests and has to run first. A real WAV file is made
    // because the test opens it as an input; for the existing output a single byte will do, as its
    // content is not read.
    void SetUp() override {
        EngineOptionsTest::SetUp();
        Input = Dir.File("in put.wav");
        TMediaSpec spec;
        spec.Container = "wav";
        spec.Video = false;
        MakeMedia(Input, spec);
        Existing = Dir.WriteFile("existing.mp4", "x");
    }
    TempDir Dir;
    std::string Input, Existing;
};

TEST_F(OverwriteTest, YesNoExistingAndSameAsInput) {
    // The result is 1 to go on and 0 to leave the output alone, with the reason in the message. An
    // existing file raises when neither flag is set, but gives 0 with the same text under -n.
    struct TCase {
        int yes, no;
        std::string name;
        int expected;  // -1: raises
        std::string message;
    };
    const std::string fresh = Dir.File("fresh.mp4");
    // The extra ./ makes the text differ from the input's name while the file is the same, so
    // comparing names would not be enough.
    const std::string sameByPath = Dir.Folder() + "./in put.wav";
    // Other names of the same file: the output is refused by device and inode.
    const std::string hardLink = Dir.File("hard link.wav");
    const std::string symLink = Dir.File("sym link.wav");
    std::filesystem::create_hard_link(Input, hardLink);
    std::filesystem::create_symlink(Input, symLink);
    // Even -y does not allow writing over an input. The check itself creates nothing: fresh is
    // used several times and must still be absent. A name with an unknown protocol counts as not
    // existing.
    const TCase cases[] = {
        {1, 1, fresh, -1, "Error, both -y and -n supplied."},
        {0, 0, Existing, -1, "File '" + Existing + "' already exists."},
        {0, 1, Existing, 0, "File '" + Existing + "' already exists."},
        {1, 0, Existing, 1, ""},
        {0, 0, fresh, 1, ""},
        {0, 1, fresh, 1, ""},
        {1, 0, Input, 0, "Output " + Input + " same as Input #0"},
        {1, 0, sameByPath, 0, "Output " + sameByPath + " same as Input #0"},
        {1, 0, "file:" + Input, 0, "Output file:" + Input + " same as Input #0"},
        {1, 0, hardLink, 0, "Output " + hardLink + " same as Input #0"},
        {1, 0, symLink, 0, "Output " + symLink + " same as Input #0"},
        {0, 0, "nosuchproto://host/x", 1, ""},
    };
    for (const TCase& c : cases) {
        TCustomFFmpeg engine;
        // The check compares the output with the inputs that are open, so the engine needs one.
        AddOpenedInput(engine, Input);
        engine.Ffile_overwrite = c.yes;
        engine.Fno_file_overwrite = c.no;
        // This value remains when the call raises, which is how the table writes an exception.
        int result = -1;
        try {
            result = CheckOutputOverwrite(engine, c.name.c_str());
        } catch (const FFmpegException& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(result, c.expected) << c.yes << c.no << " " << c.name;
        // The reason is kept in the engine whether the call raised or returned 0, and is empty
        // when the output may be written.
        EXPECT_EQ(engine.LastErrMsg(), c.message) << c.name;
    }
}

TEST_F(EngineOptionsTest, CodecsAreFoundByNameAndType) {
    TCustomFFmpeg engine;
    // The last argument chooses between encoders and decoders. The result can be used at once,
    // because a failed look-up raises instead of returning null.
    EXPECT_STREQ(FindCodecByName(engine, nullptr, "mpeg4", AVMEDIA_TYPE_VIDEO, true)->name, "mpeg4");
    EXPECT_STREQ(FindCodecByName(engine, nullptr, "aac", AVMEDIA_TYPE_AUDIO, false)->name, "aac");
    // A codec name that is no encoder's name: the codec's default encoder.
    const AVCodec* pcm = FindCodecByName(engine, nullptr, "pcm_s16le", AVMEDIA_TYPE_AUDIO, true);
    EXPECT_EQ(pcm->id, AV_CODEC_ID_PCM_S16LE);

    struct TCase {
        const char* name;
        AVMediaType type;
        bool encoder;
        const char* message;
    };
    // Two refusals are told apart: a name that is unknown, and a known codec of another media
    // type. The flag decides which word, encoder or decoder, the text uses.
    const TCase bad[] = {
        {"nosuchcodec", AVMEDIA_TYPE_VIDEO, true, "Unknown encoder 'nosuchcodec'"},
        {"nosuchcodec", AVMEDIA_TYPE_VIDEO, false, "Unknown decoder 'nosuchcodec'"},
        {"aac", AVMEDIA_TYPE_VIDEO, true, "Invalid encoder type 'aac'"},
        {"mpeg4", AVMEDIA_TYPE_AUDIO, false, "Invalid decoder type 'mpeg4'"},
    };
    for (const TCase& c : bad) {
        try {
            FindCodecByName(engine, nullptr, c.name, c.type, c.encoder);
            // Without this line a call that raises nothing would pass unnoticed.
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const FFmpegException& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(engine.LastErrMsg(), c.message);
        }
    }
    // This lifts the check of the media type: the call below is the one refused in the table
    // above. It stays last because the flag remains set in the shared engine.
    engine.Frecast_media = 1;
    EXPECT_STREQ(FindCodecByName(engine, nullptr, "aac", AVMEDIA_TYPE_VIDEO, true)->name, "aac");
}
