// Audio from the decoder component: resampling to the desired channels, rate and sample
// format, block time stamps and durations, ReadAudio, mixed video and audio decoding and
// the choice of audio stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "components/FFDecode.h"
#include "support/MediaGenerator.h"
#include "support/MediaSet.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// The generated files are shared by the whole suite, while googletest builds a new fixture, and so
// a new Decoder, for each test. Desired formats set in one test therefore never reach the next,
// but within a test they stay on the Decoder.
class DecoderAudioTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A failed load leaves the function here, before Media is allocated; TearDownTestSuite
        // then deletes a null pointer, which does nothing.
        ASSERT_TRUE(FFLoader().Load(DecoderLibraries)) << FFLoader().LastErrMsg();
        Media = new TMediaSet();
        TMediaSpec wav;
        wav.Video = false;  // 1 s of 440 Hz, 44100 Hz stereo signed 16-bit
        Media->Add("tone.wav", wav);
        Media->Add("clip.mp4");  // 25 pictures and 1 s of aac
        TMediaSpec multi;
        // Both entries start as equal defaults and are then made to differ in rate, channels and
        // tone.
        multi.Audio.assign(2, TAudioSpec{});
        multi.Audio[0].SampleRate = 48000;
        multi.Audio[0].Channels = 1;
        multi.Audio[1].SampleRate = 22050;
        multi.Audio[1].ToneHz = 600;
        Media->Add("multi.mkv", multi);
    }
    static void TearDownTestSuite() {
        delete Media;
        Media = nullptr;
    }

    void Open(const std::string& AName) {
        // The name becomes part of the end-of-file text the tests compare, "TDERevedor.aud: stream
        // eof reached."
        Decoder.SetName("aud");
        ASSERT_TRUE(Decoder.LoadFile(Media->File(AName))) << Decoder.LastErrMsg();
    }

    // Decodes every audio block; returns all bytes.
    std::vector<uint8_t> DecodeAllAudio(int AStreamIndex = -1) {
        std::vector<uint8_t> bytes;
        int64_t expectedPts = AV_NOPTS_VALUE;
        while (Decoder.DecodeAudio(AStreamIndex)) {
            const TWaveInfo& w = Decoder.WaveInfo();
            EXPECT_TRUE(w.Ready);
            EXPECT_GT(w.Size, 0);
            // Bytes in one second of sound. For 16-bit stereo at 44100 Hz that is 2 * 44100 * 2 =
            // 176400, so a block of 4096 bytes must report 23220 microseconds.
            const double perSecond = static_cast<double>(w.BytesPerSample) * w.SampleRate * w.Channels;
            EXPECT_EQ(w.Duration, std::llround(w.Size * 1000000.0 / perSecond));
            // Blocks follow each other without gaps (the resampler's delay is a few
            // samples at most).  The first starts at 0, or one aac frame later where the
            // container marks the encoder's priming samples to be skipped.
            if (expectedPts == AV_NOPTS_VALUE)
                EXPECT_LE(w.PTS, 50000);
            else
                EXPECT_NEAR(w.PTS, expectedPts, 2000) << "block at byte " << bytes.size();
            // Taken from the block's own time stamp and not from a running sum, so one gap fails
            // once and rounding does not add up over the file.
            expectedPts = w.PTS + w.Duration;
            bytes.insert(bytes.end(), w.Buffer, w.Buffer + w.Size);
        }
        return bytes;
    }

    static TMediaSet* Media;
    TDERevedor Decoder;
};

TMediaSet* DecoderAudioTest::Media = nullptr;

} // namespace

TEST_F(DecoderAudioTest, ResamplesToTheDesiredFormat) {
    const struct {
        int rate, channels;
        AVSampleFormat format;
        AVSampleFormat expectedFormat;
        int bytesPerSample;
    } cases[] = {
        {44100, 2, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16, 2},   // as stored: no resampler
        {22050, 1, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_FLT, 4},
        {48000, 2, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32, 4},
        {8000, 6, AV_SAMPLE_FMT_U8, AV_SAMPLE_FMT_U8, 1},
        {32000, 1, AV_SAMPLE_FMT_DBLP, AV_SAMPLE_FMT_DBL, 8},  // planar is delivered packed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + " channels");
        // Opened anew for each case, since the case before has read the file to its end.
        Open("tone.wav");
        Decoder.SetDesireAudioSampleRate(c.rate);
        Decoder.SetDesireAudioChannels(c.channels);
        Decoder.SetDesireAudioSampleFormat(c.format);
        // The setter already replaces a planar format with its packed one, so the getter shows the
        // format that will be delivered, before anything is decoded.
        EXPECT_EQ(Decoder.DesireAudioSampleFormat(), c.expectedFormat);
        const TWaveInfo& w = Decoder.WaveInfo();
        EXPECT_EQ(w.SampleRate, c.rate);
        EXPECT_EQ(w.Channels, c.channels);
        EXPECT_EQ(w.SampleFormat, c.expectedFormat);
        EXPECT_EQ(w.BytesPerSample, c.bytesPerSample);
        // For the second case this is 22050 * 1 * 4 = 88200.
        EXPECT_EQ(w.BytesPerSecond, c.rate * c.channels * c.bytesPerSample);

        const std::vector<uint8_t> bytes = DecodeAllAudio();
        // One frame is a sample for every channel, 6 bytes in the case of six 8-bit channels. A
        // remainder would mean that part of a frame was lost or added.
        const int frame = c.channels * c.bytesPerSample;
        ASSERT_EQ(bytes.size() % frame, 0u);
        // One second in, one second out: every sample, the resampler's tail included.
        EXPECT_NEAR(static_cast<double>(bytes.size() / frame), c.rate, 2);
        // DecodeAllAudio stopped at the end of the file; asking again must fail once more with the
        // same text.
        EXPECT_EQ(Decoder.Decode(dtAudio), drError);
        EXPECT_EQ(Decoder.LastErrMsg(), "TDERevedor.aud: stream eof reached.");
        // Only this case delivers the stored samples untouched, so they can be compared exactly
        // with the tone, a sine at half of full scale. Frame n starts at byte 4 * n, left before
        // right; for n = 100 the expected value is -233.
        if (c.rate == 44100) {
            ASSERT_EQ(bytes.size(), 44100u * 4);
            for (int n : {0, 100, 12345, 44099}) {
                int16_t left, right;
                std::memcpy(&left, &bytes[n * 4], 2);
                std::memcpy(&right, &bytes[n * 4 + 2], 2);
                const int expected = static_cast<int>(std::lround(0.5 * std::sin(2 * M_PI * 440 * n / 44100.0) * 32767));
                EXPECT_EQ(left, expected) << n;
                EXPECT_EQ(right, expected) << n;
            }
        }
        Decoder.CloseFile();
    }
}

TEST_F(DecoderAudioTest, ChangingTheDesiredFormatStartsAFreshBlock) {
    Open("tone.wav");
    ASSERT_TRUE(Decoder.DecodeAudio());
    const int size = Decoder.WaveInfo().Size;

    Decoder.SetDesireAudioSampleRate(44100);  // the current value: nothing changes
    EXPECT_TRUE(Decoder.WaveInfo().Ready);
    EXPECT_EQ(Decoder.WaveInfo().Size, size);

    // A really different rate drops the current block: Ready and Size are reset, while the format
    // fields describe the new rate at once.
    Decoder.SetDesireAudioSampleRate(11025);
    EXPECT_FALSE(Decoder.WaveInfo().Ready);
    EXPECT_EQ(Decoder.WaveInfo().Size, 0);
    EXPECT_EQ(Decoder.WaveInfo().SampleRate, 11025);
    EXPECT_EQ(Decoder.WaveInfo().BytesPerSecond, 11025 * 4);
    uint8_t byte;
    EXPECT_EQ(Decoder.ReadAudio(&byte, 1), 1);  // decodes a block in the new format
    const TWaveInfo& w = Decoder.WaveInfo();
    EXPECT_EQ(w.SampleRate, 11025);
    EXPECT_EQ(w.Duration, std::llround(w.Size * 1000000.0 / (11025 * 4)));
}

TEST_F(DecoderAudioTest, ReadAudioDeliversTheBlocksAsOneStream) {
    Open("tone.wav");
    // Set once for the whole test. The loop below does not repeat it, so the comparison with
    // blocks relies on the setting outliving CloseFile and the next load.
    Decoder.SetDesireAudioChannels(1);
    const std::vector<uint8_t> blocks = DecodeAllAudio();
    Decoder.CloseFile();

    // One second of 16-bit mono is about 88200 bytes: 333 is odd and cuts through samples, and
    // 100000 asks for more than the whole stream holds.
    for (int chunk : {1000, 333, 100000}) {
        SCOPED_TRACE(chunk);
        Open("tone.wav");
        std::vector<uint8_t> read, buffer(chunk);
        int n;
        while ((n = Decoder.ReadAudio(buffer.data(), chunk)) > 0) {
            // A short read is accepted only as the last one, when it completes the stream.
            EXPECT_TRUE(n == chunk || read.size() + n == blocks.size()) << n;
            read.insert(read.end(), buffer.begin(), buffer.begin() + n);
        }
        EXPECT_EQ(n, -1);
        EXPECT_EQ(read, blocks);
        Decoder.CloseFile();
    }
}

TEST_F(DecoderAudioTest, DecodingBothKindsGivesEveryPictureAndAllTheSound) {
    Open("clip.mp4");
    int pictures = 0;
    // Starts below zero so that a first picture at time 0 passes the strict comparison.
    int64_t bytes = 0, lastPicture = -1;
    TDecodeResult r;
    while ((r = Decoder.Decode(dtBoth)) != drError) {
        if (r == drVideo) {
            EXPECT_GT(Decoder.FrameInfo().PTS, lastPicture);
            lastPicture = Decoder.FrameInfo().PTS;
            ++pictures;
        } else {
            EXPECT_EQ(Decoder.WaveInfo().StreamIndex, 1);
            bytes += Decoder.WaveInfo().Size;
        }
    }
    EXPECT_EQ(pictures, 25);
    EXPECT_NEAR(static_cast<double>(bytes) / 4, 44100, 1024);  // aac works in blocks of 1024
    EXPECT_EQ(Decoder.LastErrMsg(), "TDERevedor.aud: stream eof reached.");
}

TEST_F(DecoderAudioTest, AudioOnlyFileHasNoPictures) {
    Open("tone.wav");
    EXPECT_EQ(Decoder.Decode(dtVideo), drError);
    EXPECT_EQ(Decoder.LastErrMsg(), "no video stream.");
    // An int argument selects the overload that takes a stream index and returns a bool.
    EXPECT_FALSE(Decoder.Decode(-1));
    EXPECT_EQ(Decoder.LastErrMsg(), "no video stream.");
    int blocks = 0;
    TDecodeResult r;
    while ((r = Decoder.Decode(dtBoth)) == drAudio) ++blocks;
    // The loop stops at the first result that is not sound, so drError in r also shows that no
    // picture was ever reported.
    EXPECT_GT(blocks, 0);
    EXPECT_EQ(r, drError);
    EXPECT_EQ(Decoder.LastErrMsg(), "TDERevedor.aud: stream eof reached.");
}

TEST_F(DecoderAudioTest, ChoosesTheAudioStream) {
    Open("multi.mkv");
    ASSERT_EQ(Decoder.AudioStreamCount(), 2);
    // Indexes count all streams of the file; 0 is not sound, as the bad cases below show.
    for (int stream : {2, 1}) {
        SCOPED_TRACE(stream);
        // Without this the second pass would begin at the end of the file, where the first one
        // stopped.
        ASSERT_TRUE(Decoder.Seek(0, {}));
        Decoder.SetDesireAudioChannels(1);
        Decoder.SetDesireAudioSampleRate(8000);
        const std::vector<uint8_t> bytes = DecodeAllAudio(stream);
        EXPECT_EQ(Decoder.AudioStreamIndex(), stream);
        // Two bytes per mono sample, so either stream comes to about 16000 bytes whatever its
        // stored rate and channels.
        EXPECT_NEAR(static_cast<double>(bytes.size()) / 2, 8000, 300);
    }
    const struct {
        int index;
        const char* error;
    } bad[] = {{0, "stream #0 is not audio stream."}, {9, "stream index #9 is invalid."}};
    for (const auto& b : bad) {
        EXPECT_FALSE(Decoder.DecodeAudio(b.index));
        EXPECT_EQ(Decoder.LastErrMsg(), b.error);
        uint8_t buffer[16];
        // ReadAudio returns -1 for a bad index, the same value as at the end of the stream.
        EXPECT_EQ(Decoder.ReadAudio(buffer, sizeof buffer, b.index), -1);
    }
}

TEST_F(DecoderAudioTest, SeekingMovesTheAudio) {
    Open("tone.wav");
    ASSERT_TRUE(Decoder.Seek(500000, {}));
    ASSERT_TRUE(Decoder.DecodeAudio());
    EXPECT_NEAR(Decoder.WaveInfo().PTS, 500000, 1000);
    // The block decoded to check the time stamp belongs to the total too; the loop adds only those
    // after it.
    int64_t bytes = Decoder.WaveInfo().Size;
    while (Decoder.DecodeAudio()) bytes += Decoder.WaveInfo().Size;
    // From 500000 microseconds half a second remains: 22050 frames of 4 bytes.
    EXPECT_NEAR(static_cast<double>(bytes) / 4, 22050, 50);
}
