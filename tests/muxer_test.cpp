// Writing output files: packets held until every stream is initialised, the limit of held
// packets, the muxing thread with its size limit, timestamp repairs, trailers, outputs
// that get nothing, and output files that are created only when a run starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "components/FFDecode.h"
#include "engine/EngineRun.h"
#include "engine/FFmpegMux.h"
#include "options/ErrorText.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"
#include "support/EngineTaskSupport.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// Packets per stream of a file read back with the library; empty when it cannot be read.
std::map<int, int> PacketCounts(const std::string& APath, const char* AFormat = nullptr) {
    std::map<int, int> counts;
    AVFormatContext* ic = nullptr;
    const AVInputFormat* format = AFormat ? av::format.av_find_input_format(AFormat) : nullptr;
    // On failure avformat_open_input frees the context and leaves the pointer null, so there is
    // nothing to close on this early return.
    if (av::format.avformat_open_input(&ic, APath.c_str(), format, nullptr) < 0) return counts;
    // From here the owner closes the input on every way out, which is why it is set up only after
    // a successful open.
    TInputFormatPtr owner(ic);
    // The result is not checked: the counts below need just the packets and their stream indexes.
    av::format.avformat_find_stream_info(ic, nullptr);
    TPacketPtr pkt(av::codec.av_packet_alloc());
    while (av::format.av_read_frame(ic, pkt.get()) >= 0) {
        ++counts[pkt->stream_index];
        // The packet object is used again for the next read, so its data reference must be dropped
        // first.
        av::codec.av_packet_unref(pkt.get());
    }
    return counts;
}

// Pictures and sound frames that the decoder component decodes from APath.
std::pair<int, int> DecodedFrames(const std::string& APath) {
    TDERevedor decoder;
    EXPECT_TRUE(decoder.LoadFile(APath)) << decoder.LastErrMsg();
    int pictures = 0, sounds = 0;
    // The cap keeps a decoder that never reports an end from hanging the test.
    for (int calls = 0; calls < 10000; ++calls) {
        const TDecodeResult r = decoder.Decode(dtBoth);
        // The end of the file arrives as drError too, so the message checked after the loop tells
        // a normal end from a real failure.
        if (r == drError) break;
        // Any result other than drVideo and drError is counted as sound.
        ++(r == drVideo ? pictures : sounds);
    }
    EXPECT_EQ(decoder.LastErrMsg(), "TDERevedor.: stream eof reached.");
    return {pictures, sounds};
}

// The path strings are UTF-8, and u8path converts them to the platform's own form, which matters
// for names outside ASCII.
uintmax_t FileSize(const std::string& APath) { return std::filesystem::file_size(std::filesystem::u8path(APath)); }
bool Exists(const std::string& APath) { return std::filesystem::exists(std::filesystem::u8path(APath)); }

// The fixture plays the part of a run by hand. A test configures Engine with ParseOptions, opens
// the output, initialises its streams, copies packets, ends the streams and then writes the
// trailer. Keeping these as separate steps lets a test stop between them or leave one out and look
// at the muxer's state.
class MuxerTest : public TEngineTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadEngineLibraries()); }

    // The trailing space lets callers append further options directly.
    std::string In(const std::string& AName) { return "-i " + Quoted(TaskMedia().File(AName)) + " "; }
    std::string Out(const std::string& AName) { return Dir.File(AName); }
    TOutputFile& Output(int AIndex = 0) { return *Engine.Foutput_files[AIndex]; }
    TMuxer& Mux(int AIndex = 0) { return *MuxerOf(&Output(AIndex)); }

    // Stream copy set-up of an output stream, as the run does it before MuxerStreamInit.
    static void PrepareCopy(TOutputStream& AOst) {
        // ASSERT macros return from the function they stand in, so this helper returns void; a
        // failure ends the helper but not its caller.
        ASSERT_GE(av::codec.avcodec_parameters_copy(AOst.st->codecpar, AOst.ist->st->codecpar), 0);
        // A codec tag belongs to the source container and may not be valid in the target one; zero
        // lets the output format choose its own.
        AOst.st->codecpar->codec_tag = 0;
        // Source and target share one time base here, so copied timestamps keep their values up to
        // this point.
        AOst.st->time_base = AOst.ist->st->time_base;
        AOst.mux_timebase = AOst.ist->st->time_base;
    }

    int InitStream(int AStream, int AFile = 0) {
        TOutputStream& ost = *Output(AFile).streams[AStream];
        // The parameters must be in place before MuxerStreamInit, because initialising the last
        // stream writes the header from them.
        PrepareCopy(ost);
        return MuxerStreamInit(Engine, Output(AFile), ost);
    }

    // Copies every packet of input 0 into output 0 (stream i to stream i); returns the
    // packets handed over per stream.
    std::map<int, int> CopyAll(int ALimit = INT32_MAX) {
        std::map<int, int> sent;
        TInputFile& f = *Engine.Finput_files[0];
        // ALimit counts packets of all streams together: 20 may be, for example, 8 pictures and 12
        // sound packets.
        for (int n = 0; n < ALimit; ++n) {
            TPacketPtr pkt;
            // Any code other than 0 ends the copy, so the end of the input and a read error look
            // alike here; tests compare the counts to notice a loss.
            if (InputFileGetPacket(Engine, f, pkt) != 0) break;
            // The timestamps are in units of the input stream, so the packet has to carry that
            // time base with it.
            pkt->time_base = f.ctx->streams[pkt->stream_index]->time_base;
            TOutputStream& ost = *Output().streams[pkt->stream_index];
            // The stream index is read for the count before the packet is handed to the muxer,
            // which may take over its contents.
            ++sent[pkt->stream_index];
            MuxerOutputPacket(Engine, Output(), pkt.get(), ost, false);
        }
        return sent;
    }

    // A null packet with the last argument set marks the end of a stream. Tests do this for each
    // stream before they ask for the trailer.
    void EndAllStreams() {
        for (int i = 0; i < Output().nb_streams; ++i)
            MuxerOutputPacket(Engine, Output(), nullptr, *Output().streams[i], true);
    }

    // Members are destroyed in reverse order, so the engine lets go of its output files while the
    // folder object still exists.
    TempDir Dir;
    TCustomFFmpeg Engine;
};

TEST_F(MuxerTest, PacketsWaitUntilEveryStreamIsInitialisedThenTheHeaderIsWritten) {
    const std::string out = Out("held.mkv");
    // An existing, longer file is replaced once the header is written.
    Dir.WriteFile("held.mkv", std::string(1 << 20, 'x'));
    ASSERT_EQ(Engine.ParseOptions(In("av.mp4") + "-map 0 -c copy -y " + Quoted(out)), 0) << Engine.LastErrMsg();
    ASSERT_EQ(MuxerOpenOutput(Engine, Output()), 0) << Engine.LastErrMsg();
    EXPECT_EQ(FileSize(out), 1u << 20) << "untouched until the header";

    ASSERT_EQ(Output().nb_streams, 2);
    // With the pictures' stream left out, the header cannot be written yet, whatever arrives for
    // the sound.
    ASSERT_EQ(InitStream(1), 0);  // audio first
    // Packets of stream 0 are handed over as well, although it is not initialised; the final
    // counts show that they were held and not dropped.
    std::map<int, int> sent = CopyAll(20);
    EXPECT_EQ(Mux().header_written, 0);
    // No thread queue means the muxing thread has not been started, so the held packets can be
    // inspected here without a race.
    EXPECT_EQ(Mux().thread_queue, nullptr);
    const size_t held = av::util.av_fifo_can_read(MuxStreamOf(Output().streams[1])->muxing_queue.get());
    EXPECT_EQ(held, static_cast<size_t>(sent[1]));
    EXPECT_GT(held, 8u) << "the queue grew beyond its first 8 entries";
    EXPECT_GT(MuxStreamOf(Output().streams[1])->muxing_queue_data_size, 0);

    // Initialising the last stream does three things in this call: it writes the header, sets up
    // the thread queue and empties the queues of held packets, whose byte count returns to zero.
    ASSERT_EQ(InitStream(0), 0);
    EXPECT_EQ(Mux().header_written, 1);
    EXPECT_NE(Mux().thread_queue, nullptr);
    EXPECT_EQ(av::util.av_fifo_can_read(MuxStreamOf(Output().streams[1])->muxing_queue.get()), 0u);
    EXPECT_EQ(MuxStreamOf(Output().streams[1])->muxing_queue_data_size, 0);

    // The demuxer goes on where the first 20 packets ended, so adding both counts gives the number
    // for the whole input.
    for (auto [stream, count] : CopyAll()) sent[stream] += count;
    EndAllStreams();
    // The file is read back only after the trailer, when the muxer has finished with it.
    EXPECT_EQ(MuxerWriteTrailer(Engine, Output()), 0);
    EXPECT_GT(MuxerFileSize(Output()), 0);
    // The old content was 1 MiB long, so a smaller file proves that it was replaced and not
    // overwritten in place.
    EXPECT_LT(FileSize(out), 1u << 20);
    // The first comparison is with what was handed over, the second with the source, so a packet
    // lost while reading the input would show as well.
    EXPECT_EQ(PacketCounts(out), sent);
    EXPECT_EQ(PacketCounts(out), PacketCounts(TaskMedia().File("av.mp4")));
    // Every picture decodes; the sound has one frame more, since mkv has no edit list to
    // hide the encoder's priming frame as the source mp4 does.
    const auto [pictures, sounds] = DecodedFrames(out);
    const auto [sourcePictures, sourceSounds] = DecodedFrames(TaskMedia().File("av.mp4"));
    EXPECT_EQ(pictures, sourcePictures);
    EXPECT_GE(sounds, sourceSounds);
    EXPECT_LE(sounds, sourceSounds + 1);
}

// The source has twice as much sound as pictures, so a copy that stops with the shortest stream
// must cut the sound near its middle and keep nearly all pictures.
TEST_F(MuxerTest, WithShortestTheOutputEndsWithItsShortestStream) {
    TMediaSet media;
    TMediaSpec longSound;
    longSound.AudioSeconds = 2;  // the pictures last one second
    media.Add("long.mkv", longSound);
    const std::string source = media.File("long.mkv");
    const std::string out = Out("short.mkv");
    ASSERT_EQ(Engine.ParseOptions("-i " + Quoted(source) + " -map 0 -c copy -shortest -y " + Quoted(out)), 0)
        << Engine.LastErrMsg();
    // The option shows in the muxer as a sync queue, which exists already after parsing, before
    // the output is opened.
    ASSERT_NE(Mux().mux_sync_queue, nullptr);
    ASSERT_EQ(MuxerOpenOutput(Engine, Output()), 0);
    for (int i = 0; i < Output().nb_streams; ++i) ASSERT_EQ(InitStream(i), 0);
    const std::map<int, int> sent = CopyAll();
    EndAllStreams();
    ASSERT_EQ(MuxerWriteTrailer(Engine, Output()), 0);
    const std::map<int, int> written = PacketCounts(out);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_GE(written.at(0), sent.at(0) - 1);  // the pictures, up to the last one's end
    // Packet borders and interleaving make the exact cut uncertain, so a band around one half is
    // accepted: of 100 sound packets sent, 41 to 59 may be written.
    EXPECT_LT(written.at(1), sent.at(1) * 6 / 10);  // about half of the sound
    EXPECT_GT(written.at(1), sent.at(1) * 4 / 10);
}

// The packets go directly into the stream's queue through QueuePacket. The output is never opened,
// so nothing drains the queue and the number accepted depends on the limits alone.
TEST_F(MuxerTest, TooManyHeldPacketsFailWithTheLimitMessage) {
    struct TCase {
        std::string options;
        int accepted;  // packets held before the first refusal; -1: none refused
    } cases[] = {
        {"-muxing_queue_data_threshold 0 -max_muxing_queue_size 4", 8},
        {"-muxing_queue_data_threshold 0 -max_muxing_queue_size 20", 20},
        {"", -1},
    };
    // A limit of 4 still accepts 8 packets, because the queue starts with room for 8 and the limit
    // counts only when it has to grow. With a limit of 20 it grows past 8 and refuses packet 21.
    // The zero data threshold makes the packet limit apply from the first byte.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        // Each case needs an engine of its own, since the queue keeps the packets of the case
        // before.
        TCustomFFmpeg engine;
        ASSERT_EQ(engine.ParseOptions(In("av.mp4") + "-map 0 -c copy " + c.options + " -f null -"), 0)
            << engine.LastErrMsg();
        TMuxStream& ms = *MuxStreamOf(engine.Foutput_files[0]->streams[0]);
        Logged();
        int accepted = 0;
        for (int i = 0; i < 100; ++i) {
            TPacketPtr pkt(av::codec.av_packet_alloc());
            ASSERT_EQ(av::codec.av_new_packet(pkt.get(), 100), 0);
            if (QueuePacket(ms, pkt.get()) < 0) break;
            ++accepted;
        }
        // 100 packets of 100 bytes are offered, so a case marked -1 must hold all 10000 bytes
        // without a refusal.
        EXPECT_EQ(accepted, c.accepted < 0 ? 100 : c.accepted);
        EXPECT_EQ(LoggedContains("Too many packets buffered for output stream 0:0."), c.accepted >= 0);
    }
}

TEST_F(MuxerTest, ARefusedPacketIsReportedAndWithXerrorEndsTheTask) {
    for (const bool xerror : {false, true}) {
        SCOPED_TRACE(xerror);
        TCustomFFmpeg engine;
        // The limit of 1 has no effect on the first 8 places of the queue, so the ninth packet is
        // the first one refused; the loop therefore runs exactly nine times.
        ASSERT_EQ(engine.ParseOptions(std::string(xerror ? "-xerror " : "") + In("av.mp4") +
                                      "-map 0 -c copy -max_muxing_queue_size 1 -muxing_queue_data_threshold 0 -f null -"),
                  0)
            << engine.LastErrMsg();
        TOutputFile& of = *engine.Foutput_files[0];
        TPacketPtr pkt(av::codec.av_packet_alloc());
        bool raised = false;
        // Without -xerror the refusal is only logged and MuxerOutputPacket returns normally; with
        // it the same text is thrown as an exception.
        try {
            for (int i = 0; i < 9; ++i) {
                ASSERT_EQ(av::codec.av_new_packet(pkt.get(), 10), 0);
                MuxerOutputPacket(engine, of, pkt.get(), *of.streams[0], false);
            }
        } catch (const std::exception& e) {
            raised = true;
            EXPECT_STREQ(e.what(), "Error submitting a packet to the muxer");
        }
        EXPECT_EQ(raised, xerror);
        EXPECT_TRUE(LoggedContains("Error submitting a packet to the muxer"));
    }
}

// Reaching the limit is an expected end: the muxer logs it as a failed packet, yet the trailer
// call still returns 0 and the file can be read.
TEST_F(MuxerTest, TheSizeLimitEndsWritingAndTheTrailerIsStillWritten) {
    const std::string out = Out("limited.ts");
    // A transport stream is written in packets of 188 bytes, so 800 bytes are passed within the
    // fifth one (4 * 188 = 752, 5 * 188 = 940).
    ASSERT_EQ(Engine.ParseOptions(In("big.mkv") + "-map 0 -c copy -fs 800 -y " + Quoted(out)), 0)
        << Engine.LastErrMsg();
    ASSERT_EQ(MuxerOpenOutput(Engine, Output()), 0);
    for (int i = 0; i < Output().nb_streams; ++i) ASSERT_EQ(InitStream(i), 0);
    // Copying does not stop at the limit; the rest of the input is still handed over, so sent
    // counts more than the file can hold.
    const std::map<int, int> sent = CopyAll();
    EndAllStreams();
    EXPECT_EQ(MuxerWriteTrailer(Engine, Output()), 0);
    EXPECT_TRUE(LoggedContains("Error muxing a packet"));
    // A short transport stream is not recognised by probing: name its format.
    const std::map<int, int> written = PacketCounts(out, "mpegts");
    ASSERT_FALSE(written.empty()) << "the output is readable";
    EXPECT_LT(written.at(0), sent.at(0));
    EXPECT_GT(written.at(0), 0);
    // The size may go past the limit before writing stops, hence a lower bound of 800 here and a
    // loose upper bound below.
    EXPECT_GE(MuxerFileSize(Output()), 800);
    EXPECT_LT(FileSize(out), 2000u);
}

TEST_F(MuxerTest, TheSizeLimitOfARunCountsTheBufferedBytes) {
    // A limit within the first write buffer, and one past many of them: the written size
    // counts the buffered bytes too, not only those the file has yet.
    const size_t source = ReadFile(TaskMedia().File("big.mkv")).size();
    const struct {
        int64_t limit;
        uint64_t most;  // bytes of the output
    } cases[] = {
        {800, 2000},
        {300000, 330000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        TCustomFFmpeg engine;
        const std::string out = Out("limited-" + std::to_string(c.limit) + ".ts");
        const size_t loops = static_cast<size_t>(c.limit) * 2 / source + 1;
        ASSERT_EQ(engine.ParseOptions("-stream_loop " + std::to_string(loops) + " " + In("big.mkv") +
                                      "-map 0 -c copy -fs " + std::to_string(c.limit) + " -y " + Quoted(out)),
                  0)
            << engine.LastErrMsg();
        engine.StartConvert(false);
        EXPECT_TRUE(engine.Finished()) << engine.FatalMessage();
        EXPECT_TRUE(LoggedContains("Error muxing a packet"));
        // A short transport stream is not recognised by probing: name its format.
        const std::map<int, int> written = PacketCounts(out, "mpegts");
        ASSERT_FALSE(written.empty()) << "the output is readable";
        EXPECT_GT(written.at(0), 0);
        EXPECT_GE(FileSize(out), static_cast<uint64_t>(c.limit));
        EXPECT_LT(FileSize(out), c.most);
    }
}

// Writes crafted packets of one audio stream straight through WritePacket.
class TimestampRepairTest : public MuxerTest {
protected:
    // The header is written directly through the library instead of through MuxerStreamInit, so no
    // muxing thread is started and WritePacket can be called from the test, one packet at a time.
    void Open(const std::string& AGlobal) {
        ASSERT_EQ(Engine.ParseOptions(AGlobal + In("tone.wav") + "-map 0 -c copy -f mov -y " + Quoted(Out("ts.mov"))),
                  0)
            << Engine.LastErrMsg();
        ASSERT_EQ(MuxerOpenOutput(Engine, Output()), 0);
        PrepareCopy(*Output().streams[0]);
        // This is a request only: avformat_write_header may choose another time base, which is why
        // Write reads it from the stream again.
        Output().streams[0]->st->time_base = {1, 1000};
        ASSERT_EQ(av::format.avformat_write_header(Mux().fmt_ctx.get(), nullptr), 0);
    }
    int Write(int64_t ADts, int64_t APts) {
        TPacketPtr pkt(av::codec.av_packet_alloc());
        EXPECT_EQ(av::codec.av_new_packet(pkt.get(), 16), 0);
        pkt->dts = ADts;
        pkt->pts = APts;
        // Giving the packet the stream's own time base keeps the crafted numbers free of
        // rescaling, so the test can compare them exactly.
        pkt->time_base = Output().streams[0]->st->time_base;
        return WritePacket(Mux(), *Output().streams[0], pkt.get());
    }
};

TEST_F(TimestampRepairTest, NonMonotonousAndInvertedTimestampsAreRepaired) {
    FFLogger().SetLogLevel(llDebug);  // a step back by 2 is logged at debug level
    Open("");
    TMuxStream& ms = *MuxStreamOf(Output().streams[0]);
    // The first packet has no predecessor to be compared with; it sets the mark of 1000 for those
    // that follow.
    ASSERT_EQ(Write(1000, 1000), 0);
    EXPECT_EQ(ms.last_written_dts, 1000);
    // One step back: moved to previous + 1 (a difference of 2, logged at debug level).
    ASSERT_EQ(Write(999, 999), 0);
    // The next allowed value is 1000 + 1, and the stored mark is the repaired dts, not the 999
    // that was passed in.
    EXPECT_EQ(ms.last_written_dts, 1001);
    EXPECT_TRUE(LoggedContains("Non-monotonous DTS in output stream 0:0; previous: 1000, current: 999; changing to "
                               "1001. This may result in incorrect timestamps in the output file."));
    // dts after pts: both become the middle of pts, dts and previous + 1.
    ASSERT_EQ(Write(1500, 1200), 0);
    EXPECT_TRUE(LoggedContains("Invalid DTS: 1500 PTS: 1200 in output stream 0:0, replacing by guess"));
    // The previous dts is 1001, so the three values are 1200, 1500 and 1002, and their middle is
    // 1200. That is already above 1001, so no second repair follows.
    EXPECT_EQ(ms.last_written_dts, 1200);
    // Repaired packets count as written like any other.
    EXPECT_EQ(Output().streams[0]->packets_written, 3);
    // The header was written by a direct library call, so the trailer is too.
    av::format.av_write_trailer(Mux().fmt_ctx.get());
}

TEST_F(TimestampRepairTest, WithXerrorANonMonotonousDtsFails) {
    Open("-xerror ");
    ASSERT_EQ(Write(1000, 1000), 0);
    // The error comes back as a return value here; nothing is thrown at this level, unlike in
    // MuxerOutputPacket.
    EXPECT_EQ(Write(999, 999), AVERROR(EINVAL));
    EXPECT_TRUE(LoggedContains("Non-monotonous DTS in output stream 0:0; previous: 1000, current: 999;"));
    // The missing second half of the message shows that the dts was refused and not moved.
    EXPECT_FALSE(LoggedContains("changing to"));
    av::format.av_write_trailer(Mux().fmt_ctx.get());
}

TEST_F(MuxerTest, AnOutputWithAStreamThatGotNothingIsRemoved) {
    const std::string out = Out("nothing.mkv");
    ASSERT_EQ(Engine.ParseOptions(In("av.mp4") + "-map 0 -c copy -y " + Quoted(out)), 0) << Engine.LastErrMsg();
    ASSERT_EQ(MuxerOpenOutput(Engine, Output()), 0);
    EXPECT_TRUE(Exists(out));
    ASSERT_EQ(InitStream(0), 0);  // the audio stream never starts
    // These packets stay held, because the header still waits for the sound stream.
    CopyAll(10);
    EndAllStreams();
    // With no header there is nothing to finish, so the trailer call reports an error instead of
    // writing a broken file.
    EXPECT_EQ(MuxerWriteTrailer(Engine, Output()), AVERROR(EINVAL));
    EXPECT_TRUE(LoggedContains(
        "Nothing was written into output file, because at least one of its streams received no packets."));
    // MuxerClose is given a variable of its own. It clears the engine's entry as well, so Output()
    // must not be used after the call.
    TOutputFile* file = &Output();
    MuxerClose(file);
    EXPECT_EQ(Engine.Foutput_files[0], nullptr);
    // Opening had created the file, and closing without a header takes it away again.
    EXPECT_FALSE(Exists(out));
}

// Configuring a task never creates or empties its outputs; a run creates them, and one
// that ends before a header removes what it created and leaves existing files alone.
TEST_F(MuxerTest, OutputFilesAreTouchedOnlyByARun) {
    struct TCase {
        const char* name;
        bool existing;
        bool run;  // MuxerOpenOutput is called, no header written
    } cases[] = {
        {"keep.mkv", true, false},
        {"keep-run.mkv", true, true},
        {"new.mkv", false, false},
        {"new-run.mkv", false, true},
    };
    // The four cases cross two questions: whether the file was there before, and whether the run
    // got as far as opening it.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Out(c.name);
        if (c.existing) Dir.WriteFile(c.name, "keep me");
        {
            // The engine lives in an inner block, because its destruction is what cleans up; the
            // checks after the block see the final state.
            TCustomFFmpeg engine;
            ASSERT_EQ(engine.ParseOptions(In("av.mp4") + "-c copy -y " + Quoted(out)), 0) << engine.LastErrMsg();
            EXPECT_EQ(Exists(out), c.existing);
            if (c.run) {
                ASSERT_EQ(MuxerOpenOutput(engine, *engine.Foutput_files[0]), 0);
                EXPECT_TRUE(Exists(out));
            }
        }
        // Whatever happened in between, the file must exist afterwards exactly when it existed
        // before.
        EXPECT_EQ(Exists(out), c.existing);
        if (c.existing) {
            // Existence alone would not reveal a file that was emptied, so the content is compared
            // too.
            EXPECT_EQ(ReadFile(out), "keep me");
        }
    }
}

TEST_F(MuxerTest, AnOutputThatCannotBeCreatedFailsTheConfiguration) {
    const std::string folder = Dir.File("sub");
    std::filesystem::create_directory(folder);
    struct TCase {
        std::string path;
        int error;
    } cases[] = {
        {Dir.File("missing/out.mkv"), AVERROR(ENOENT)},
        {folder, AVERROR(EISDIR)},
        {Dir.WriteFile("plain", "x") + "/out.mkv", AVERROR(ENOTDIR)},
    };
    // The three paths fail for different reasons: a missing parent folder, a folder in place of a
    // file, and a plain file used as a folder.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.path);
        TCustomFFmpeg engine;
        // The format is named, since a folder's path has no extension from which it could be
        // guessed.
        EXPECT_LT(engine.ParseOptions(In("av.mp4") + "-c copy -f matroska -y " + Quoted(c.path)), 0);
        EXPECT_NE(engine.LastErrMsg().find(ErrorTextWithPrefix(c.path, c.error)), std::string::npos)
            << engine.LastErrMsg();
    }
    // The file that served as a folder must come through with its content intact.
    EXPECT_EQ(ReadFile(Dir.File("plain")), "x");
}

TEST_F(MuxerTest, ALaterFailingOutputLeavesAnEarlierExistingFileAlone) {
    const std::string first = Dir.WriteFile("first.mkv", "keep me");
    TCustomFFmpeg engine;
    // The first output is configured without trouble and may be overwritten because of -y; the
    // second then fails on its missing folder. A file emptied during parsing would already be lost
    // by that time.
    EXPECT_LT(engine.ParseOptions(In("av.mp4") + "-c copy -y " + Quoted(first) + " -c copy -y " +
                                  Quoted(Dir.File("missing/second.mkv"))),
              0);
    EXPECT_EQ(ReadFile(first), "keep me");
}

} // namespace
