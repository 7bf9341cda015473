// The decoder component's description of files (formats, streams, programs, chapters,
// metadata, dispositions, FileInfoText), its options, attached contexts, formats of our
// own, single pictures, and broken or missing inputs.
#include <csignal>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "components/FFDecode.h"
#include "options/ErrorText.h"
#include "options/FFUtils.h"
#include "options/FFmpegException.h"
#include "options/LibraryLog.h"
#include "runtime/AVPtr.h"
#include "runtime/LogWorker.h"
#include "runtime/MainThread.h"
#include "runtime/SizeTimeUtils.h"
#include "support/FifoFeed.h"
#include "support/MediaGenerator.h"
#include "support/MediaSet.h"
#include "support/TestInputFormat.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// Fixture of the decoder tests. The suite set-up loads the decoder libraries and generates a set
// of small media files, which the tests share through the static Media. GoogleTest builds a new
// fixture object for each test, so Decoder starts unloaded and with default settings, while files
// that a test adds to the media folder stay there for the tests after it. DecoderLogTest derives
// from this class and therefore runs the set-up and tear-down again for its own suite.
class DecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A failing ASSERT returns from this function at once, so Media is then still null.
        ASSERT_TRUE(FFLoader().Load(DecoderLibraries)) << FFLoader().LastErrMsg();
        Media = new TMediaSet();
        TMediaSpec described;
        described.SampleAspect = {4, 3};
        described.VideoDisposition = AV_DISPOSITION_DEFAULT;
        // Two audio tracks give this file the stream order video 0, audio 1 and 2, subtitle 3. The
        // tests address the streams by these numbers.
        described.Audio.assign(2, TAudioSpec{});
        described.Audio[0].Metadata = {{"language", "eng"}};
        described.Audio[1].Metadata = {{"language", "fre"}};
        described.Audio[1].Disposition = AV_DISPOSITION_COMMENT | AV_DISPOSITION_HEARING_IMPAIRED;
        described.Subtitle = true;
        // The title ends in the two UTF-8 bytes of one character, so a test can tell whether
        // metadata is read as UTF-8 or byte by byte.
        described.Metadata = {{"title", "Caf\xc3\xa9"}, {"year", "2021"},        {"track", "7"},
                              {"author", "An Author"}, {"copyright", "(c) Us"}, {"comment", "a comment"},
                              {"album", "An Album"},  {"genre", "Test"}};
        // Chapter bounds are in milliseconds: 500 here shows up as 0.500000 seconds in
        // FileInfoText.
        described.Chapters = {{0, 500, "Start"}, {500, 1000, "End"}};
        Media->Add("described.mkv", described);

        Media->Add("clip.mp4");
        TMediaSpec wav;
        wav.Video = false;
        Media->Add("tone.wav", wav);
        TMediaSpec still;
        still.Audio.clear();
        still.FrameCount = 1;
        Media->Add("still.png", still);
        TMediaSpec ts;
        ts.Metadata = {{"service_name", "Channel"}};
        Media->Add("prog.ts", ts);
        TMediaSpec longer;
        // Fifty pictures make two seconds at 25 fps, so that a copy cut to part of its size still
        // holds several pictures but clearly not all of them.
        longer.FrameCount = 50;
        Media->Add("clip.mkv", longer);
    }
    static void TearDownTestSuite() {
        delete Media;
        // The pointer is cleared because the derived log suite assigns a new set to the same
        // static member.
        Media = nullptr;
    }

    static std::string File(const std::string& AName) { return Media->File(AName); }

    // Loads a file of the set into the shared Decoder, replacing one that is still open. The
    // ASSERT only leaves this helper, so after a failed load the calling test still runs its next
    // lines.
    void Open(const std::string& AName, const std::string& AOptions = "") {
        ASSERT_TRUE(Decoder.LoadFile(File(AName), AOptions)) << Decoder.LastErrMsg();
    }

    static TMediaSet* Media;
    TDERevedor Decoder;
};

TMediaSet* DecoderTest::Media = nullptr;

} // namespace

// Runs one decoder through all the containers in turn, so the table also checks that no count or
// index of the previous file survives a close and a new load. An index of -1 means that the file
// has no stream of that kind.
TEST_F(DecoderTest, CountsTheStreamsOfEachContainer) {
    const struct {
        const char* file;
        const char* format;
        int streams, programs, video, audio, subtitle;
        int firstVideo, firstAudio, firstSubtitle;
        int64_t durationMs;  // -1: unknown
    } cases[] = {
        {"described.mkv", "matroska,webm", 4, 0, 1, 2, 1, 0, 1, 3, 1023},
        {"clip.mp4", "mov,mp4,m4a,3gp,3g2,mj2", 2, 0, 1, 1, 0, 0, 1, -1, 1000},
        {"tone.wav", "wav", 1, 0, 0, 1, 0, -1, 0, -1, 1000},
        {"still.png", "png_pipe", 1, 0, 1, 0, 0, 0, -1, -1, -1},
        {"prog.ts", "mpegts", 2, 1, 1, 1, 0, 0, 1, -1, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Open(c.file);
        EXPECT_EQ(Decoder.FormatName(), c.format);
        EXPECT_FALSE(Decoder.FormatLongName().empty());
        EXPECT_EQ(Decoder.FileName(), File(c.file));
        EXPECT_EQ(Decoder.FileSize(), static_cast<int64_t>(std::filesystem::file_size(File(c.file))));
        EXPECT_EQ(Decoder.StreamCount(), c.streams);
        EXPECT_EQ(Decoder.ProgramCount(), c.programs);
        EXPECT_EQ(Decoder.VideoStreamCount(), c.video);
        EXPECT_EQ(Decoder.AudioStreamCount(), c.audio);
        EXPECT_EQ(Decoder.SubtitleStreamCount(), c.subtitle);
        EXPECT_EQ(Decoder.FirstVideoStreamIndex(), c.firstVideo);
        EXPECT_EQ(Decoder.FirstAudioStreamIndex(), c.firstAudio);
        EXPECT_EQ(Decoder.FirstSubtitleStreamIndex(), c.firstSubtitle);
        const TFileStreamInfo info = Decoder.FileStreamInfo();
        // Duration is in microseconds, hence the factor of 1000. The tolerance of 45 ms is a
        // little more than one picture at 25 fps (40 ms): the row with 1023 accepts 978000 to
        // 1068000.
        if (c.durationMs < 0)
            EXPECT_EQ(info.Duration, -1);
        else
            EXPECT_NEAR(info.Duration, c.durationMs * 1000, 45000);
        if (c.firstVideo >= 0) {
            const TVideoStreamInfo v = Decoder.FirstVideoStreamInfo();
            EXPECT_EQ(v.Width, 64);
            EXPECT_EQ(v.Height, 48);
            // av_cmp_q compares the values and returns 0 when they are equal, so 50/2 would pass
            // as 25/1 too.
            EXPECT_EQ(av_cmp_q(v.FrameRate, AVRational{25, 1}), 0);
        }
        if (c.firstAudio >= 0) {
            const TAudioStreamInfo a = Decoder.FirstAudioStreamInfo();
            EXPECT_EQ(a.Channels, 2);
            EXPECT_EQ(a.SampleRate, 44100);
        }
        Decoder.CloseFile();
        // After the close the counts are -1, not 0, which keeps "no file" apart from "a file
        // without such streams".
        EXPECT_EQ(Decoder.StreamCount(), -1);
        EXPECT_EQ(Decoder.FileSize(), -1);
        EXPECT_EQ(Decoder.FirstVideoStreamIndex(), -1);
    }
}

TEST_F(DecoderTest, DescribesEachKindOfStream) {
    Open("described.mkv");
    const TVideoStreamInfo v = Decoder.VideoStreamInfos(0);
    EXPECT_EQ(v.CodecName, "MPEG-4 part 2");
    EXPECT_EQ(v.PixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(av_cmp_q(v.SAR, AVRational{4, 3}), 0);
    // The display aspect follows from the size and the sample aspect: 64 * 4 to 48 * 3 is 256 to
    // 144, which reduces to 16:9.
    EXPECT_EQ(av_cmp_q(v.DAR, AVRational{16, 9}), 0);
    EXPECT_FLOAT_EQ(v.SampleAspectRatio, 4.0f / 3);
    EXPECT_FLOAT_EQ(v.DisplayAspectRatio, 16.0f / 9);

    // The argument is the stream's index in the file, not its rank among the audio streams: 2 is
    // the second audio track here.
    const TAudioStreamInfo a = Decoder.AudioStreamInfos(2);
    EXPECT_EQ(a.Language, "fre");
    EXPECT_EQ(a.CodecName, "AAC (Advanced Audio Coding)");
    EXPECT_EQ(a.SampleFormat, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(Decoder.FirstAudioStreamInfo().Language, "eng");

    // The switch takes effect on the next query, without loading the file again. The subtitle's
    // codec name below is therefore the short one too.
    Decoder.SetGetLongCodecName(false);
    EXPECT_EQ(Decoder.AudioStreamInfos(2).CodecName, "aac");
    const TSubtitleStreamInfo s = Decoder.SubtitleStreamInfos(3);
    EXPECT_EQ(s.CodecName, "subrip");
    EXPECT_EQ(s.SubFormat, 1);

    EXPECT_TRUE(Decoder.IsVideoStream(0));
    EXPECT_TRUE(Decoder.IsAudioStream(2));
    EXPECT_TRUE(Decoder.IsSubtitleStream(3));
    EXPECT_FALSE(Decoder.IsAudioStream(3));
    // The file's streams are 0 to 3, so 4 is just past the end. The type checks answer false for
    // such an index.
    EXPECT_FALSE(Decoder.IsVideoStream(4));
    EXPECT_EQ(Decoder.Programs(0), nullptr);

    // The three ways to ask wrongly: a valid index of another kind of stream, an index past the
    // end, and a negative one. The first has a message of its own, the other two share one.
    const struct {
        TAudioStreamInfo (TCustomDecoder::*query)(int);
        int index;
        const char* error;
    } wrong[] = {{&TCustomDecoder::AudioStreamInfos, 0, "stream #0 is not audio stream."},
                 {&TCustomDecoder::AudioStreamInfos, 7, "stream index #7 is invalid."},
                 {&TCustomDecoder::AudioStreamInfos, -1, "stream index #-1 is invalid."}};
    for (const auto& w : wrong) {
        // A failed query does not throw. It returns an info whose fields show nothing found, and
        // the reason is left in LastErrMsg.
        EXPECT_EQ((Decoder.*w.query)(w.index).Channels, 0);
        EXPECT_EQ(Decoder.LastErrMsg(), w.error);
    }
    EXPECT_EQ(Decoder.VideoStreamInfos(1).Width, 0);
    EXPECT_EQ(Decoder.LastErrMsg(), "stream #1 is not video stream.");

    // Durations of an mp4's streams, in their time base and in µs.
    Open("clip.mp4");
    const TVideoStreamInfo mp4 = Decoder.VideoStreamInfos(0);
    EXPECT_EQ(mp4.StartTimeScaled, 0);
    EXPECT_EQ(mp4.DurationScaled, 1000000);
    // Duration counts ticks of the stream's time base and DurationScaled counts microseconds. Both
    // stand for one second here, so a tick is 1/12800 s and each of the 25 pictures lasts 512
    // ticks.
    EXPECT_EQ(mp4.Duration, 12800);
    EXPECT_GT(mp4.BitRate, 0);

    Open("prog.ts");
    const AVProgram* program = Decoder.Programs(0);
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->nb_stream_indexes, 2u);
    EXPECT_EQ(Decoder.Programs(1), nullptr);
}

TEST_F(DecoderTest, FileStreamInfoReadsTheMetadata) {
    Open("described.mkv");
    TFileStreamInfo info = Decoder.FileStreamInfo();
    EXPECT_EQ(info.Title, "Caf\xc3\xa9");
    EXPECT_EQ(info.Year, 2021);
    EXPECT_EQ(info.Track, 7);
    EXPECT_EQ(info.Author, "An Author");
    EXPECT_EQ(info.Copyright, "(c) Us");
    EXPECT_EQ(info.Comment, "a comment");
    EXPECT_EQ(info.Album, "An Album");
    EXPECT_EQ(info.Genre, "Test");
    EXPECT_EQ(info.StartTime, 0);
    EXPECT_GT(info.BitRate, 0);
    // Read as 8-bit text, the two bytes of the é are two characters.
    Decoder.SetUTF8Metadata(false);
    // Each byte is taken as a character and encoded again: C3 becomes C3 83, and A9 becomes C2 A9.
    // The setting applies to the file already open.
    EXPECT_EQ(Decoder.FileStreamInfo().Title, "Caf\xc3\x83\xc2\xa9");

    Open("clip.mp4");
    info = Decoder.FileStreamInfo();
    // A loaded file without these tags gives 0 for the numbers, whereas a decoder without a file
    // gives -1.
    EXPECT_EQ(info.Year, 0);
    EXPECT_EQ(info.Track, 0);
    EXPECT_EQ(info.Title, "");
}

TEST_F(DecoderTest, FileInfoTextDescribesTheFile) {
    Open("described.mkv");
    const std::string text = Decoder.FileInfoText();
    // Fragments in the order in which they must appear. The duration line stops before the bit
    // rate's value, and the video line's text is split over two literals that the compiler joins.
    const std::string expected[] = {
        "File Name: " + File("described.mkv") + "\n",
        "Format Name: matroska,webm\n",
        "Format Long Name: Matroska / WebM\n",
        "File Size: " + FormatFileSize(static_cast<int64_t>(std::filesystem::file_size(File("described.mkv")))) + "\n",
        "Duration: 00:00:01.02, start: 0.000000, bitrate: ",
        "Chapter #0: start 0.000000, end 0.500000\n",
        "      title           : Start\n",
        "Chapter #1: start 0.500000, end 1.000000\n",
        "Metadata:\n",
        "  title           : Caf\xc3\xa9\n",
        "  Stream #0: Video: mpeg4 (Simple Profile), yuv420p, 64x48 [SAR 4:3 DAR 16:9], 25 fps, 25 tbr, 1k tbn "
        "(default)\n",
        "  Stream #1(eng): Audio: aac (LC), 44100 Hz, stereo, fltp\n",
        "  Stream #2(fre): Audio: aac (LC), 44100 Hz, stereo, fltp (comment) (hearing impaired)\n",
        "      language        : fre\n",
        "  Stream #3: Subtitle: subrip\n",
    };
    // Each search starts where the last match ended, so the fragments must come in this order and
    // cannot overlap. The title "Start", for example, has to follow chapter 0 and precede chapter
    // 1.
    size_t at = 0;
    for (const std::string& part : expected) {
        const size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << part << "\n" << text;
        at = found + part.size();
    }
    // Matroska has no programs, so the text must not mention them at all.
    EXPECT_EQ(text.find("Program"), std::string::npos);

    Open("prog.ts");
    const std::string ts = Decoder.FileInfoText();
    // The newlines tie the match to a whole line. Streams that belong to a program are indented by
    // four spaces, where those of a file without programs have two.
    EXPECT_NE(ts.find("\nProgram 1 Channel\n"), std::string::npos) << ts;
    EXPECT_NE(ts.find("\n    Stream #0: Video: mpeg4"), std::string::npos) << ts;
    EXPECT_EQ(ts.find("No Program"), std::string::npos) << ts;

    Open("still.png");
    EXPECT_NE(Decoder.FileInfoText().find("Duration: N/A, start: N/A, bitrate: N/A\n"), std::string::npos);
}

TEST_F(DecoderTest, QueriesWithoutAFileReportThatNoneIsLoaded) {
    // A decoder that never had a file and one whose file was closed must give the same answers.
    for (bool afterClose : {false, true}) {
        SCOPED_TRACE(afterClose);
        TDERevedor d;
        if (afterClose) {
            ASSERT_TRUE(d.LoadFile(File("clip.mp4")));
            d.CloseFile();
        }
        EXPECT_EQ(d.FormatName(), "");
        EXPECT_EQ(d.LastErrMsg(), "file not loaded.");
        EXPECT_EQ(d.FileInfoText(), "");
        const TFileStreamInfo info = d.FileStreamInfo();
        // The unknown start time has a marker of its own, since 0 is an ordinary start. The other
        // numbers use -1.
        EXPECT_EQ(info.StartTime, AV_NOPTS_VALUE);
        EXPECT_EQ(info.Duration, -1);
        EXPECT_EQ(info.BitRate, -1);
        EXPECT_EQ(info.Year, -1);
        EXPECT_EQ(info.Track, -1);
        EXPECT_EQ(info.Title, "");
        EXPECT_EQ(d.StreamCount(), -1);
        EXPECT_EQ(d.FileSize(), -1);
        EXPECT_EQ(d.FileHandle(), nullptr);
        EXPECT_EQ(d.Position(), -1);
        EXPECT_FALSE(d.IsVideoStream(0));
        EXPECT_EQ(d.VideoStreamInfos(0).Width, 0);

        // Decoding, seeking and reading audio are tried on a decoder that has never loaded
        // anything, in both rounds of the loop.
        TDERevedor fresh;
        EXPECT_EQ(fresh.Decode(dtBoth), drError);
        EXPECT_EQ(fresh.LastErrMsg(), "file not loaded.");
        EXPECT_FALSE(fresh.Decode(-1));
        EXPECT_FALSE(fresh.Seek(0, {}));
        EXPECT_EQ(fresh.LastErrMsg(), "file not loaded.");
        EXPECT_FALSE(fresh.DecodePreviousFrame());
        uint8_t buffer[4];
        EXPECT_EQ(fresh.ReadAudio(buffer, 4), -1);
    }
}

TEST_F(DecoderTest, BrokenAndMissingInputsFailWithTheirReason) {
    MakeEmptyFile(File("empty.mp4"));
    MakeTextFile(File("text.mp4"));
    const std::string mp4 = File("clip.mp4");
    MakeTruncatedCopy(mp4, File("truncated.mp4"), std::filesystem::file_size(mp4) / 2);
    const struct {
        std::string file;
        int code;
        std::string message = "";  // empty: the library's text of the code
    } cases[] = {
        {File("missing.mp4"), AVERROR(ENOENT)},
        // Empty, not damaged.
        {File("empty.mp4"), AVERROR_INVALIDDATA, File("empty.mp4") + ": the file is empty"},
        {File("text.mp4"), AVERROR_INVALIDDATA},
        {File("truncated.mp4"), AVERROR_INVALIDDATA},
        {Media->Dir().Folder(), AVERROR(EISDIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TDERevedor d;
        EXPECT_FALSE(d.LoadFile(c.file));
        EXPECT_EQ(d.LastErrMsg(), c.message.empty() ? ErrorTextWithPrefix(c.file, c.code) : c.message);
        EXPECT_EQ(d.FileHandle(), nullptr);
        EXPECT_EQ(d.StreamCount(), -1);
        EXPECT_EQ(d.Decode(dtBoth), drError);
    }
}

// A FIFO without a writer blocks its open in the system.  The open ends at the read
// time-out, or at once when the decoder is cancelled from another thread.  Should the
// open hang, the test opens the FIFO's write end itself, which releases it.
TEST_F(DecoderTest, AFifoWithoutAWriterEndsAtTheTimeOutOrWhenCancelled) {
    const std::string fifo = File("silent.mp3");
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        bool cancel;
        std::string message;
    } cases[] = {
        {"time-out", false, fifo + ": no data within the read time-out of 300 ms"},
        {"cancel", true, fifo + ": opening canceled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDERevedor d;
        d.SetReadTimeout(c.cancel ? 60000 : 300);
        std::atomic<bool> done{false};
        bool loaded = true;
        const auto start = std::chrono::steady_clock::now();
        std::thread opener([&] {
            loaded = d.LoadFile(fifo);
            done = true;
        });
        if (c.cancel) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            d.CancelReads();
        }
        while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool ended = done.load();
        if (!ended) {  // release the hung open
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
        opener.join();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(ended) << "the open of a FIFO without a writer did not end";
        EXPECT_LT(elapsed, std::chrono::seconds(3));
        EXPECT_FALSE(loaded);
        EXPECT_EQ(d.LastErrMsg(), c.message);
        EXPECT_EQ(d.FileHandle(), nullptr);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {  // no signal ended the open
            struct sigaction current {};
            ASSERT_EQ(sigaction(sig, nullptr, &current), 0);
            EXPECT_EQ(current.sa_handler, SIG_DFL) << "signal " << sig;
        }
    }
}

TEST_F(DecoderTest, TruncatedFileDecodesWhatItHoldsThenEnds) {
    const std::string mkv = File("clip.mkv");
    // Multiplying before dividing matters in integer arithmetic, since 6 / 10 alone would be 0.
    MakeTruncatedCopy(mkv, File("truncated.mkv"), std::filesystem::file_size(mkv) * 6 / 10);
    Open("truncated.mkv");
    int pictures = 0, calls = 0;
    // One below the first possible time stamp, so a first picture at 0 counts as later than the
    // last.
    int64_t last = -1;
    TDecodeResult r;
    while ((r = Decoder.Decode(dtBoth)) != drError) {
        // Bounds the loop, so a decoder that never reports the end fails the test instead of
        // hanging it. Audio results count as calls too.
        ASSERT_LT(++calls, 1000) << "no end";
        if (r == drVideo) {
            EXPECT_GT(Decoder.FrameInfo().PTS, last);
            last = Decoder.FrameInfo().PTS;
            ++pictures;
        }
    }
    // The cut is made by bytes, not by pictures, so the test asks for a range: more than a
    // handful, but fewer than the 50 in the whole file.
    EXPECT_GT(pictures, 5);
    EXPECT_LT(pictures, 50);
    EXPECT_EQ(Decoder.LastErrMsg(), "TDERevedor.: stream eof reached.");
    // The end of the stream is reported as drError with its own text, and asking again gives
    // drError again.
    EXPECT_EQ(Decoder.Decode(dtBoth), drError);
}

TEST_F(DecoderTest, LoadingNeedsTheDecoderLibraries) {
    const std::string clip = File("clip.mp4");
    // Unload the filter library (loaded by this suite and by the media maker).
    int holds = 0;
    for (; FFLoader().Loaded(avFilter); ++holds) FFLoader().Unload(avFilter);
    ASSERT_GT(holds, 0);
    EXPECT_FALSE(Decoder.AVLibLoaded());
    try {
        Decoder.LoadFile(clip);
        ADD_FAILURE() << "loaded without the filter library";
    } catch (const FFmpegException& e) {  // the decoder's own refusal, as for its other misuses
        EXPECT_STREQ(e.what(), "Library avfilter not loaded.");
    }
    EXPECT_TRUE(Decoder.LoadAVLib(""));
    EXPECT_TRUE(Decoder.AVLibLoaded());
    Open("clip.mp4");
    // The holds let go above come back for the tests after this one.
    for (int i = 0; i < holds; ++i) ASSERT_TRUE(FFLoader().Load(avFilter));
}

TEST_F(DecoderTest, ContentDecidesTheFormatNotTheExtension) {
    // The copy may exist from an earlier run, hence the overwrite option.
    std::filesystem::copy_file(File("clip.mkv"), File("really-matroska.wav"),
                               std::filesystem::copy_options::overwrite_existing);
    Open("really-matroska.wav");
    EXPECT_EQ(Decoder.FormatName(), "matroska,webm");
    EXPECT_TRUE(Decoder.Decode(-1));
}

TEST_F(DecoderTest, OptionStringForcesFormatsAndRejectsBadOptions) {
    Open("described.mkv", "-f matroska");
    EXPECT_EQ(Decoder.ForceFormat(), "matroska");
    EXPECT_EQ(Decoder.StreamCount(), 4);
    Open("clip.mp4", "-threads 1 -probesize 100000");
    // The forced format belongs to a single load: the "matroska" of the call before is gone.
    EXPECT_EQ(Decoder.ForceFormat(), "");
    EXPECT_TRUE(Decoder.Decode(-1));

    // Where several layers report, their lines are joined by CR LF with the innermost cause first.
    // The wav case is different: the option itself is valid, and it is the mp4's content that does
    // not fit the forced format.
    const struct {
        const char* options;
        std::string error;
    } cases[] = {
        {"-f nosuchformat", "Unknown input format: nosuchformat"},
        {"-f", "Missing argument for option 'f'\r\nparse option '-f': Invalid argument"},
        {"-nosuchoption 1", "Invalid option 'nosuchoption' found\r\n"
                            "Failed to set value '1' for option 'nosuchoption': Option not found\r\n"
                            "parse option '-nosuchoption': Option not found"},
        {"-f wav", ErrorTextWithPrefix(File("clip.mp4"), AVERROR_INVALIDDATA)},
        {"-threads:q 1", "invalid stream specification"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        TDERevedor d;
        EXPECT_FALSE(d.LoadFile(File("clip.mp4"), c.options));
        EXPECT_EQ(d.LastErrMsg(), c.error);
        EXPECT_EQ(d.FileHandle(), nullptr);
    }

    // Codec options are checked when the decoder opens.
    TDERevedor d;
    // The load succeeds although "x" is no number. The error surfaces at the first Decode, and
    // names the stream whose codec could not be opened.
    ASSERT_TRUE(d.LoadFile(File("clip.mp4"), "-threads x"));
    EXPECT_EQ(d.Decode(dtVideo), drError);
    EXPECT_EQ(d.LastErrMsg(), "Error while opening codec for input file stream #0");
}

TEST_F(DecoderTest, FormatsOfOurOwnNeedNoFile) {
    RegisterCustomInputFormat(&GreyTestFormat());
    // "42" names no file on disk. The forced format opens it, and the size is then 0, not the -1
    // of a decoder with nothing loaded.
    ASSERT_TRUE(Decoder.LoadFile("42", "-f vxgrey")) << Decoder.LastErrMsg();
    EXPECT_EQ(Decoder.FormatName(), "vxgrey");
    EXPECT_EQ(Decoder.FileSize(), 0);
    EXPECT_EQ(Decoder.VideoStreamCount(), 1);
    EXPECT_EQ(Decoder.FirstVideoStreamInfo().Width, 16);
    EXPECT_FALSE(Decoder.Decode(-1));
    EXPECT_EQ(Decoder.LastErrMsg(), "TDERevedor.: stream eof reached.");

    // Without a seek of its own and without a file there is nothing to seek in.
    Decoder.SetName("dec");
    // The position is in microseconds, so 2500000 is reported as 2.500 seconds. The name set above
    // now follows "TDERevedor." in the message.
    EXPECT_FALSE(Decoder.Seek(2500000, {}));
    EXPECT_EQ(Decoder.LastErrMsg(), "TDERevedor.dec: could not seek to position 2.500 seconds");
    // A file seeks to a byte position.
    Open("tone.wav");
    // With sfByte the first argument is a byte offset instead of a time. The position may lie past
    // the requested byte but not before it, and decoding must go on from there.
    ASSERT_TRUE(Decoder.Seek(4096, {sfByte}));
    EXPECT_GE(Decoder.Position(), 4096);
    EXPECT_TRUE(Decoder.DecodeAudio());
}

TEST_F(DecoderTest, AttachedContextIsDescribedButNeverReadOrClosed) {
    AVFormatContext* raw = nullptr;
    ASSERT_EQ(av::format.avformat_open_input(&raw, File("clip.mp4").c_str(), nullptr, nullptr), 0);
    // The test owns the context through this pointer. It is declared outside the inner block so
    // that the context outlives the decoder attached to it.
    TInputFormatPtr ic(raw);
    ASSERT_GE(av::format.avformat_find_stream_info(raw, nullptr), 0);
    {
        TDERevedor d;
        d.SetFileHandle(raw);
        EXPECT_EQ(d.FileHandle(), raw);
        EXPECT_EQ(d.StreamCount(), 2);
        EXPECT_EQ(d.FormatName(), "mov,mp4,m4a,3gp,3g2,mj2");
        EXPECT_NE(d.FileInfoText().find("Stream #1"), std::string::npos);
        // The plus signs turn the lambdas into plain function pointers. Each lambda has a type of
        // its own, and the list needs one common type.
        for (auto call : {+[](TDERevedor& x) { x.Seek(0, {}); }, +[](TDERevedor& x) { x.Decode(dtBoth); },
                          +[](TDERevedor& x) { x.DecodeNextKeyFrame(); }}) {
            try {
                call(d);
                ADD_FAILURE() << "no exception";
            } catch (const FFmpegException& e) {
                EXPECT_STREQ(e.what(), "file cannot be seeked, handle is readonly.");
            }
            // The text must be in LastErrMsg as well as in the exception.
            EXPECT_EQ(d.LastErrMsg(), "file cannot be seeked, handle is readonly.");
        }
        d.SetFileHandle(nullptr);
        EXPECT_EQ(d.StreamCount(), -1);
        // Attached again so that the decoder's destructor runs while it holds the context. Reading
        // a packet afterwards shows that the context was left open.
        d.SetFileHandle(raw);
    }
    // Still open and usable after the decoder detached from it and went.
    TPacketPtr pkt(av::codec.av_packet_alloc());
    EXPECT_EQ(av::format.av_read_frame(raw, pkt.get()), 0);
}

TEST_F(DecoderTest, SinglePictureStaysCurrentAndCannotBeSought) {
    Open("still.png", "-f image2");
    EXPECT_EQ(Decoder.FormatName(), "image2");
    ASSERT_TRUE(Decoder.Decode(-1)) << Decoder.LastErrMsg();
    EXPECT_EQ(Decoder.FrameInfo().PixFmt, AV_PIX_FMT_RGB24);
    // RGB24 has 3 bytes per pixel, which is the last argument. The picture has to read back as
    // number 0, the only one in the file.
    EXPECT_EQ(ReadFrameIndex(Decoder.FrameInfo().Picture.data[0], Decoder.FrameInfo().Picture.linesize[0], 64, 48, 3),
              0);
    // The forced image2 format keeps handing out its one picture, so a second decode succeeds and
    // the frame stays ready.
    EXPECT_TRUE(Decoder.Decode(-1));
    EXPECT_TRUE(Decoder.FrameInfo().Ready);
    EXPECT_FALSE(Decoder.Seek(0, {}));
    EXPECT_EQ(Decoder.LastErrMsg(), "\"image2\" format cannot to be seeked.");

    // Probed as a picture pipe, the file ends after its picture.
    Open("still.png");
    EXPECT_TRUE(Decoder.Decode(-1));
    EXPECT_FALSE(Decoder.Decode(-1));
}

TEST_F(DecoderTest, BeforeFindStreamInfoIsRaisedOnTheMainThread) {
    // Makes the test's own thread the main one. The checks against MainThreadId below rely on
    // that.
    InitMainThread();
    std::thread::id raisedOn;
    AVFormatContext* seen = nullptr;
    Decoder.OnBeforeFindStreamInfo = [&](TObject* ASender, AVFormatContext* AContext) {
        EXPECT_EQ(ASender, &Decoder);
        seen = AContext;
        raisedOn = std::this_thread::get_id();
    };
    // Loaded on a worker thread: the event waits for the main thread to pump.
    std::atomic<bool> done{false};
    bool loaded = false;
    std::thread worker([&] {
        loaded = Decoder.LoadFile(File("clip.mp4"));
        done = true;
    });
    // Joining the worker straight away would deadlock: it waits in LoadFile for the event, which
    // runs only when this thread pumps its messages.
    while (!done) {
        ProcessPendingMessages();
        std::this_thread::yield();
    }
    worker.join();
    ASSERT_TRUE(loaded) << Decoder.LastErrMsg();
    EXPECT_EQ(raisedOn, MainThreadId());
    // The event is given the very context that the decoder keeps as its file handle.
    EXPECT_EQ(seen, Decoder.FileHandle());

    // Without the hand-over it runs on the loading thread.
    Decoder.SetTriggerEventInMainThread(false);
    // Here the join follows at once without any pumping, which can only return because the event
    // no longer waits for the main thread.
    std::thread([&] { EXPECT_TRUE(Decoder.LoadFile(File("tone.wav"))); }).join();
    EXPECT_NE(raisedOn, MainThreadId());
    EXPECT_EQ(seen, Decoder.FileHandle());
}

namespace {

// Collects the log worker's lines, delivered synchronously on the writing thread.
class DecoderLogTest : public DecoderTest {
protected:
    struct TLine {
        TObject* Sender;
        TLogLevel Level;
        std::string Msg;
    };

    // The log worker is shared by the whole program, so TearDown has to put these settings back.
    // Synchronous delivery off the main thread means that Lines is already filled when a decoder
    // call returns, with no waiting or pumping.
    void SetUp() override {
        TFFLogWorker& w = FFLogger();
        w.SetSynchronous(true);
        w.SetTriggerEventInMainThread(false);
        w.SetLogWithTime(false);
        w.SetLogWithThreadID(false);
        w.SetLogLevel(llInfo);
        w.SetOnLog([this](TObject* ASender, int, TLogLevel ALevel, const std::string& AMsg) {
            Lines.push_back({ASender, ALevel, AMsg});
        });
        Decoder.SetName("dec");
    }
    void TearDown() override {
        TFFLogWorker& w = FFLogger();
        // The handler captures this fixture, so it must be removed before the object is destroyed.
        w.SetOnLog(nullptr);
        w.SetSynchronous(false);
        w.SetLogWithTime(true);
        w.SetLogWithThreadID(true);
        // The level is reset as well because a test's -loglevel option changes it for the whole
        // program.
        w.SetLogLevel(llInfo);
    }

    // Returns the first line that contains the text, or null. The pointer goes into the Lines
    // vector, so it is valid only until another line is logged or Lines is cleared.
    const TLine* Find(const std::string& AText) const {
        for (const TLine& l : Lines)
            if (l.Msg.find(AText) != std::string::npos) return &l;
        return nullptr;
    }

    std::vector<TLine> Lines;
};

} // namespace

TEST_F(DecoderLogTest, ComponentLinesNameTheDecoder) {
    const std::string missing = File("missing.mp4");
    EXPECT_FALSE(Decoder.LoadFile(missing));
    const TLine* error = Find(missing + ": No such file or directory");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->Sender, &Decoder);
    EXPECT_EQ(error->Level, llError);
    EXPECT_NE(error->Msg.find("[TDERevedor.dec] "), std::string::npos) << error->Msg;

    // The name "mp4" is enough, although the format reports itself with the list
    // "mov,mp4,m4a,3gp,3g2,mj2". This load adds to Lines, so the pointer found above is not used
    // after it.
    Open("clip.mp4", "-f mp4");
    const TLine* parse = Find("ParseOptions: -f mp4");
    ASSERT_NE(parse, nullptr);
    EXPECT_EQ(parse->Level, llInfo);
}

TEST_F(DecoderLogTest, LogLevelOptionReachesThePipeline) {
    Open("clip.mp4", "-loglevel error");
    EXPECT_EQ(FFLogger().LogLevel(), llError);
    // Drops what the load has logged, so the next search sees only the lines of the seek.
    Lines.clear();
    ASSERT_TRUE(Decoder.Seek(0, {}));  // its position lines are debug lines
    EXPECT_EQ(Find("current position"), nullptr);
    Open("clip.mp4", "-loglevel debug");
    EXPECT_EQ(FFLogger().LogLevel(), llDebug);
    ASSERT_TRUE(Decoder.Seek(0, {}));
    EXPECT_NE(Find("TDERevedor.dec: current position"), nullptr);
}

TEST_F(DecoderLogTest, HelpOptionPrintsTheDecoderOptions) {
    // Asking for help makes LoadFile return false even though the file is fine: the options are
    // printed and nothing is loaded.
    EXPECT_FALSE(Decoder.LoadFile(File("clip.mp4"), "-h"));
    const TLine* help = Find("usage: DERevedor.LoadFile(input_file, [options])");
    ASSERT_NE(help, nullptr);
    // The whole help text arrives as a single log message, so the order of its sections can be
    // compared by position within one string.
    const std::string& text = help->Msg;
    const size_t main = text.find("Main options:");
    const size_t format = text.find("-f fmt");
    const size_t advanced = text.find("Advanced options:");
    ASSERT_NE(main, std::string::npos) << text;
    ASSERT_NE(format, std::string::npos) << text;
    EXPECT_LT(main, format);
    EXPECT_NE(text.find("force format"), std::string::npos);
    EXPECT_NE(advanced, std::string::npos) << text;
    // The libraries' decoding options follow.
    EXPECT_NE(text.find("AVCodecContext AVOptions:"), std::string::npos);
    EXPECT_NE(text.find("AVFormatContext AVOptions:"), std::string::npos);
}

TEST_F(DecoderTest, DataThatDoesNotDecodeIsRefusedNamingTheFile) {
    // Random data named like an mp3 file: refused when it is opened, or, behind a real
    // second of sound, once most of its first 32 MiB has failed to decode.
    const std::string random = AppendRandomBytes(File("random.mp3"), 8 << 20);
    TMediaSpec sound;
    sound.Video = false;
    sound.Audio[0].Codec = "libmp3lame";
    Media->Add("noisy.mp3", sound);
    const std::string noisy = AppendRandomBytes(File("noisy.mp3"), 40 << 20);

    TDERevedor opened;
    EXPECT_FALSE(opened.LoadFile(random));
    EXPECT_EQ(opened.LastErrMsg(), random + ": none of its streams can be decoded (no sound format or picture size found)");

    ASSERT_TRUE(Decoder.LoadFile(noisy)) << Decoder.LastErrMsg();
    int blocks = 0;
    TDecodeResult r;
    while ((r = Decoder.Decode(dtAudio)) == drAudio) ++blocks;
    EXPECT_GT(blocks, 30);
    EXPECT_TRUE(Decoder.InputFailed());
    EXPECT_FALSE(Decoder.Eof());
    EXPECT_EQ(Decoder.LastErrMsg(), noisy + ": its sound does not decode: the decoder refused most of its first 32 MiB");
    EXPECT_LT(Decoder.Position(), 34 << 20);
    EXPECT_EQ(Decoder.Decode(dtAudio), drError);
    EXPECT_TRUE(Decoder.InputFailed());
    // Another file starts afresh.
    Open("tone.wav");
    EXPECT_FALSE(Decoder.InputFailed());
    EXPECT_EQ(Decoder.Decode(dtAudio), drAudio);
}

namespace {

// What a decoder tells of its file, for comparing one description with another.
std::string DescriptionOf(TDERevedor& ADecoder) {
    std::string text = ADecoder.FileInfoText();
    text += "|" + ADecoder.FileName() + "|" + ADecoder.FormatName() + "|" + ADecoder.FormatLongName();
    text += FormatText("|size %lld streams %d programs %d a %d v %d s %d", static_cast<long long>(ADecoder.FileSize()),
                       ADecoder.StreamCount(), ADecoder.ProgramCount(), ADecoder.AudioStreamCount(),
                       ADecoder.VideoStreamCount(), ADecoder.SubtitleStreamCount());
    const TFileStreamInfo file = ADecoder.FileStreamInfo();
    text += FormatText("|start %lld duration %lld rate %d ", static_cast<long long>(file.StartTime),
                       static_cast<long long>(file.Duration), file.BitRate) + file.Title + file.Album;
    for (int i = 0; i < ADecoder.StreamCount(); ++i) {
        if (ADecoder.IsVideoStream(i)) {
            const TVideoStreamInfo v = ADecoder.VideoStreamInfos(i);
            text += FormatText("|video %s %dx%d fmt %d sar %d:%d fps %d/%d dur %lld ", v.CodecName.c_str(), v.Width,
                               v.Height, v.PixFmt, v.SAR.num, v.SAR.den, v.FrameRate.num, v.FrameRate.den,
                               static_cast<long long>(v.DurationScaled)) + v.Language;
        } else if (ADecoder.IsAudioStream(i)) {
            const TAudioStreamInfo a = ADecoder.AudioStreamInfos(i);
            text += FormatText("|audio %s %d Hz %d ch fmt %d start %lld ", a.CodecName.c_str(), a.SampleRate,
                               a.Channels, a.SampleFormat, static_cast<long long>(a.StartTimeScaled)) + a.Language;
        } else if (ADecoder.IsSubtitleStream(i)) {
            const TSubtitleStreamInfo s = ADecoder.SubtitleStreamInfos(i);
            text += FormatText("|subtitle %s %d ", s.CodecName.c_str(), s.SubFormat) + s.Language;
        }
    }
    return text;
}

// The kind, time and bytes of the first few results of decoding both kinds.
std::vector<std::string> FirstResults(TDERevedor& ADecoder, int ACount) {
    std::vector<std::string> results;
    for (int i = 0; i < ACount; ++i) {
        const TDecodeResult r = ADecoder.Decode(dtBoth);
        if (r == drError) {
            results.push_back("error " + ADecoder.LastErrMsg());
            break;
        }
        const uint8_t* data = r == drVideo ? ADecoder.FrameInfo().Buffer : ADecoder.WaveInfo().Buffer;
        const int size = r == drVideo ? ADecoder.FrameInfo().Size : ADecoder.WaveInfo().Size;
        const int64_t pts = r == drVideo ? ADecoder.FrameInfo().PTS : ADecoder.WaveInfo().PTS;
        results.push_back(FormatText("%s %lld ", r == drVideo ? "video" : "audio", static_cast<long long>(pts)) +
                          std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)));
    }
    return results;
}

} // namespace

TEST_F(DecoderTest, AReleasedFileIsDescribedAsWhenOpenAndReadAgainFromItsStart) {
    for (const char* name : {"described.mkv", "clip.mp4", "tone.wav", "still.png", "prog.ts"}) {
        SCOPED_TRACE(name);
        TDERevedor fresh;
        ASSERT_TRUE(fresh.LoadFile(File(name))) << fresh.LastErrMsg();
        const std::vector<std::string> start = FirstResults(fresh, 4);
        ASSERT_FALSE(start.empty());
        ASSERT_NE(start.front().compare(0, 5, "error"), 0) << start.front();

        // Part-way through: what reading has learnt of the streams belongs to the description.
        Open(name);
        EXPECT_EQ(FirstResults(Decoder, 2).size(), std::min<size_t>(2, start.size()));
        const std::string described = DescriptionOf(Decoder);
        ASSERT_TRUE(Decoder.Rereadable());
        ASSERT_TRUE(Decoder.ReleaseFile());
        EXPECT_TRUE(Decoder.FileReleased());
        EXPECT_FALSE(Decoder.DecodingOpen());
        ASSERT_NE(Decoder.FileHandle(), nullptr);
        EXPECT_EQ(Decoder.FileHandle()->pb, nullptr) << "the description reads nothing";
        EXPECT_EQ(DescriptionOf(Decoder), described);
        EXPECT_TRUE(Decoder.Rewind()) << "a released file is at its start already";

        // The next decode opens the file again, from its start.
        EXPECT_EQ(FirstResults(Decoder, 4), start);
        EXPECT_FALSE(Decoder.FileReleased());
    }
}

TEST_F(DecoderTest, AFileThatCannotBeReadAgainIsNotReleased) {
    // A FIFO: what was read of it is gone, it cannot seek.
    const std::string fifo = File("piped.wav");
    std::filesystem::remove(fifo);
    const TFifoFeed feed(fifo, ReadFile(File("tone.wav")));
    ASSERT_TRUE(Decoder.LoadFile(fifo)) << Decoder.LastErrMsg();
    ASSERT_TRUE(Decoder.DecodeAudio()) << Decoder.LastErrMsg();
    EXPECT_FALSE(Decoder.Rereadable());
    EXPECT_FALSE(Decoder.ReleaseFile());
    EXPECT_FALSE(Decoder.FileReleased());
    EXPECT_NE(Decoder.FileHandle()->pb, nullptr) << "still open";
    // It goes on where it was.
    int64_t bytes = Decoder.WaveInfo().Size;
    while (Decoder.DecodeAudio()) bytes += Decoder.WaveInfo().Size;
    EXPECT_TRUE(Decoder.Eof());
    EXPECT_GT(bytes, 0);

    // A file attached from outside is not the decoder's to close.
    TDERevedor owner;
    ASSERT_TRUE(owner.LoadFile(File("clip.mp4"))) << owner.LastErrMsg();
    TDERevedor attached;
    attached.SetFileHandle(owner.FileHandle());
    EXPECT_FALSE(attached.ReleaseFile());
    EXPECT_EQ(attached.FileHandle(), owner.FileHandle());
}

TEST_F(DecoderTest, AReleasedFileThatIsGoneFailsTheInputNamingIt) {
    const std::string copy = File("gone.mp4");
    std::filesystem::copy_file(File("clip.mp4"), copy, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(Decoder.LoadFile(copy)) << Decoder.LastErrMsg();
    const std::string described = DescriptionOf(Decoder);
    ASSERT_TRUE(Decoder.ReleaseFile());
    std::filesystem::remove(copy);
    EXPECT_EQ(Decoder.Decode(dtBoth), drError);
    EXPECT_TRUE(Decoder.InputFailed());
    EXPECT_EQ(Decoder.LastErrMsg(), copy + ": No such file or directory");
    // Still released and described; a later decode fails the same way.
    EXPECT_TRUE(Decoder.FileReleased());
    EXPECT_EQ(DescriptionOf(Decoder), described);
    EXPECT_EQ(Decoder.Decode(dtVideo), drError);
    EXPECT_EQ(Decoder.LastErrMsg(), copy + ": No such file or directory");
}
