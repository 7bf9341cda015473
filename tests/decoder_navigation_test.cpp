// Decoding pictures with the decoder component: every frame in order with its time
// stamp, the end of the file, seeking, next/previous (key) frame, the filter chain and
// bitmap copies; each also with the pictures decoded on a read-ahead thread.  The clips carry their frame index in every picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "components/FFDecode.h"
#include "options/FFmpegException.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"
#include "support/FifoFeed.h"
#include "support/MediaGenerator.h"
#include "support/MediaSet.h"
#include "support/TempDir.h"
#include "support/Watchdog.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

constexpr int64_t FrameUs = 40000;  // 25 fps

// Index coded in the current picture (luma plane of a YUV picture, or the green byte of
// a packed RGB picture).
int PictureIndex(const TFrameInfo& APicture) {
    switch (APicture.PixFmt) {
    case AV_PIX_FMT_RGB24:
    case AV_PIX_FMT_BGR24:
        return ReadFrameIndex(APicture.Picture.data[0], APicture.Picture.linesize[0], APicture.Width, APicture.Height,
                              3, 1);
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_RGBA:
        return ReadFrameIndex(APicture.Picture.data[0], APicture.Picture.linesize[0], APicture.Width, APicture.Height,
                              4, 1);
    default:
        return ReadFrameIndex(APicture.Picture.data[0], APicture.Picture.linesize[0], APicture.Width,
                              APicture.Height);
    }
}

class DecoderNavigationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader().Load(DecoderLibraries)) << FFLoader().LastErrMsg();
        Media = new TMediaSet();
        TMediaSpec clip;
        clip.FrameCount = 50;
        clip.GopSize = 12;
        for (const char* name : {"clip.mp4", "clip.mkv", "clip.avi"}) Media->Add(name, clip);
        TMediaSpec bframes = clip;
        bframes.MaxBFrames = 2;
        Media->Add("bframes.mp4", bframes);
    }
    static void TearDownTestSuite() {
        delete Media;
        Media = nullptr;
    }

    void Open(const std::string& AName, const std::string& AOptions = "") {
        Decoder.SetName("dec");
        ASSERT_TRUE(Decoder.LoadFile(Media->File(AName), AOptions)) << Decoder.LastErrMsg();
    }

    // Decodes the next picture and returns its index (-1 when none).
    int Next() { return Decoder.Decode(-1) ? PictureIndex(Decoder.FrameInfo()) : -1; }

    static TMediaSet* Media;
    TDERevedor Decoder;
};

TMediaSet* DecoderNavigationTest::Media = nullptr;

} // namespace

// Packed pictures are copies in the component's buffer; without packing the planes are
// the decoder's own, and the same pictures.
TEST_F(DecoderNavigationTest, DecodesEveryFrameInOrderThenReportsTheEnd) {
    for (const bool ahead : {false, true})
    for (const bool packed : {true, false})
    for (const char* name : {"clip.mp4", "clip.mkv", "clip.avi", "bframes.mp4"}) {
        SCOPED_TRACE(std::string(name) + (packed ? " packed" : " unpacked") + (ahead ? ", read ahead" : ""));
        TDERevedor& d = Decoder;
        d.SetPackedPicture(packed);
        d.SetReadAhead(ahead);
        Open(name);
        std::vector<int> indexes;
        std::vector<int64_t> times;
        TDecodeResult r;
        while ((r = d.Decode(dtVideo)) == drVideo) {
            const TFrameInfo& p = d.FrameInfo();
            indexes.push_back(PictureIndex(p));
            times.push_back(p.PTS);
            ASSERT_EQ(p.Buffer != nullptr, packed);
            if (packed)
                EXPECT_EQ(p.Picture.data[0], p.Buffer);
            else
                EXPECT_EQ(p.Picture.data[0], p.Frame->data[0]);
        }
        ASSERT_EQ(indexes.size(), 50u);
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(indexes[i], i);
            EXPECT_NEAR(times[i], i * FrameUs, 1) << "picture " << i;
        }
        EXPECT_EQ(d.FrameInfo().Width, 64);
        EXPECT_EQ(d.FrameInfo().Height, 48);
        EXPECT_EQ(d.FrameInfo().PixFmt, AV_PIX_FMT_YUV420P);
        EXPECT_TRUE(d.Eof());
        EXPECT_EQ(d.LastErrMsg(), "TDERevedor.dec: stream eof reached.");
        // A further call fails at once with the same text.
        EXPECT_EQ(d.Decode(dtVideo), drError);
        EXPECT_EQ(d.LastErrMsg(), "TDERevedor.dec: stream eof reached.");
        EXPECT_FALSE(d.Decode(-1));
        d.CloseFile();
    }
}

TEST_F(DecoderNavigationTest, SeekLandsOnTheKeyFrameOnTheAskedSide) {
    // Key frames at 0, 12, 24, 36, 48.  Targets lie clear of half-frame points: a time
    // is rounded to the nearest tick of the stream's time base (1/25 s in avi).
    const struct {
        int64_t target;
        TSeekFlags flags;
        int expected;
    } cases[] = {
        {500000, {sfBackward}, 12}, {500000, {}, 24},          {480000, {sfBackward}, 12}, {0, {}, 0},
        {1450000, {sfBackward}, 36}, {1000000, {sfBackward}, 24}, {40000, {sfBackward}, 0},
    };
    // Both containers index every key frame (the matroska muxer writes one cue here).
    // With read-ahead, each seek stops the thread that decodes ahead of the last picture.
    for (const bool ahead : {false, true})
    for (const char* name : {"clip.mp4", "clip.avi"}) {
        Decoder.SetReadAhead(ahead);
        Open(name);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(c.target) + (ahead ? ", read ahead" : ""));
            ASSERT_TRUE(Decoder.Seek(c.target, c.flags)) << Decoder.LastErrMsg();
            EXPECT_FALSE(Decoder.FrameInfo().Ready);
            EXPECT_EQ(Next(), c.expected);
            EXPECT_EQ(Decoder.FrameInfo().PTS, c.expected * FrameUs);
            EXPECT_TRUE(Decoder.FrameInfo().IsKeyFrame);
        }
        // Decoding continues in order after a seek, to the end.
        ASSERT_TRUE(Decoder.Seek(1450000, {sfBackward}));
        int count = 0;
        while (Next() >= 0) ++count;
        EXPECT_EQ(count, 14);  // 36 .. 49
        EXPECT_TRUE(Decoder.Eof());
        // After the end a seek starts again.
        ASSERT_TRUE(Decoder.Seek(0, {}));
        EXPECT_FALSE(Decoder.Eof());
        EXPECT_EQ(Next(), 0);
        Decoder.CloseFile();
    }
}

TEST_F(DecoderNavigationTest, StepsToNextAndPreviousFramesAndKeyFrames) {
    enum TStep { NextKey, PreviousKey, Previous };
    const struct {
        int start;
        TStep step;
        int expected;
    } cases[] = {
        {3, NextKey, 12},     {12, NextKey, 24},    {30, NextKey, 36},     {40, NextKey, 48},     {30, PreviousKey, 24},
        {24, PreviousKey, 12}, {13, PreviousKey, 12}, {5, PreviousKey, 0},   {0, PreviousKey, 0},
        {30, Previous, 29},    {24, Previous, 23},    {13, Previous, 12},    {12, Previous, 11},
        {1, Previous, 0},      {49, Previous, 48},
    };
    for (const bool ahead : {false, true})
    for (const char* name : {"clip.mp4", "clip.avi", "clip.mkv"}) {
        // Without an entry for every key frame the library can only land on an earlier
        // one: key-frame steps are then checked for what any index guarantees.
        const bool fullIndex = std::string(name) != "clip.mkv";
        Decoder.SetReadAhead(ahead);
        Open(name);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + ": from " + std::to_string(c.start) + " step " + std::to_string(c.step) +
                         (ahead ? ", read ahead" : ""));
            ASSERT_TRUE(Decoder.Seek(0, {}));
            for (int i = 0; i <= c.start; ++i) ASSERT_EQ(Next(), i);
            bool ok = false;
            switch (c.step) {
            case NextKey: ok = Decoder.DecodeNextKeyFrame(); break;
            case PreviousKey: ok = Decoder.DecodePreviousKeyFrame(); break;
            case Previous: ok = Decoder.DecodePreviousFrame(); break;
            }
            ASSERT_TRUE(ok) << Decoder.LastErrMsg();
            const int index = PictureIndex(Decoder.FrameInfo());
            EXPECT_EQ(Decoder.FrameInfo().PTS, index * FrameUs);
            if (fullIndex || c.step == Previous) {
                EXPECT_EQ(index, c.expected);
            } else {
                EXPECT_TRUE(Decoder.FrameInfo().IsKeyFrame);
                EXPECT_EQ(index % 12, 0);
                if (c.step == PreviousKey) {
                    EXPECT_TRUE(index < c.start || index == 0) << index;
                } else if (c.step == NextKey) {
                    EXPECT_GT(index, c.start);
                }
            }
            // Decoding goes on forward from there.
            if (index < 49) {
                EXPECT_EQ(Next(), index + 1);
            }
        }
        Decoder.CloseFile();
    }
}

// Pictures and sound decoded together: with read-ahead the results, their order, their
// times and the sound's bytes are those of decoding on the calling thread alone, also
// when the file is closed, rewound or switched off from read-ahead part-way.
TEST_F(DecoderNavigationTest, ReadAheadGivesTheSameResultsInTheSameOrder) {
    struct TResult {
        TDecodeResult Kind;
        int64_t PTS;
        int Index;  // the picture's index, or the sound block's byte count
        uint32_t Sum;
        bool operator==(const TResult&) const = default;
    };
    const auto decodeAll = [this](bool AAhead, int AStopAfter) {
        std::vector<TResult> results;
        Decoder.SetReadAhead(AAhead);
        TDecodeResult r;
        while ((r = Decoder.Decode(dtBoth)) != drError) {
            if (r == drVideo) {
                results.push_back({r, Decoder.FrameInfo().PTS, PictureIndex(Decoder.FrameInfo()), 0});
            } else {
                const TWaveInfo& w = Decoder.WaveInfo();
                uint32_t sum = 0;
                for (int i = 0; i < w.Size; ++i) sum = sum * 31 + w.Buffer[i];
                results.push_back({r, w.PTS, w.Size, sum});
            }
            if (static_cast<int>(results.size()) == AStopAfter) break;
        }
        return results;
    };
    for (const char* name : {"clip.mp4", "clip.mkv", "clip.avi", "bframes.mp4"}) {
        SCOPED_TRACE(name);
        Open(name);
        const std::vector<TResult> plain = decodeAll(false, -1);
        ASSERT_EQ(std::count_if(plain.begin(), plain.end(), [](const TResult& AR) { return AR.Kind == drVideo; }), 50);
        ASSERT_GT(std::count_if(plain.begin(), plain.end(), [](const TResult& AR) { return AR.Kind == drAudio; }), 10);
        ASSERT_TRUE(Decoder.Rewind()) << Decoder.LastErrMsg();
        EXPECT_EQ(decodeAll(true, -1), plain);
        EXPECT_TRUE(Decoder.Eof());
        // Stopped part-way (the thread still decoding ahead), rewound, and read again.
        ASSERT_TRUE(Decoder.Rewind()) << Decoder.LastErrMsg();
        const std::vector<TResult> part = decodeAll(true, 7);
        EXPECT_EQ(part, std::vector<TResult>(plain.begin(), plain.begin() + 7));
        ASSERT_TRUE(Decoder.Rewind()) << Decoder.LastErrMsg();
        EXPECT_EQ(decodeAll(true, -1), plain);
        // Closed while the thread decodes ahead.
        ASSERT_TRUE(Decoder.Rewind()) << Decoder.LastErrMsg();
        EXPECT_EQ(decodeAll(true, 3).size(), 3u);
        Decoder.CloseFile();
    }
}

namespace {

// The byte offset in AFile of the first packet after the video packet AIndex (counted
// from 0): a source cut there holds that picture and nothing after it.  -1 when none.
int64_t OffsetAfterVideoPacket(const std::string& AFile, int AIndex) {
    AVFormatContext* raw = nullptr;
    if (av::format.avformat_open_input(&raw, AFile.c_str(), nullptr, nullptr) < 0) return -1;
    const TInputFormatPtr file(raw);
    TPacketPtr packet(av::codec.av_packet_alloc());
    int videoPackets = 0;
    bool passed = false;
    while (packet && av::format.av_read_frame(file.get(), packet.get()) >= 0) {
        const bool video = file->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        const int64_t pos = packet->pos;
        av::codec.av_packet_unref(packet.get());
        if (passed) return pos;
        if (video && videoPackets++ == AIndex) passed = true;
    }
    return -1;
}

} // namespace

// A live source that holds part-way: the pictures read before the hold reach the caller
// while the source gives nothing more, although they are fewer than a batch of the
// read-ahead's hand-over; the rest follow once it goes on.
TEST_F(DecoderNavigationTest, ReadAheadHandsOverWhatASourceThatHoldsGaveSoFar) {
    constexpr int HeldAfter = 30;
    const std::string clip = Media->File("clip.mkv");
    const int64_t holdAt = OffsetAfterVideoPacket(clip, HeldAfter);
    ASSERT_GT(holdAt, 0);
    const std::string fifo = Media->File("held.mkv");
    TFifoFeed feed(fifo, ReadFile(clip), static_cast<size_t>(holdAt));
    // Pictures kept back until more data came would wait for the read time-out (30 s),
    // which ends the input early: the watchdog fails the test before.
    TWatchdog watchdog;
    watchdog.Arm("decoding the pictures a held source gave", std::chrono::seconds(20));
    // One decoding thread: each picture comes out of the decoder with its packet.
    ASSERT_TRUE(Decoder.LoadFile(fifo, "-threads 1")) << Decoder.LastErrMsg();
    Decoder.SetReadAhead(true);
    for (int i = 0; i <= HeldAfter; ++i) ASSERT_EQ(Next(), i);
    EXPECT_TRUE(feed.Held());
    watchdog.Disarm();
    feed.Release();
    int next = HeldAfter + 1;
    while (Decoder.Decode(-1)) EXPECT_EQ(PictureIndex(Decoder.FrameInfo()), next++);
    EXPECT_EQ(next, 50);
    EXPECT_TRUE(Decoder.Eof()) << Decoder.LastErrMsg();
    Decoder.CloseFile();
}

TEST_F(DecoderNavigationTest, RewindStartsAgainWithTheSameOptionsAndSettings) {
    Open("clip.mkv", "-f matroska");
    Decoder.SetVideoFilters("scale=32:24");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Next(), i);
    ASSERT_TRUE(Decoder.Rewind()) << Decoder.LastErrMsg();
    EXPECT_EQ(Decoder.ForceFormat(), "matroska");
    EXPECT_EQ(Next(), 0);
    EXPECT_EQ(Decoder.FrameInfo().Width, 32);

    // A later load without options forgets them.
    Open("clip.mp4");
    ASSERT_TRUE(Decoder.Rewind()) << Decoder.LastErrMsg();
    EXPECT_EQ(Decoder.FormatName(), "mov,mp4,m4a,3gp,3g2,mj2");
}

TEST_F(DecoderNavigationTest, NoNextKeyFrameAfterTheLastOne) {
    Open("clip.mp4");
    ASSERT_TRUE(Decoder.Seek(1930000, {sfBackward}));
    ASSERT_EQ(Next(), 48);
    EXPECT_FALSE(Decoder.DecodeNextKeyFrame());
    EXPECT_EQ(Decoder.LastErrMsg(), "Could not seek to the next key-frame.");
}

TEST_F(DecoderNavigationTest, FilterChainChangesSizeAndFormat) {
    const struct {
        const char* filters;
        int width, height;
        AVPixelFormat format;
        int pixelBytes;  // of a packed format, 0 for 4:2:0
    } cases[] = {
        {"scale=32:24", 32, 24, AV_PIX_FMT_YUV420P, 0},
        {"pad=80:60:8:6:black", 80, 60, AV_PIX_FMT_YUV420P, 0},
        {"format=pix_fmts=rgb24", 64, 48, AV_PIX_FMT_RGB24, 3},
        {"scale=32:24,pad=40:30:4:3,format=pix_fmts=bgra", 40, 30, AV_PIX_FMT_BGRA, 4},
    };
    Open("clip.mkv");
    // On the library's threads (0) and on the decoding thread alone (1): the same pictures.
    for (const int threads : {0, 1})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filters) + " with filter threads " + std::to_string(threads));
        ASSERT_TRUE(Decoder.Seek(0, {}));
        Decoder.SetVideoFilterThreads(threads);
        Decoder.SetVideoFilters(c.filters);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(Decoder.Decode(-1)) << Decoder.LastErrMsg();
            const TFrameInfo& p = Decoder.FrameInfo();
            EXPECT_EQ(p.Width, c.width);
            EXPECT_EQ(p.Height, c.height);
            EXPECT_EQ(p.PixFmt, c.format);
            EXPECT_EQ(p.PTS, i * FrameUs);
            const int size = c.pixelBytes ? c.width * c.height * c.pixelBytes
                                          : c.width * c.height + 2 * ((c.width + 1) / 2) * ((c.height + 1) / 2);
            EXPECT_GE(p.Size, size);
            EXPECT_EQ(p.Picture.linesize[0], c.pixelBytes ? c.width * c.pixelBytes : c.width);
            if (c.width == 80) {
                // The padded border is black, the picture sits at (8, 6).
                EXPECT_LT(p.Picture.data[0][2], 32);
                EXPECT_EQ(ReadFrameIndex(p.Picture.data[0] + 6 * 80 + 8, 80, 64, 48), i);
            } else if (c.width == 40) {
                EXPECT_EQ(ReadFrameIndex(p.Picture.data[0] + 3 * 160 + 4 * 4, 160, 32, 24, 4, 1), i);
            } else {
                EXPECT_EQ(PictureIndex(p), i);
            }
        }
    }
    // A chain that cannot be built is dropped: pictures come unfiltered.
    ASSERT_TRUE(Decoder.Seek(0, {}));
    Decoder.SetVideoFilters("nosuchfilter=1");
    ASSERT_TRUE(Decoder.Decode(-1));
    EXPECT_EQ(Decoder.VideoFilters(), "");
    EXPECT_EQ(Decoder.FrameInfo().Width, 64);
    EXPECT_EQ(PictureIndex(Decoder.FrameInfo()), 0);
}

TEST_F(DecoderNavigationTest, BitmapCopiesOfTheCurrentPicture) {
    Open("clip.mp4");
    TBitmap bmp;
    EXPECT_FALSE(Decoder.CopyToBitmap(bmp));
    EXPECT_EQ(Decoder.LastErrMsg(), "picture not ready, please decode first");
    EXPECT_EQ(Decoder.GetBitmapPtr(), nullptr);
    EXPECT_EQ(Decoder.LastErrMsg(), "picture not ready, please decode first");

    for (int i = 0; i < 8; ++i) ASSERT_EQ(Next(), i);
    ASSERT_TRUE(Decoder.CopyToBitmap(bmp)) << Decoder.LastErrMsg();
    EXPECT_EQ(bmp.Width(), 64);
    EXPECT_EQ(bmp.Height(), 48);
    EXPECT_EQ(bmp.BitsPerPixel(), 32);
    EXPECT_EQ(ReadFrameIndex(bmp.Bits(), bmp.BytesPerLine(), 64, 48, 4, 1), 7);

    Decoder.SetBitmapBitsPixel(24);
    EXPECT_EQ(Decoder.BitmapBitsPixel(), 24);
    const TDIBInfo* dib = Decoder.GetBitmapPtr();
    ASSERT_NE(dib, nullptr) << Decoder.LastErrMsg();
    EXPECT_EQ(dib->BitsPixel, 24);
    EXPECT_EQ(dib->WidthBytes, 64 * 3);
    EXPECT_EQ(ReadFrameIndex(dib->Bits, dib->WidthBytes, 64, 48, 3, 1), 7);
    EXPECT_EQ(ReadFrameIndex(Decoder.Bitmap().Bits(), Decoder.Bitmap().BytesPerLine(), 64, 48, 3, 1), 7);
    EXPECT_THROW(Decoder.SetBitmapBitsPixel(12), std::invalid_argument);
}
