// The joiner component and its "ffjoin" input format, read through the media library as
// the engine reads it: stream layout, one continuous timeline over files of different
// sizes, frame rates and sample rates, silence and black pictures for the missing kind,
// sound and picture starting together at every join, trimmed files, seeking, files without duration,
// the filter texts, locking, the input texts that name no joiner, Reset or destruction
// while another thread reads, and files with gaps, damaged time stamps, a stream longer
// than the others or that shrink while they are read.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/FFJoin.h"
#include "engine/CustomFFmpeg.h"
#include "options/FFUtils.h"
#include "options/FFmpegException.h"
#include "runtime/AVPtr.h"
#include "runtime/LogWorker.h"
#include "runtime/MainThread.h"
#include "support/AvLogCapture.h"
#include "support/MediaGenerator.h"
#include "support/MediaReadBack.h"
#include "support/MediaSet.h"
#include "support/OpenWatch.h"
#include "support/RestampedCopy.h"
#include "support/TempDir.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// An owned copy of one packet, so it outlives the library's buffer. Times are in the stream's time
// base, which is one microsecond on both streams of this format.
struct TJoinedPacket {
    int64_t pts = 0, duration = 0;
    std::vector<uint8_t> data;
};

// An "ffjoin" input opened through the media library, as the engine opens it.
class TJoinedInput {
public:
    // AText reaches the format as its file name. When the open itself fails, the library has
    // already freed the context and FContext keeps its earlier value. When probing the streams
    // fails, the context stays owned here and Close still releases it. An input already open on
    // the same joiner must be closed first, because a locked joiner refuses a second reader.
    int Open(const std::string& AText) {
        AVFormatContext* ic = nullptr;
        const int ret = av::format.avformat_open_input(&ic, AText.c_str(), FindCustomInputFormat("ffjoin"), nullptr);
        if (ret < 0) return ret;
        FContext.reset(ic);
        // Probing may read packets ahead. The library queues them and hands them out again from
        // av_read_frame, so the first Read still starts at the beginning.
        return av::format.avformat_find_stream_info(ic, nullptr);
    }
    // The decimal text of the identity is the whole "file name"; the format turns it back into the
    // joiner.
    int Open(const TCustomJoiner& AJoiner) { return Open(std::to_string(AJoiner.Identity())); }
    void Close() { FContext.reset(); }
    AVFormatContext* Context() const { return FContext.get(); }
    // Needs a successful Open before it; neither the context nor the index is checked.
    AVStream* Stream(int AIndex) const { return FContext->streams[AIndex]; }

    // The next packet, waiting out "try again"; the library's result.
    int Read(AVPacket* APacket) {
        // Retries at once, without sleeping, so the caller sees either a packet or a final result.
        for (;;) {
            const int ret = av::format.av_read_frame(FContext.get(), APacket);
            if (ret != AVERROR(EAGAIN)) return ret;
        }
    }

    // Every packet up to the end, by stream; the result that ended the reading.
    int ReadAll(std::vector<TJoinedPacket>& AVideo, std::vector<TJoinedPacket>& AAudio, int ALimit = -1) {
        // Appends to both lists and never clears them, so a caller that reads twice into the same
        // lists must empty them in between. ALimit counts packets of both kinds together. Reaching
        // it returns 0, while the natural end returns the library's error, AVERROR_EOF after a
        // complete read.
        TPacketPtr pkt(av::codec.av_packet_alloc());
        for (int n = 0; ALimit < 0 || n < ALimit; ++n) {
            const int ret = Read(pkt.get());
            if (ret < 0) return ret;
            const AVStream* st = Stream(pkt->stream_index);
            // Whatever is not video lands in the sound list; the joiner's streams are of these two
            // kinds.
            auto& list = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? AVideo : AAudio;
            // The bytes are copied before the unref below gives the packet's buffer back.
            list.push_back({pkt->pts, pkt->duration, std::vector<uint8_t>(pkt->data, pkt->data + pkt->size)});
            av::codec.av_packet_unref(pkt.get());
        }
        return 0;
    }

private:
    TInputFormatPtr FContext;
};

// The first channel of signed 16-bit interleaved sound, packets joined in order.
std::vector<int16_t> FirstChannel(const std::vector<TJoinedPacket>& AAudio, int AChannels) {
    // Because packets are joined without looking at their time stamps, an index in the result
    // equals a sample position on the timeline only if the sound starts at 0 and has no gaps. The
    // tests check that continuity separately.
    std::vector<int16_t> samples;
    for (const auto& p : AAudio) {
        const size_t count = p.data.size() / sizeof(int16_t);
        // Steps over the other channels: with two channels it takes values 0, 2, 4 and so on.
        for (size_t i = 0; i < count; i += static_cast<size_t>(AChannels)) {
            int16_t v;
            // Copying avoids reading a 16-bit value through a byte pointer that may not be aligned
            // for it.
            std::memcpy(&v, p.data.data() + i * sizeof(int16_t), sizeof v);
            samples.push_back(v);
        }
    }
    return samples;
}

// The tone in ACount samples from AFirst: its frequency from the zero crossings, 0 for
// (near) silence.
double ToneAt(const std::vector<int16_t>& ASamples, int64_t AFirst, int64_t ACount, int ARate) {
    // A range outside the sound gives -1, which differs from the 0 for silence and matches none of
    // the tones, so a missing stretch cannot pass for either.
    if (AFirst < 0 || AFirst + ACount > static_cast<int64_t>(ASamples.size())) return -1;
    double energy = 0;
    int crossings = 0;
    for (int64_t i = AFirst; i < AFirst + ACount; ++i) {
        energy += static_cast<double>(ASamples[i]) * ASamples[i];
        // Counts changes of sign, with zero taken as positive. The first sample has no predecessor
        // inside the range and is skipped.
        if (i > AFirst && (ASamples[i - 1] < 0) != (ASamples[i] < 0)) ++crossings;
    }
    // A root mean square below 1500 counts as silence, so faint remains of coding or resampling
    // are not measured as a tone.
    if (std::sqrt(energy / static_cast<double>(ACount)) < 1500) return 0;
    // A sine crosses zero twice per period, hence the half. For 300 Hz in 882 samples at 44100 Hz:
    // 6 periods, 12 crossings, 12 * 0.5 * 44100 / 882 = 300.
    return crossings * 0.5 * ARate / static_cast<double>(ACount);
}

// A fifth of the tone either way: 240 to 360 for 300 Hz, 800 to 1200 for 1000 Hz, 2000 to 3000 for
// 2500 Hz. These ranges do not overlap, so a match also tells which file is sounding. One crossing
// more or less in a 20 ms window shifts the result by 25 Hz, which even the lowest tone tolerates.
bool IsTone(double AMeasured, double ATone) { return std::abs(AMeasured - ATone) <= 0.2 * ATone; }

// The first sample from AFrom on where 20 ms windows hold ATone.
int64_t ToneOnset(const std::vector<int16_t>& ASamples, int64_t AFrom, double ATone, int ARate) {
    // At 44100 Hz the window is 882 samples and the step 44, about 1 ms. A window that is about
    // four fifths tone can already match, so the onset may come out a few milliseconds early;
    // callers allow for that.
    const int64_t window = ARate / 50, step = ARate / 1000;
    for (int64_t s = std::max<int64_t>(AFrom, 0); s + window <= static_cast<int64_t>(ASamples.size()); s += step)
        if (IsTone(ToneAt(ASamples, s, window, ARate), ATone)) return s;
    // No window held the tone. Callers compare the distance to a position far from 0, so this
    // value fails their check too.
    return -1;
}

// Mean luma of a packed yuv420p picture's columns [AX0, AX1).
double MeanLuma(const TJoinedPacket& APicture, int AWidth, int AHeight, int AX0, int AX1) {
    // The luma plane comes first in the packed picture and its rows have no padding, so row y
    // starts at byte y * AWidth. AX1 is exclusive and must be greater than AX0.
    double sum = 0;
    for (int y = 0; y < AHeight; ++y)
        for (int x = AX0; x < AX1; ++x) sum += APicture.data[static_cast<size_t>(y * AWidth + x)];
    return sum / (static_cast<double>(AHeight) * (AX1 - AX0));
}

class JoinerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastErrMsg();
        RegisterJoinerFormat();
        Media = new TMediaSet();
        TMediaSpec a;  // 1 s at 25 fps, 44100 Hz stereo
        a.Audio[0].ToneHz = 300;
        Media->Add("a25.mp4", a);
        TMediaSpec b;  // 1 s at 30 fps, larger, 48000 Hz mono mp2
        b.Width = 96;
        b.Height = 72;
        b.FrameRate = {30, 1};
        b.FrameCount = 30;
        b.Audio[0].Codec = "mp2";
        b.Audio[0].SampleRate = 48000;
        b.Audio[0].Channels = 1;
        b.Audio[0].ToneHz = 1000;
        Media->Add("b30.mkv", b);
        TMediaSpec quiet;  // pictures only
        quiet.FrameCount = 20;
        quiet.Audio.clear();
        Media->Add("quiet.mp4", quiet);
        TMediaSpec tone;  // sound only, 22050 Hz mono
        tone.Video = false;
        tone.AudioSeconds = 0.6;
        tone.Audio[0].SampleRate = 22050;
        tone.Audio[0].Channels = 1;
        tone.Audio[0].ToneHz = 2500;
        Media->Add("tone.wav", tone);
        TMediaSpec raw;  // an elementary stream: no duration known
        raw.Audio.clear();
        raw.FrameCount = 15;
        raw.Container = "m4v";
        Media->Add("nodur.m4v", raw);
        TMediaSpec portrait;
        portrait.Width = 48;
        portrait.Height = 64;
        portrait.Audio.clear();
        portrait.FrameCount = 3;
        Media->Add("portrait.mp4", portrait);
        TMediaSpec odd;
        odd.Width = 75;
        odd.Height = 41;
        odd.VideoCodec = "ffv1";
        odd.Audio.clear();
        odd.FrameCount = 3;
        Media->Add("odd.mkv", odd);
        TMediaSpec longer;  // 4 s at 25 fps, a key frame every 12 pictures
        longer.FrameCount = 100;
        longer.Audio[0].ToneHz = 600;
        Media->Add("long25.mkv", longer);
    }
    static void TearDownTestSuite() {
        delete Media;
        Media = nullptr;
    }

    void AddFiles(std::initializer_list<const char*> ANames) {
        for (const char* name : ANames) {
            // A failed assertion leaves this helper and marks the test failed, but the calling
            // test itself goes on.
            ASSERT_GE(Joiner.Add(Media->File(name)), 0) << Joiner.LastErrMsg();
        }
    }

    // Joined start of every file, from the files' durations.
    std::vector<int64_t> Starts() {
        // Has one entry more than there are files, the last being the joined duration. Files of 1
        // s and 0.8 s give {0, 1000000, 1800000}, so file i covers [starts[i], starts[i + 1]).
        // This holds only while every file knows its duration.
        std::vector<int64_t> starts{0};
        for (int i = 0; i < Joiner.FileCount(); ++i)
            starts.push_back(starts.back() + Joiner.Files(i)->FileStreamInfo().Duration);
        return starts;
    }

    static TMediaSet* Media;
    TVEDazode Joiner;
    // Declared after the joiner and therefore destroyed before it: an input left open by a test is
    // closed while its joiner still exists.
    TJoinedInput Input;
    std::vector<TJoinedPacket> Video, Audio;
};

TMediaSet* JoinerTest::Media = nullptr;

} // namespace

// ---- the joined timeline ----------------------------------------------------------------

TEST_F(JoinerTest, OneTimelineWhereEveryFilesSoundStartsWithItsPictures) {
    // Sound and pictures, pictures only, sound only, then another size, rate and sample rate.
    AddFiles({"a25.mp4", "quiet.mp4", "tone.wav", "b30.mkv"});
    ASSERT_EQ(Input.Open(Joiner), 0);
    AVFormatContext* ic = Input.Context();
    // File i's span is later taken as start[i] up to start[i + 1], and the last entry serves as
    // the total.
    const std::vector<int64_t> start = Starts();
    const int64_t total = start.back();

    // No desired formats were set, so the expected values below are those of the first file. The
    // video stream comes before the audio stream.
    ASSERT_EQ(ic->nb_streams, 2u);
    const AVCodecParameters* v = Input.Stream(0)->codecpar;
    const AVCodecParameters* a = Input.Stream(1)->codecpar;
    EXPECT_EQ(v->codec_id, AV_CODEC_ID_RAWVIDEO);
    EXPECT_EQ(v->width, 64);
    EXPECT_EQ(v->height, 48);
    EXPECT_EQ(v->format, AV_PIX_FMT_YUV420P);
    // The stream announces the first file's rate, although the pictures of the last file follow
    // each other every 33333 µs.
    EXPECT_EQ(av_q2d(Input.Stream(0)->avg_frame_rate), 25.0);
    EXPECT_EQ(a->codec_id, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(a->ch_layout.nb_channels, 2);
    EXPECT_EQ(a->sample_rate, 44100);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(av_q2d(Input.Stream(i)->time_base), 1e-6);
    }
    EXPECT_EQ(ic->duration, total);
    EXPECT_TRUE(Joiner.Locked());

    ASSERT_EQ(Input.ReadAll(Video, Audio), AVERROR_EOF);
    // After the last file the index stands one past the end: 4 with files 0 to 3.
    EXPECT_EQ(Joiner.CurrentIndex(), 4);

    // Sound: no gap and no overlap from 0 to the joined duration.
    ASSERT_FALSE(Audio.empty());
    EXPECT_EQ(Audio.front().pts, 0);
    for (size_t i = 1; i < Audio.size(); ++i) {
        // Exact equality in microseconds: rounding the length of single packets must not add up to
        // a gap or an overlap.
        ASSERT_EQ(Audio[i].pts, Audio[i - 1].pts + Audio[i - 1].duration) << i;
    }
    const std::vector<int16_t> sound = FirstChannel(Audio, 2);
    // Comparing the sample count with the duration shows that the packets really hold the sound
    // their time stamps claim. For 3.4 s that is 149940 samples, give or take one.
    EXPECT_NEAR(static_cast<double>(sound.size()), total * 44100.0 / 1e6, 1.0);

    // Pictures: rising time stamps, every picture of the joined size.
    for (size_t i = 0; i < Video.size(); ++i) {
        // Luma plus two quarter-size chroma planes: 64 * 48 * 3 / 2 = 4608 bytes, also for the
        // 96x72 source.
        ASSERT_EQ(Video[i].data.size(), 64u * 48 * 3 / 2);
        if (i > 0) {
            ASSERT_GT(Video[i].pts, Video[i - 1].pts);
        }
    }
    EXPECT_LT(Video.back().pts, total);

    // One row for each joined file, in list order. The sound-only file gets black pictures at the
    // joined rate, 0.6 s / 40 ms = 15, while the 30 fps file keeps its own spacing.
    const struct {
        int file;
        double tone;         // 0: silence
        bool black;          // no pictures in the file
        int64_t frame;       // µs of one picture
        int pictures;
    } files[] = {
        {0, 300, false, 40000, 25},
        {1, 0, false, 40000, 20},
        {2, 2500, true, 40000, 15},
        {3, 1000, false, 33333, 30},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        // The span excludes its end, so a picture exactly on a join belongs to the file that
        // starts there.
        const int64_t s = start[f.file], e = start[f.file + 1];
        std::vector<const TJoinedPacket*> pictures;
        for (const auto& p : Video)
            if (p.pts >= s && p.pts < e) pictures.push_back(&p);
        ASSERT_FALSE(pictures.empty());
        // One picture of tolerance, as a duration need not be a whole number of picture times.
        EXPECT_NEAR(static_cast<double>(pictures.size()), f.pictures, 1.0);
        // The file's first picture starts its span.
        EXPECT_GE(pictures.front()->pts, s);
        EXPECT_LT(pictures.front()->pts, s + f.frame);
        if (f.black) {
            for (const auto* p : pictures) {
                // 16 is the luma of black in limited range.
                ASSERT_NEAR(MeanLuma(*p, 64, 48, 0, 64), 16.0, 0.5);
            }
        } else {
            // The number painted into each picture is read back. The first must be 0 and the last
            // the highest, so neither end of the file was cut at the join.
            EXPECT_EQ(ReadFrameIndex(pictures.front()->data.data(), 64, 64, 48), 0);
            EXPECT_EQ(ReadFrameIndex(pictures.back()->data.data(), 64, 64, 48), f.pictures - 1);
        }
        // The file's sound starts with its first picture, within one picture.
        const int64_t first = av::util.av_rescale(pictures.front()->pts, 44100, 1000000);
        // One picture in samples: 1764 for 40000 µs and 1470 for 33333 µs.
        const int64_t frame = av::util.av_rescale(f.frame, 44100, 1000000);
        const int64_t end = av::util.av_rescale(e, 44100, 1000000);
        if (f.tone > 0) {
            // The search begins two pictures early, so sound that starts too soon is found as well
            // as sound that is late. For the first file this start is negative and ToneOnset
            // begins at 0.
            const int64_t onset = ToneOnset(sound, first - 2 * frame, f.tone, 44100);
            ASSERT_GE(onset, 0);
            EXPECT_LE(std::abs(onset - first), frame) << "sound at " << onset << ", picture at " << first;
            // Listens to half a picture's time shortly before the end of the span, which proves
            // the tone lasts and was not shifted out of its file.
            EXPECT_TRUE(IsTone(ToneAt(sound, end - frame, frame / 2, 44100), f.tone));
        } else {
            // One picture is left out at each side, since a neighbour's sound may be off by that
            // much. In between the samples must be exactly 0, not merely quiet.
            for (int64_t i = first + frame; i < end - frame; ++i) {
                ASSERT_EQ(sound[i], 0) << i;
            }
        }
    }

    Input.Close();
    // Closing the input is what releases the joiner, and it also takes the index back to -1.
    EXPECT_FALSE(Joiner.Locked());
    EXPECT_EQ(Joiner.CurrentIndex(), -1);
}

TEST_F(JoinerTest, AFileThatBreaksOffKeepsItsSpanAndTheNextOneItsPlace) {
    const std::string source = Media->File("b30.mkv");
    // Keeps the first half of the bytes. The duration is still read from what remains, which the
    // assertion on start[1] confirms before the rest relies on it.
    const std::string broken = MakeTruncatedCopy(source, Media->File("broken.mkv"), std::filesystem::file_size(source) / 2);
    AddFiles({"broken.mkv", "a25.mp4"});
    // The first file here is 48000 Hz mono and would set the joined sound format. Stereo at 44100
    // Hz is requested instead, to suit the sample arithmetic below.
    Joiner.SetDesireAudioChannels(2);
    Joiner.SetDesireAudioSampleRate(44100);
    const std::vector<int64_t> start = Starts();
    ASSERT_GT(start[1], 900000) << "the cut file lost its duration";
    ASSERT_EQ(Input.Open(Joiner), 0);
    ASSERT_EQ(Input.ReadAll(Video, Audio), AVERROR_EOF);

    // Fewer pictures from the cut file, and the next file still starts at its end.
    size_t next = 0;
    while (next < Video.size() && Video[next].pts < start[1]) ++next;
    // The index of the next file's first picture is also the number of pictures from the cut file:
    // at least one, but not all 30. The 25 after it must be complete.
    ASSERT_GT(next, 0u);
    EXPECT_LT(next, 30u);
    ASSERT_EQ(Video.size() - next, 25u);
    EXPECT_EQ(Video[next].pts, start[1]);
    EXPECT_EQ(ReadFrameIndex(Video[next].data.data(), 64, 64, 48), 0);
    // Silence where the cut file's sound broke off, the next file's tone from its start.
    for (size_t i = 1; i < Audio.size(); ++i) {
        // The missing part of the sound has to be filled in, otherwise the time stamps would jump
        // here.
        ASSERT_EQ(Audio[i].pts, Audio[i - 1].pts + Audio[i - 1].duration);
    }
    const std::vector<int16_t> sound = FirstChannel(Audio, 2);
    const int64_t second = av::util.av_rescale(start[1], 44100, 1000000);
    // Samples 2000 to 1000 before the join, about 45 to 23 ms, must be silent. A range outside the
    // sound would give -1 and fail.
    EXPECT_EQ(ToneAt(sound, second - 2000, 1000, 44100), 0);
    // 3528 and 1764 samples are two pictures and one picture at 25 fps.
    EXPECT_LE(std::abs(ToneOnset(sound, second - 3528, 300, 44100) - second), 1764);
}

TEST_F(JoinerTest, SeekingRestartsTheTimelineAtTheGivenTime) {
    AddFiles({"a25.mp4", "quiet.mp4", "b30.mkv"});
    ASSERT_EQ(Input.Open(Joiner), 0);
    ASSERT_EQ(Input.ReadAll(Video, Audio), AVERROR_EOF);
    const std::vector<int64_t> start = Starts();
    // A file read to its end holds no decoders any more.
    for (int i = 0; i < Joiner.FileCount(); ++i) EXPECT_FALSE(Joiner.Files(i)->DecodingOpen()) << i;

    // Back to 0 from the end, and after reading into the third file: the same packets.
    const auto sameFromStart = [&] {
        // Stream -1 means the time is in the library's global unit, microseconds, and not tied to
        // one stream.
        ASSERT_GE(av::format.av_seek_frame(Input.Context(), -1, 0, AVSEEK_FLAG_BACKWARD), 0);
        // The seek itself selects the file, before any packet is read.
        EXPECT_EQ(Joiner.CurrentIndex(), 0);
        std::vector<TJoinedPacket> video, audio;
        ASSERT_EQ(Input.ReadAll(video, audio), AVERROR_EOF);
        ASSERT_EQ(video.size(), Video.size());
        ASSERT_EQ(audio.size(), Audio.size());
        for (size_t i = 0; i < video.size(); ++i) {
            ASSERT_EQ(video[i].pts, Video[i].pts);
            // Pictures are compared byte for byte and sound by its time stamps, so a decoder that
            // kept old state across the seek would show in the pictures.
            ASSERT_EQ(video[i].data, Video[i].data);
        }
        for (size_t i = 0; i < audio.size(); ++i) {
            ASSERT_EQ(audio[i].pts, Audio[i].pts);
        }
    };
    // This run seeks from the end, where the files' decoders have already been closed.
    sameFromStart();
    {
        ASSERT_GE(av::format.av_seek_frame(Input.Context(), -1, 0, AVSEEK_FLAG_BACKWARD), 0);
        std::vector<TJoinedPacket> video, audio;
        // 140 packets of both kinds stop the reading inside the third file, which the next
        // assertion confirms. The result is 0 because the limit ended it, not the end of the
        // input.
        ASSERT_EQ(Input.ReadAll(video, audio, 140), 0);
        ASSERT_EQ(Joiner.CurrentIndex(), 2);
        // The files already passed have given up their decoders; the one being read still holds
        // them.
        EXPECT_FALSE(Joiner.Files(0)->DecodingOpen());
        EXPECT_FALSE(Joiner.Files(1)->DecodingOpen());
        EXPECT_TRUE(Joiner.Files(2)->DecodingOpen());
        sameFromStart();
    }

    // Into the middle of the third file: its pictures from there on, the sound going on
    // from the time asked for.
    const int64_t target = start[2] + 500000;
    ASSERT_GE(av::format.av_seek_frame(Input.Context(), -1, target, AVSEEK_FLAG_BACKWARD), 0);
    // The target lies 0.5 s into the third file, so the seek must skip the first two spans and
    // land there.
    EXPECT_EQ(Joiner.CurrentIndex(), 2);
    std::vector<TJoinedPacket> video, audio;
    ASSERT_EQ(Input.ReadAll(video, audio), AVERROR_EOF);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    // A backward seek may start at an earlier picture, but never in the file before.
    EXPECT_LE(video.front().pts, target);
    EXPECT_GE(video.front().pts, start[2]);
    EXPECT_EQ(video.back().pts, Video.back().pts);
    // Sound starts at the requested time itself, not at the earlier picture. 23 µs is just over
    // one sample at 44100 Hz (22.7 µs).
    EXPECT_NEAR(static_cast<double>(audio.front().pts), static_cast<double>(target), 23.0);
    for (size_t i = 1; i < audio.size(); ++i) {
        ASSERT_EQ(audio[i].pts, audio[i - 1].pts + audio[i - 1].duration);
    }

    // Seeking by frames or bytes is refused.
    TAvLogCapture log;
    // Time is the one unit accepted. Frame seeking is checked by result and message, byte seeking
    // by result alone.
    EXPECT_LT(av::format.av_seek_frame(Input.Context(), -1, 0, AVSEEK_FLAG_FRAME), 0);
    EXPECT_TRUE(log.Contains(AV_LOG_ERROR, "VEDazode doesn't support seeking in frames")) << log.Text();
    EXPECT_LT(av::format.av_seek_frame(Input.Context(), -1, 0, AVSEEK_FLAG_BYTE), 0);
}

TEST_F(JoinerTest, AFileWithoutDurationEndsWhereItsPicturesEnd) {
    AddFiles({"a25.mp4", "nodur.m4v", "a25.mp4"});
    ASSERT_LE(Joiner.Files(1)->FileStreamInfo().Duration, 0) << "the elementary stream has a duration";
    // One unknown duration makes the sum unknown; it is not counted as 0. The opened input reports
    // the same.
    EXPECT_EQ(Joiner.Duration(), AV_NOPTS_VALUE);
    ASSERT_EQ(Input.Open(Joiner), 0);
    EXPECT_EQ(Input.Context()->duration, AV_NOPTS_VALUE);
    ASSERT_EQ(Input.ReadAll(Video, Audio), AVERROR_EOF);

    // Starts() cannot be used here, as it would add the unknown duration. The later joins are
    // worked out from the pictures.
    const int64_t first = Joiner.Files(0)->FileStreamInfo().Duration;
    // 25 + 15 + 25 pictures; the third file starts right after the 15 pictures.
    ASSERT_EQ(Video.size(), 65u);
    // Pictures 0 to 24 are the first file's, 25 to 39 the second's and 40 to 64 the third's.
    EXPECT_EQ(Video[25].pts, first);
    EXPECT_EQ(ReadFrameIndex(Video[39].data.data(), 64, 64, 48), 14);
    const int64_t third = Video[40].pts;
    // 15 pictures of 40 ms: if the first file lasts 1 s, the third starts at 1600000 µs.
    EXPECT_EQ(third, first + 15 * 40000);
    EXPECT_EQ(ReadFrameIndex(Video[40].data.data(), 64, 64, 48), 0);
    // Silence under the pictures of the file without sound, then the third file's tone.
    for (size_t i = 1; i < Audio.size(); ++i) {
        ASSERT_EQ(Audio[i].pts, Audio[i - 1].pts + Audio[i - 1].duration);
    }
    const std::vector<int16_t> sound = FirstChannel(Audio, 2);
    const int64_t s2 = av::util.av_rescale(first, 44100, 1000000), s3 = av::util.av_rescale(third, 44100, 1000000);
    // Leaves out one picture, 1764 samples, at each side of the silent span.
    for (int64_t i = s2 + 1764; i < s3 - 1764; ++i) {
        ASSERT_EQ(sound[i], 0) << i;
    }
    EXPECT_LE(std::abs(ToneOnset(sound, s3 - 3528, 300, 44100) - s3), 1764);

    // Seeking needs every duration up to the target.
    TAvLogCapture log;
    // The target lies 100 ms into the file whose length is unknown and is refused. Going back to 0
    // still works afterwards.
    EXPECT_LT(av::format.av_seek_frame(Input.Context(), -1, first + 100000, AVSEEK_FLAG_BACKWARD), 0);
    EXPECT_GE(av::format.av_seek_frame(Input.Context(), -1, 0, AVSEEK_FLAG_BACKWARD), 0);
}

TEST_F(JoinerTest, EveryFileAfterOneOfUnknownDurationContinuesTheTimeline) {
    // Each file's pictures carry the indices 0...; a file of unknown duration lasts as
    // long as its pictures (15 at 25 fps), the others their durations.
    const std::map<std::string, int> pictures = {{"a25.mp4", 25}, {"quiet.mp4", 20}, {"nodur.m4v", 15}};
    const std::vector<std::vector<const char*>> orders = {
        {"nodur.m4v", "a25.mp4", "quiet.mp4"},
        {"a25.mp4", "nodur.m4v", "quiet.mp4", "a25.mp4"},
        {"quiet.mp4", "nodur.m4v", "nodur.m4v", "a25.mp4"},
    };
    for (const auto& order : orders) {
        std::string name;
        for (const char* file : order) name += std::string(file) + " ";
        SCOPED_TRACE(name);
        Joiner.Reset();
        Video.clear();
        Audio.clear();
        std::vector<int64_t> start{0};
        for (const char* file : order) {
            ASSERT_GE(Joiner.Add(Media->File(file)), 0) << Joiner.LastErrMsg();
            const int64_t duration = Joiner.Files(Joiner.FileCount() - 1)->FileStreamInfo().Duration;
            start.push_back(start.back() + (duration > 0 ? duration : pictures.at(file) * 40000));
        }
        EXPECT_EQ(Joiner.Duration(), AV_NOPTS_VALUE);
        ASSERT_EQ(Input.Open(Joiner), 0);
        EXPECT_EQ(Input.Context()->duration, AV_NOPTS_VALUE);
        ASSERT_EQ(Input.ReadAll(Video, Audio), AVERROR_EOF);

        // The pictures in runs of rising indices, one run a file, each starting where the
        // files before it end.
        std::vector<std::vector<const TJoinedPacket*>> runs;
        int last = -1;
        for (size_t i = 0; i < Video.size(); ++i) {
            if (i > 0) {
                ASSERT_GT(Video[i].pts, Video[i - 1].pts) << i;
            }
            const int index = ReadFrameIndex(Video[i].data.data(), 64, 64, 48);
            if (index <= last || runs.empty()) runs.emplace_back();
            runs.back().push_back(&Video[i]);
            last = index;
        }
        ASSERT_EQ(runs.size(), order.size());
        for (size_t f = 0; f < order.size(); ++f) {
            SCOPED_TRACE(f);
            EXPECT_EQ(static_cast<int>(runs[f].size()), pictures.at(order[f]));
            EXPECT_EQ(runs[f].front()->pts, start[f]);
            EXPECT_EQ(ReadFrameIndex(runs[f].back()->data.data(), 64, 64, 48), pictures.at(order[f]) - 1);
        }
        // The sound runs on without a gap to the end of the last file.
        ASSERT_FALSE(Audio.empty());
        EXPECT_EQ(Audio.front().pts, 0);
        for (size_t i = 1; i < Audio.size(); ++i) {
            ASSERT_EQ(Audio[i].pts, Audio[i - 1].pts + Audio[i - 1].duration) << i;
        }
        EXPECT_NEAR(static_cast<double>(Audio.back().pts + Audio.back().duration), static_cast<double>(start.back()),
                    1e6 / 44100 + 1);
        Input.Close();
    }
}

TEST_F(JoinerTest, DesiredFormatsAndDisabledKinds) {
    const struct {
        const char* name;
        AVSampleFormat format;
        bool noVideo, noAudio;
        AVCodecID audioCodec;  // NONE: no audio stream
        int streams;
    } cases[] = {
        {"u8", AV_SAMPLE_FMT_U8, false, false, AV_CODEC_ID_PCM_U8, 2},
        {"s32", AV_SAMPLE_FMT_S32, false, false, AV_CODEC_ID_PCM_S32LE, 2},
        {"float", AV_SAMPLE_FMT_FLT, false, false, AV_CODEC_ID_PCM_F32LE, 2},
        {"planar", AV_SAMPLE_FMT_S16P, false, false, AV_CODEC_ID_PCM_S16LE_PLANAR, 2},
        {"sound only", AV_SAMPLE_FMT_S16, true, false, AV_CODEC_ID_PCM_S16LE, 1},
        {"pictures only", AV_SAMPLE_FMT_S16, false, true, AV_CODEC_ID_NONE, 1},
    };
    AddFiles({"quiet.mp4", "a25.mp4"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Joiner.SetDesireAudioSampleFormat(c.format);
        Joiner.SetDisableVideo(c.noVideo);
        Joiner.SetDisableAudio(c.noAudio);
        Joiner.SetDesireAudioChannels(1);
        Joiner.SetDesireAudioSampleRate(8000);
        ASSERT_EQ(Input.Open(Joiner), 0);
        ASSERT_EQ(static_cast<int>(Input.Context()->nb_streams), c.streams);
        const AVCodecParameters* audio = Input.Stream(c.streams - 1)->codecpar;
        if (c.audioCodec != AV_CODEC_ID_NONE) {
            EXPECT_EQ(audio->codec_id, c.audioCodec);
            EXPECT_EQ(audio->sample_rate, 8000);
            EXPECT_EQ(audio->ch_layout.nb_channels, 1);
        } else {
            EXPECT_EQ(audio->codec_type, AVMEDIA_TYPE_VIDEO);
        }
        Video.clear();
        Audio.clear();
        ASSERT_EQ(Input.ReadAll(Video, Audio), AVERROR_EOF);
        EXPECT_EQ(Video.empty(), c.noVideo);
        EXPECT_EQ(Audio.empty(), c.noAudio);
        if (!Audio.empty()) {
            // The first file has no sound: silence (the middle value for unsigned bytes).
            const uint8_t silence = c.format == AV_SAMPLE_FMT_U8 ? 0x80 : 0;
            for (uint8_t byte : Audio.front().data) {
                ASSERT_EQ(byte, silence);
            }
            const int64_t samples = (Audio.back().pts + Audio.back().duration) * 8000 / 1000000;
            EXPECT_NEAR(static_cast<double>(samples), Starts().back() * 8000 / 1e6, 1.0);
        }
        Input.Close();
    }

    const struct {
        const char* name;
        AVSampleFormat format;
        bool noVideo, noAudio;
        const char* message;
    } refused[] = {
        {"planar floating point", AV_SAMPLE_FMT_FLTP, false, false, "unsupported audio sample format"},
        {"nothing", AV_SAMPLE_FMT_S16, true, true, "no video/audio"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        Joiner.SetDesireAudioSampleFormat(c.format);
        Joiner.SetDisableVideo(c.noVideo);
        Joiner.SetDisableAudio(c.noAudio);
        TAvLogCapture log;
        EXPECT_EQ(Input.Open(Joiner), AVERROR(EINVAL));
        EXPECT_TRUE(log.Contains(AV_LOG_ERROR, c.message)) << log.Text();
        EXPECT_FALSE(Joiner.Locked());
    }
}

TEST_F(JoinerTest, TheDecoderComponentReadsTheJoinedInput) {
    AddFiles({"quiet.mp4", "tone.wav"});
    TDERevedor decoder;
    // The joiner's number takes the place of a file name and the options text selects the format,
    // so this runs through the same loading path as an ordinary file.
    ASSERT_TRUE(decoder.LoadFile(std::to_string(Joiner.Identity()), "-f ffjoin")) << decoder.LastErrMsg();
    EXPECT_EQ(decoder.FormatName(), "ffjoin");
    EXPECT_EQ(decoder.VideoStreamCount(), 1);
    EXPECT_EQ(decoder.AudioStreamCount(), 1);
    EXPECT_EQ(decoder.FileStreamInfo().Duration, Joiner.Duration());
    int pictures = 0;
    int64_t soundBytes = 0;
    // drError ends the loop both at the end of the input and on a failure; the Eof check after it
    // tells them apart.
    for (TDecodeResult r; (r = decoder.Decode(dtBoth)) != drError;) {
        if (r == drVideo) {
            ++pictures;
            ASSERT_EQ(decoder.FrameInfo().Width, 64);
            ASSERT_EQ(decoder.FrameInfo().Height, 48);
        } else {
            soundBytes += decoder.WaveInfo().Size;
        }
    }
    EXPECT_TRUE(decoder.Eof()) << decoder.LastErrMsg();
    // 20 pictures, then black ones under the sound; silence, then the tone.
    EXPECT_EQ(pictures, 20 + 15);
    // Stereo 16-bit sound has 4 bytes per sample position. 1.4 s is 61740 positions, and the
    // tolerance of 1100 is about 25 ms.
    EXPECT_NEAR(static_cast<double>(soundBytes) / 4, Joiner.Duration() * 44100 / 1e6, 1100.0);
    decoder.CloseFile();
    EXPECT_FALSE(Joiner.Locked());
}

// ---- opening, locking, the file list ----------------------------------------------------

TEST_F(JoinerTest, InputTextsThatNameNoUsableJoinerFailTheOpen) {
    TVEDazode empty;
    auto gone = std::make_unique<TVEDazode>();
    // The number is taken while the joiner lives and used after it has gone: well-formed text that
    // names no existing joiner.
    const std::string goneNumber = std::to_string(gone->Identity());
    gone.reset();
    AddFiles({"a25.mp4"});
    // A separate input that holds the lock during the cases below, which is what makes the last
    // row fail.
    TJoinedInput first;
    ASSERT_EQ(first.Open(Joiner), 0);

    // Text after the digits, empty text and a number too large count as unreadable, just like the
    // number of a destroyed joiner. "0" is read as a number but rejected with its own message.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"abc", "Could not parse VEDazode: \"abc\", it should be address of VEDazode"},
        {"12x", "Could not parse VEDazode: \"12x\", it should be address of VEDazode"},
        {"", "Could not parse VEDazode: \"\", it should be address of VEDazode"},
        {"99999999999999999999999", "Could not parse VEDazode"},
        {goneNumber, "Could not parse VEDazode"},
        {"0", "Invalid VEDazode"},
        {std::to_string(empty.Identity()), "VEDazode is empty."},
        {std::to_string(Joiner.Identity()), "VEDazode is locked."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TAvLogCapture log;
        EXPECT_EQ(Input.Open(c.text), AVERROR(EINVAL));
        EXPECT_TRUE(log.Contains(AV_LOG_ERROR, c.message)) << log.Text();
    }
    // The refused second open left the first one working.
    EXPECT_TRUE(Joiner.Locked());
    // Reads through to the end to show that the refused open did not disturb the reader already in
    // place.
    ASSERT_EQ(first.ReadAll(Video, Audio), AVERROR_EOF);
    EXPECT_EQ(Video.size(), 25u);
}

TEST_F(JoinerTest, AnOpenInputLocksTheFileListAndTheDesiredFormats) {
    AddFiles({"a25.mp4", "b30.mkv"});
    ASSERT_EQ(Input.Open(Joiner), 0);
    // Prepare took the defaults from the first file.
    EXPECT_EQ(Joiner.DesireVideoWidth(), 64);
    EXPECT_EQ(Joiner.DesireAudioSampleRate(), 44100);
    EXPECT_EQ(Joiner.Files(1)->VideoFilters(), "scale=width=64:height=48");
    EXPECT_EQ(Joiner.Files(1)->DesireAudioSampleRate(), 44100);

    EXPECT_EQ(Joiner.Add(Media->File("quiet.mp4")), -1);
    EXPECT_EQ(Joiner.LastErrMsg(), "VEDazode is locked.");
    EXPECT_FALSE(Joiner.Prepare());
    EXPECT_EQ(Joiner.LastErrMsg(), "VEDazode is locked.");
    const std::function<void()> refused[] = {
        [&] { Joiner.SetDesireVideoWidth(10); },   [&] { Joiner.SetDesireVideoHeight(10); },
        [&] { Joiner.SetDesireAudioChannels(1); }, [&] { Joiner.SetDesireAudioSampleRate(8000); },
        [&] { Joiner.SetDisableAudio(true); },     [&] { Joiner.SetDisableVideo(true); },
        [&] { Joiner.Exchange(0, 1); },            [&] { Joiner.Remove(0); },
        [&] { Joiner.SetReadTimeout(10); },        [&] { Joiner.SetWriteTimeout(10); },
    };
    for (const auto& call : refused) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const FFmpegException& e) {
            EXPECT_STREQ(e.what(), "VEDazode is locked.");
        }
    }
    EXPECT_EQ(Joiner.FileCount(), 2);
    EXPECT_EQ(Joiner.DesireVideoWidth(), 64);
    // Always allowed.
    Joiner.SetKeepAspect(false);
    Joiner.SetPadColor("black");

    Input.Close();
    EXPECT_FALSE(Joiner.Locked());
    EXPECT_EQ(Joiner.Add(Media->File("quiet.mp4")), 2);
    TDERevedor* third = Joiner.Files(2);
    Joiner.Exchange(0, 2);
    EXPECT_EQ(Joiner.IndexOf(third), 0);
    Joiner.Remove(0);
    EXPECT_EQ(Joiner.IndexOf(third), -1);
    EXPECT_EQ(Joiner.FileCount(), 2);
}

TEST_F(JoinerTest, FileListDurationAndSettings) {
    // An empty list lasts 0, which is different from the unknown duration of a list holding a file
    // without one.
    EXPECT_EQ(Joiner.Duration(), 0);
    EXPECT_FALSE(Joiner.Prepare());
    EXPECT_EQ(Joiner.LastErrMsg(), "VEDazode is empty.");

    EXPECT_EQ(Joiner.Add(Media->File("missing.mp4")), -1);
    EXPECT_NE(Joiner.LastErrMsg().find("missing.mp4"), std::string::npos) << Joiner.LastErrMsg();
    EXPECT_EQ(Joiner.Add(Media->File("a25.mp4"), "-f nosuchformat"), -1);
    EXPECT_EQ(Joiner.LastErrMsg(), "Unknown input format: nosuchformat");
    // Neither failed Add left an entry behind.
    EXPECT_EQ(Joiner.FileCount(), 0);

    Joiner.SetName("Joiner1");
    AddFiles({"a25.mp4", "b30.mkv"});
    // A file is named after the joiner plus its index in the list, counted from 0.
    EXPECT_EQ(Joiner.Files(1)->Name(), "Joiner1_1");
    EXPECT_EQ(Joiner.Handles(1), Joiner.Files(1)->FileHandle());
    // An index past the end gives null here, while Remove with the same index throws.
    EXPECT_EQ(Joiner.Files(2), nullptr);
    EXPECT_EQ(Joiner.Duration(),
              Joiner.Files(0)->FileStreamInfo().Duration + Joiner.Files(1)->FileStreamInfo().Duration);
    EXPECT_THROW(Joiner.Remove(2), FFmpegException);

    EXPECT_EQ(Joiner.PadColor(), "violet");
    Joiner.SetPadColor("0x102030");
    EXPECT_EQ(Joiner.PadColor(), "0x102030");
    // Empty text goes back to the default colour. An unknown name throws and leaves the current
    // colour in place.
    Joiner.SetPadColor("");
    EXPECT_EQ(Joiner.PadColor(), "violet");
    try {
        Joiner.SetPadColor("no-such-colour");
        ADD_FAILURE() << "no exception";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Invalid 0xRRGGBB[AA] color string: 'no-such-colour'");
    }
    EXPECT_EQ(Joiner.PadColor(), "violet");

    Joiner.SetDesireVideoWidth(320);
    Joiner.SetDesireAudioSampleFormat(AV_SAMPLE_FMT_U8);
    Joiner.Reset();
    EXPECT_EQ(Joiner.FileCount(), 0);
    // 0 stands for "not set", so the next Prepare takes the width from its first file again. The
    // sample format goes back to s16.
    EXPECT_EQ(Joiner.DesireVideoWidth(), 0);
    EXPECT_EQ(Joiner.DesireAudioSampleFormat(), AV_SAMPLE_FMT_S16);
    EXPECT_EQ(Joiner.CurrentIndex(), -1);
}

// The joiner's time-outs are those of the readers it makes: a FIFO without a writer is
// refused at the joiner's read time-out, and a change reaches the files already added
// (a released file is opened again when its turn comes).
TEST_F(JoinerTest, TheJoinersTimeOutsReachItsFiles) {
    TempDir dir;
    const std::string fifo = dir.File("silent.mp3");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Joiner.SetReadTimeout(300);
    EXPECT_EQ(Joiner.Add(fifo), -1);
    EXPECT_EQ(Joiner.LastErrMsg(), fifo + ": no data within the read time-out of 300 ms");

    AddFiles({"a25.mp4", "b30.mkv"});
    Joiner.SetReadTimeout(1234);
    Joiner.SetWriteTimeout(4321);
    for (int i = 0; i < Joiner.FileCount(); ++i) {
        EXPECT_EQ(Joiner.Files(i)->ReadTimeout(), 1234) << "file " << i;
        EXPECT_EQ(Joiner.Files(i)->WriteTimeout(), 4321) << "file " << i;
    }
}

TEST_F(JoinerTest, PreparingLogsWhatChangesInEveryFile) {
    struct TLine {
        TObject* sender;
        TLogLevel level;
        std::string msg;
    };
    std::vector<TLine> lines;
    TFFLogWorker& w = FFLogger();
    // Synchronous and outside the main thread's event handling, so the lines are in the list by
    // the time Prepare returns. The level must be verbose because the filter lines are logged
    // below info.
    w.SetSynchronous(true);
    w.SetTriggerEventInMainThread(false);
    w.SetLogLevel(llVerbose);
    w.SetOnLog([&](TObject* ASender, int, TLogLevel ALevel, const std::string& AMsg) {
        lines.push_back({ASender, ALevel, AMsg});
    });
    AddFiles({"a25.mp4", "b30.mkv", "tone.wav"});
    const bool prepared = Joiner.Prepare();
    // The logger is shared with other tests and the handler refers to the local list, so it is
    // removed before the assertion below, which may leave the test.
    w.SetOnLog(nullptr);
    w.SetSynchronous(false);
    w.SetLogLevel(llInfo);
    ASSERT_TRUE(prepared);

    const std::string b = Media->File("b30.mkv");
    const struct {
        TLogLevel level;
        std::string text;
    } expected[] = {
        {llInfo, b + " will change frame from 96x72@yuv420p to 64x48@yuv420p"},
        {llVerbose, b + " will apply video filter: scale=width=64:height=48"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.text);
        const auto it = std::find_if(lines.begin(), lines.end(), [&](const TLine& l) {
            return l.msg.find(e.text) != std::string::npos;
        });
        ASSERT_NE(it, lines.end());
        // The joiner is the sender, not the file component the line is about.
        EXPECT_EQ(it->sender, &Joiner);
        EXPECT_EQ(it->level, e.level);
    }
    // The first file needs no change: nothing is logged about it.
    for (const auto& l : lines) {
        EXPECT_EQ(l.msg.find(Media->File("a25.mp4") + " will"), std::string::npos) << l.msg;
    }
    EXPECT_EQ(Joiner.Files(0)->VideoFilters(), "");
    // The sound-only file has no pictures to convert but still takes over the first file's stereo
    // and 44100 Hz.
    EXPECT_EQ(Joiner.Files(2)->DesireAudioChannels(), 2);
    EXPECT_EQ(Joiner.Files(2)->DesireAudioSampleRate(), 44100);
}

// ---- pictures of other sizes ----------------------------------------------------------

TEST_F(JoinerTest, BuildVideoFilterCases) {
    const auto yuv = AV_PIX_FMT_YUV420P;
    // Shrinking scales first and then pads: 640x360 halves to 320x180, and (240 - 180) / 2 puts it
    // at y = 30. Enlarging pads the source to the target's shape first and then scales: 160x90
    // becomes 160x120. Offsets stay even, so the exact centre 15 becomes 14. Equal shapes get no
    // border, and a format step comes last when the pixel format differs.
    const struct {
        int w, h, W, H;
        AVPixelFormat target;
        bool keep;
        const char* color;
        const char* filter;
    } cases[] = {
        {320, 240, 320, 240, yuv, true, "violet", ""},
        {640, 480, 320, 240, yuv, true, "violet", "scale=width=320:height=240"},
        {640, 360, 320, 240, yuv, true, "violet",
         "scale=width=320:height=180,pad=width=320:height=240:x=0:y=30:color=violet"},
        {160, 120, 320, 240, yuv, true, "violet", "scale=width=320:height=240"},
        {160, 90, 320, 240, yuv, true, "violet",
         "pad=width=160:height=120:x=0:y=14:color=violet,scale=width=320:height=240"},
        // Portrait sources: shrunk and padded at the sides, or padded then enlarged.
        {480, 640, 320, 240, yuv, true, "violet",
         "scale=width=180:height=240,pad=width=320:height=240:x=70:y=0:color=violet"},
        {90, 160, 320, 240, yuv, true, "black",
         "pad=width=212:height=160:x=62:y=0:color=black,scale=width=320:height=240"},
        // Only one side grows: padding alone.
        {160, 240, 320, 240, yuv, true, "violet", "pad=width=320:height=240:x=80:y=0:color=violet"},
        // Odd sizes with a border: the border is built on even sizes (the pad filter
        // cannot pad odd ones in subsampled formats), then scaled to the odd size.
        {75, 41, 320, 240, yuv, true, "violet",
         "scale=width=76:height=42,pad=width=76:height=56:x=0:y=8:color=violet,scale=width=320:height=240"},
        {333, 201, 321, 241, yuv, true, "violet",
         "scale=width=334:height=202,scale=width=320:height=194,pad=width=320:height=240:x=0:y=22:color=violet,"
         "scale=width=321:height=241"},
        {333, 201, 321, 241, yuv, false, "violet", "scale=width=321:height=241"},
        {666, 500, 333, 250, yuv, true, "violet", "scale=width=333:height=250"},
        {640, 360, 320, 240, yuv, false, "violet", "scale=width=320:height=240"},
        {320, 240, 320, 240, AV_PIX_FMT_RGB24, true, "violet", "format=pix_fmts=rgb24"},
        {640, 480, 320, 240, AV_PIX_FMT_GRAY8, false, "violet", "scale=width=320:height=240,format=pix_fmts=gray"},
        // A colour the library does not know becomes violet.
        {640, 360, 320, 240, yuv, true, "no-such-colour",
         "scale=width=320:height=180,pad=width=320:height=240:x=0:y=30:color=violet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.W) + "x" +
                     std::to_string(c.H));
        // Works on sizes and formats alone, so no joiner, file or open input is involved.
        EXPECT_EQ(TCustomJoiner::BuildVideoFilter(c.w, c.h, c.W, c.H, yuv, c.target, c.keep, c.color), c.filter);
    }
}

TEST_F(JoinerTest, PicturesOfOtherShapesArriveInTheJoinedSizeWithTheirBorder) {
    // The border flag speaks of the left and right edges only. The odd clip is wider than 4:3 and
    // gets its border at the top and bottom, so its sides show the picture. The 4:3 clip in 75x41
    // is about 55 wide, leaving around 10 columns at each side.
    const struct {
        const char* file;
        int width, height;
        bool keep;
        bool border;  // violet columns at the left and right edges
    } cases[] = {
        {"portrait.mp4", 64, 48, true, true},
        {"portrait.mp4", 64, 48, false, false},
        {"odd.mkv", 64, 48, true, false},
        {"odd.mkv", 96, 72, true, false},
        {"a25.mp4", 75, 41, true, true},
        {"portrait.mp4", 97, 63, true, true},
    };
    // Luma of violet (238, 130, 238) in the limited range.
    const double violet = 16 + (65.481 * 238 + 128.553 * 130 + 24.966 * 238) / 255;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " to " + std::to_string(c.width) + "x" + std::to_string(c.height));
        // A new joiner for each case, so no file or size carries over. The input is declared after
        // it and is therefore closed before the joiner goes.
        TVEDazode joiner;
        ASSERT_GE(joiner.Add(Media->File(c.file)), 0) << joiner.LastErrMsg();
        joiner.SetDesireVideoWidth(c.width);
        joiner.SetDesireVideoHeight(c.height);
        joiner.SetDesireVideoFormat(AV_PIX_FMT_YUV420P);
        joiner.SetKeepAspect(c.keep);
        TJoinedInput input;
        ASSERT_EQ(input.Open(joiner), 0);
        std::vector<TJoinedPacket> video, audio;
        ASSERT_EQ(input.ReadAll(video, audio), AVERROR_EOF);
        // The two small clips have 3 pictures, the 25 fps clip 3 + 22 = 25.
        ASSERT_EQ(video.size(), 3u + (std::string(c.file) == "a25.mp4" ? 22u : 0u));
        // With alignment 1 the rows are packed, and odd sizes round the chroma planes up: 75x41
        // needs 3075 + 2 * 38 * 21 = 4671 bytes.
        const int frameSize = av::util.av_image_get_buffer_size(AV_PIX_FMT_YUV420P, c.width, c.height, 1);
        for (const auto& p : video) {
            ASSERT_EQ(static_cast<int>(p.data.size()), frameSize);
        }
        const TJoinedPacket& last = video[2];
        // Averages the two outermost columns over the full height; the right edge is measured the
        // same way.
        const double left = MeanLuma(last, c.width, c.height, 0, 2);
        const double right = MeanLuma(last, c.width, c.height, c.width - 2, c.width);
        if (c.border) {
            // The computed luma of violet is about 166. The margin of 8 leaves room for rounding
            // and scaling.
            EXPECT_NEAR(left, violet, 8);
            EXPECT_NEAR(right, violet, 8);
        } else {
            // The picture reaches the edges: frame 2 has black and white cells there.
            EXPECT_GT(std::abs(left - violet), 20);
        }
    }
}

// ---- Reset or destruction while another thread reads ----------------------------------

TEST_F(JoinerTest, ResetOrDestructionWhileAnotherThreadReadsEndsTheReading) {
    // Early cases race the reset against reads in full flow; late ones (where a loaded
    // machine could let the reader reach the end first) hold the reader until the reset
    // is done, so its next read is certain to meet it.
    const struct {
        bool destroy;
        int after;  // packets read before
        bool holdReader;
    } cases[] = {{false, 1, false}, {false, 40, false}, {false, 150, true},
                 {true, 1, false},  {true, 40, false},  {true, 150, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.destroy ? "destroyed" : "reset") + " after " + std::to_string(c.after));
        auto joiner = std::make_unique<TVEDazode>();
        for (const char* name : {"a25.mp4", "b30.mkv", "a25.mp4", "b30.mkv"}) {
            ASSERT_GE(joiner->Add(Media->File(name)), 0) << joiner->LastErrMsg();
        }
        TAvLogCapture log;
        TJoinedInput input;
        ASSERT_EQ(input.Open(*joiner), 0);

        std::atomic<int> packets{0};
        std::atomic<int> ending{0};
        std::atomic<bool> resetDone{false};
        std::thread reader([&] {
            TPacketPtr pkt(av::codec.av_packet_alloc());
            for (;;) {
                if (c.holdReader && packets.load() == c.after)
                    while (!resetDone.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
                const int ret = input.Read(pkt.get());
                if (ret < 0) {
                    ending = ret;
                    break;
                }
                av::codec.av_packet_unref(pkt.get());
                ++packets;
            }
            // The engine closes the input on its own thread, after the joiner went.
            input.Close();
        });
        while (packets.load() < c.after && ending.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (c.destroy)
            joiner.reset();
        else
            joiner->Reset();
        resetDone = true;
        reader.join();
        // A reader in full flow that a loaded machine let read all four files before the
        // reset came has nothing left to meet; the held cases always meet it.
        if (!c.holdReader && ending.load() == AVERROR_EOF) continue;
        EXPECT_EQ(ending.load(), AVERROR(EIO));
        EXPECT_TRUE(log.Contains(AV_LOG_ERROR, "VEDazode has been reset.")) << log.Text();
        if (joiner) {
            EXPECT_FALSE(joiner->Locked());
            EXPECT_EQ(joiner->FileCount(), 0);
            // The joiner takes new files and a new reader.
            ASSERT_GE(joiner->Add(Media->File("quiet.mp4")), 0);
            ASSERT_EQ(input.Open(*joiner), 0);
            std::vector<TJoinedPacket> video, audio;
            EXPECT_EQ(input.ReadAll(video, audio), AVERROR_EOF);
            EXPECT_EQ(video.size(), 20u);
        }
    }
}

// ---- through the engine --------------------------------------------------------------

TEST_F(JoinerTest, AnEngineTaskCopiesTheJoinedInput) {
    InitMainThread();
    AddFiles({"a25.mp4", "quiet.mp4", "tone.wav"});
    TempDir dir;
    const std::string out = dir.File("joined.nut");
    TCustomFFmpeg engine;
    // Parsing the options already opens the input, as the lock check before the conversion starts
    // shows. Stream copy passes the pictures on unchanged, so their numbers can be read back
    // exactly.
    ASSERT_EQ(engine.ParseOptions("-f ffjoin -i " + std::to_string(Joiner.Identity()) + " -c copy -y \"" + out + "\""),
              0)
        << engine.LastErrMsg();
    EXPECT_TRUE(Joiner.Locked());
    engine.StartConvert(false);
    EXPECT_TRUE(engine.Finished()) << engine.FatalMessage();

    const TReadBack back = ReadBack(out);
    ASSERT_TRUE(back.Opened) << back.Error;
    // Every picture in order, then black ones (read as index 0) under the sound-only file.
    std::vector<int> expected = IndexRange(0, 25);
    const std::vector<int> second = IndexRange(0, 20);
    expected.insert(expected.end(), second.begin(), second.end());
    // 0.6 s of sound at 25 fps, that is 15 pictures, for 25 + 20 + 15 = 60 in all.
    expected.insert(expected.end(), 15, 0);
    EXPECT_EQ(back.FrameIndices, expected);
    // About 2.4 s of sound, some 105840 samples, must arrive with at most one missing or extra
    // across both joins.
    EXPECT_NEAR(static_cast<double>(back.AudioSamples), Joiner.Duration() * 44100 / 1e6, 1.0);
}

// ---- unusual and damaged timing, files that fail while they are read -------------------

namespace {

// The joined sound read through to its end without keeping it: where each stretch of
// silence and of sound lies, in samples of the first channel.
struct TSoundRuns {
    int Result = 0;  // what ended the reading
    int64_t Samples = 0;
    std::vector<std::pair<int64_t, int64_t>> Sounding;  // [first, end) of non-silent stretches
};

TSoundRuns ReadSoundRuns(TJoinedInput& AInput, int AChannels) {
    TSoundRuns runs;
    TPacketPtr pkt(av::codec.av_packet_alloc());
    for (;;) {
        runs.Result = AInput.Read(pkt.get());
        if (runs.Result < 0) return runs;
        if (AInput.Stream(pkt->stream_index)->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            const auto* samples = reinterpret_cast<const int16_t*>(pkt->data);
            const int64_t count = pkt->size / static_cast<int>(sizeof(int16_t)) / AChannels;
            for (int64_t i = 0; i < count; ++i, ++runs.Samples) {
                if (samples[i * AChannels] == 0) continue;
                // A tone's zero crossings do not end its stretch.
                if (runs.Sounding.empty() || runs.Samples - runs.Sounding.back().second > 64)
                    runs.Sounding.emplace_back(runs.Samples, runs.Samples + 1);
                else
                    runs.Sounding.back().second = runs.Samples + 1;
            }
        }
        av::codec.av_packet_unref(pkt.get());
    }
}

// While it lives, the process may map at most AExtraBytes more than it has mapped now;
// nothing under the sanitizers, whose shadow memory needs the address space.
class TAddressSpaceLimit {
public:
    explicit TAddressSpaceLimit(int64_t AExtraBytes) {
#if !defined(VEXMO_SANITIZED)
        getrlimit(RLIMIT_AS, &FOld);
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        rlimit limit = FOld;
        limit.rlim_cur = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + AExtraBytes);
        FSet = pages > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
#else
        (void)AExtraBytes;
#endif
    }
    ~TAddressSpaceLimit() {
        if (FSet) setrlimit(RLIMIT_AS, &FOld);
    }
    TAddressSpaceLimit(const TAddressSpaceLimit&) = delete;
    TAddressSpaceLimit& operator=(const TAddressSpaceLimit&) = delete;

private:
    rlimit FOld{};
    bool FSet = false;
};

// The joiner's lines of the log while it lives.
class TJoinerLog {
public:
    TJoinerLog() {
        TFFLogWorker& w = FFLogger();
        w.SetSynchronous(true);
        w.SetTriggerEventInMainThread(false);
        w.SetOnLog([this](TObject*, int, TLogLevel ALevel, const std::string& AMsg) {
            std::lock_guard<std::mutex> guard(FLock);
            if (ALevel <= llWarning) FLines.push_back(AMsg);
        });
    }
    ~TJoinerLog() {
        FFLogger().SetOnLog(nullptr);
        FFLogger().SetSynchronous(false);
    }
    TJoinerLog(const TJoinerLog&) = delete;
    TJoinerLog& operator=(const TJoinerLog&) = delete;
    // The warnings and errors that hold every one of ATexts.
    std::vector<std::string> Holding(std::initializer_list<std::string> ATexts) {
        std::lock_guard<std::mutex> guard(FLock);
        std::vector<std::string> found;
        for (const auto& line : FLines)
            if (std::all_of(ATexts.begin(), ATexts.end(),
                            [&](const std::string& t) { return line.find(t) != std::string::npos; }))
                found.push_back(line);
        return found;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FLines;
};

constexpr int64_t Hour = int64_t{3600} * 1000000;

} // namespace

TEST_F(JoinerTest, AGapInAFilesSoundIsSilenceMadeAsItIsHandedOut) {
    // Sound breaks off after its tenth packet and comes back three hours later; the file
    // is that long.  Buffered at once, the silence would take about 1.9 GB.
    const std::string gap = Media->File("gap.mkv");
    MakeRestampedCopy(Media->File("a25.mp4"), gap, [](AVMediaType AType, int64_t AIndex, int64_t& APts, int64_t& ADts) {
        if (AType != AVMEDIA_TYPE_AUDIO || AIndex < 10) return;
        if (APts != AV_NOPTS_VALUE) APts += 3 * Hour;
        if (ADts != AV_NOPTS_VALUE) ADts += 3 * Hour;
    });
    AddFiles({"gap.mkv", "a25.mp4"});
    const std::vector<int64_t> start = Starts();
    ASSERT_GT(start[1], 3 * Hour);
    ASSERT_EQ(Input.Open(Joiner), 0);
    const auto sample = [](int64_t ATime) { return av::util.av_rescale(ATime, 44100, 1000000); };

    TSoundRuns runs;
    {
        const TAddressSpaceLimit limit(int64_t{1} << 30);
        runs = ReadSoundRuns(Input, 2);
    }
    ASSERT_EQ(runs.Result, AVERROR_EOF);
    EXPECT_TRUE(Joiner.ReadingError().empty()) << Joiner.ReadingError();
    EXPECT_NEAR(static_cast<double>(runs.Samples), static_cast<double>(sample(start[2])), 1024);
    // The tone before the gap, silence through it, the tone after it and in the next file.
    ASSERT_EQ(runs.Sounding.size(), 2u);
    const int64_t before = runs.Sounding[0].second, after = runs.Sounding[1].first;
    EXPECT_LT(runs.Sounding[0].first, 100);
    EXPECT_LT(before, sample(300000));
    EXPECT_NEAR(static_cast<double>(after), static_cast<double>(sample(3 * Hour) + before), 2048);
    EXPECT_NEAR(static_cast<double>(runs.Sounding[1].second), static_cast<double>(sample(start[2])), 2048);
}

TEST_F(JoinerTest, TimeStampsFarPastAFilesLengthAreDamageThatEndsTheFile) {
    // A few packets at 5 s of a 30 s file claim to be hours later (their decoding time
    // stays in place, as a damaged presentation time does).  The file's length comes
    // from its last seconds, which are intact.
    TMediaSpec spec;
    spec.FrameCount = 750;
    spec.Width = 320;
    spec.Height = 240;
    spec.MovingTexture = true;
    spec.VideoBitRate = 1000000;
    spec.VideoCodec = "mpeg2video";  // its headers travel inside the stream, as MPEG-TS needs
    Media->Add("thirty.mp4", spec);
    const struct {
        const char* name;
        AVMediaType kind;
        int64_t first;  // the first damaged packet of that kind
    } cases[] = {{"jump-sound.ts", AVMEDIA_TYPE_AUDIO, 215}, {"jump-pictures.ts", AVMEDIA_TYPE_VIDEO, 125}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = Media->File(c.name);
        const AVMediaType kind = c.kind;
        const int64_t first = c.first;
        MakeRestampedCopy(Media->File("thirty.mp4"), damaged, [=](AVMediaType AType, int64_t AIndex, int64_t& APts, int64_t&) {
            if (AType == kind && AIndex >= first && AIndex < first + 3 && APts != AV_NOPTS_VALUE) APts += 5 * Hour;
        });
        Joiner.Reset();
        AddFiles({c.name, "a25.mp4"});
        const std::vector<int64_t> start = Starts();
        ASSERT_LT(start[1], 31000000) << "the damage made the file long";
        Joiner.SetDesireVideoWidth(64);
        Joiner.SetDesireVideoHeight(48);
        ASSERT_EQ(Input.Open(Joiner), 0);
        TJoinerLog log;
        Video.clear();
        Audio.clear();
        ASSERT_EQ(Input.ReadAll(Video, Audio), AVERROR_EOF);
        Input.Close();

        EXPECT_EQ(log.Holding({damaged, "jump", "left out"}).size(), 1u);
        EXPECT_TRUE(Joiner.ReadingError().empty());
        // Nothing of the damaged file past its length; the next file in its place.
        int64_t samples = 0;
        for (const auto& p : Audio) samples += static_cast<int64_t>(p.data.size()) / 4;
        EXPECT_NEAR(static_cast<double>(samples), av::util.av_rescale(start[2], 44100, 1000000), 1024);
        ASSERT_FALSE(Video.empty());
        EXPECT_LT(Video.back().pts, start[2]);
        const auto next = std::find_if(Video.begin(), Video.end(), [&](const TJoinedPacket& p) { return p.pts >= start[1]; });
        ASSERT_NE(next, Video.end());
        EXPECT_EQ(next->pts, start[1]);
        EXPECT_EQ(Video.end() - next, 25);
    }
}

TEST_F(JoinerTest, AFileIsAsLongAsItsLongestStream) {
    // An AVI file whose sound (raw samples, which the container counts but gives no
    // duration) runs two seconds past its pictures.
    TMediaSpec spec;
    spec.VideoCodec = "mjpeg";
    spec.FrameCount = 50;
    spec.Audio[0].Codec = "pcm_s16le";
    spec.Audio[0].ToneHz = 300;
    spec.AudioSeconds = 4.04;
    Media->Add("long-sound.avi", spec);
    AddFiles({"long-sound.avi", "tone.wav"});
    const std::vector<int64_t> start = Starts();
    EXPECT_NEAR(static_cast<double>(start[1]), 4040000, 20000);
    Joiner.SetDesireAudioChannels(1);
    ASSERT_EQ(Input.Open(Joiner), 0);
    ASSERT_EQ(Input.ReadAll(Video, Audio), AVERROR_EOF);

    const std::vector<int16_t> sound = FirstChannel(Audio, 1);
    const int64_t second = av::util.av_rescale(start[1], 44100, 1000000);
    EXPECT_NEAR(static_cast<double>(sound.size()), av::util.av_rescale(start[2], 44100, 1000000), 1024);
    // The first file's tone right up to its end, the second file's after it.
    EXPECT_TRUE(IsTone(ToneAt(sound, second - 2205, 882, 44100), 300));
    EXPECT_LE(std::abs(ToneOnset(sound, second - 3528, 2500, 44100) - second), 441);
}

TEST_F(JoinerTest, AFileThatShrinksWhileItIsReadEndsTheJoinedInputWithTheReason) {
    TMediaSpec spec;
    spec.FrameCount = 100;
    spec.MovingTexture = true;
    Media->Add("shrinking.mkv", spec);
    const std::string path = Media->File("shrinking.mkv");
    AddFiles({"shrinking.mkv", "a25.mp4"});
    ASSERT_EQ(Input.Open(Joiner), 0);
    ASSERT_EQ(Input.ReadAll(Video, Audio, 10), 0);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    TJoinerLog log;
    ASSERT_EQ(Input.ReadAll(Video, Audio), AVERROR_EOF);

    EXPECT_NE(Joiner.ReadingError().find(path + ": the file shrank"), std::string::npos) << Joiner.ReadingError();
    EXPECT_EQ(log.Holding({path, "shrank"}).size(), 1u);
    // Nothing of the next file: the joined input ended with the shrunken one.
    ASSERT_FALSE(Video.empty());
    EXPECT_LT(Video.back().pts, Starts()[1]);
    EXPECT_LT(Video.size(), 100u);
    // A file cut before it is opened is only damaged: the join goes on.
    Input.Close();
    Joiner.Reset();
    AddFiles({"shrinking.mkv", "a25.mp4"});
    ASSERT_EQ(Input.Open(Joiner), 0);
    Video.clear();
    Audio.clear();
    ASSERT_EQ(Input.ReadAll(Video, Audio), AVERROR_EOF);
    EXPECT_TRUE(Joiner.ReadingError().empty()) << Joiner.ReadingError();
    EXPECT_EQ(Video.back().pts, Starts()[1] + 24 * 40000);
}

// A file whose pictures and sound end well before the length it states (cut short after
// it was written) keeps its span, and a warning names it with where it really ends; a
// whole file, and one trimmed within its content, are not warned about.
TEST_F(JoinerTest, AFileThatEndsBeforeItsStatedLengthIsNamedInAWarning) {
    const std::string source = Media->File("b30.mkv");
    const std::string cut = MakeTruncatedCopy(source, Media->File("cut short.mkv"), std::filesystem::file_size(source) / 3);
    const struct {
        const char* name;
        const char* file;  // joined before a25.mp4
        TJoinTrim trim;
        bool warned;
    } cases[] = {
        {"cut short", "cut short.mkv", {}, true},
        {"whole", "b30.mkv", {}, false},
        {"trimmed", "b30.mkv", {100000, 600000}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Joiner.Reset();
        Video.clear();
        Audio.clear();
        AddFiles({c.file, "a25.mp4"});
        ASSERT_TRUE(Joiner.SetTrim(0, c.trim));
        TJoinerLog log;
        ASSERT_EQ(Input.Open(Joiner), 0);
        ASSERT_EQ(Input.ReadAll(Video, Audio), AVERROR_EOF);
        Input.Close();
        const std::string first = Media->File(c.file);
        EXPECT_EQ(log.Holding({": its pictures and sound end at "}).size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(log.Holding({first + ": its pictures and sound end at 00:00:00.", ", before its stated length of "}).size(),
                      1u);
        }
        EXPECT_TRUE(Joiner.ReadingError().empty()) << Joiner.ReadingError();
    }
}

// ---- trimmed files ----------------------------------------------------------------------

TEST_F(JoinerTest, TrimmedFilesGiveExactlyTheirPartOfPicturesAndSound) {
    AddFiles({"a25.mp4", "long25.mkv", "b30.mkv"});
    const struct {
        TJoinTrim Trim;
        int FirstIndex, LastIndex;  // of the pictures taken
        AVRational Rate;
        double Tone;
    } parts[] = {
        {{200000, 720000}, 5, 17, {25, 1}, 300},
        // From a picture that is no key frame (those are 36 and 48) to one inside the file.
        {{1520000, 2600000}, 38, 64, {25, 1}, 600},
        // The end alone; a picture at the end itself is not taken.
        {{0, 500000}, 0, 14, {30, 1}, 1000},
    };
    std::vector<int64_t> start{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Joiner.SetTrim(i, parts[i].Trim)) << Joiner.LastErrMsg();
        start.push_back(start.back() + parts[i].Trim.To - parts[i].Trim.From);
        EXPECT_EQ(Joiner.FileDuration(i), parts[i].Trim.To - parts[i].Trim.From);
    }
    EXPECT_EQ(Joiner.Duration(), start.back());
    ASSERT_EQ(Input.Open(Joiner), 0);
    EXPECT_EQ(Input.Context()->duration, start.back());
    ASSERT_EQ(Input.ReadAll(Video, Audio), AVERROR_EOF);

    // Every picture of each part, at its place: the part's start plus its time after the
    // trimmed start.  Times count from the file's start, which its sound's priming may set
    // before its first picture.
    std::vector<int64_t> videoOffset;
    for (int i = 0; i < 3; ++i) {
        const AVFormatContext* ic = Joiner.Handles(i);
        const AVStream* st = ic->streams[Joiner.Files(i)->FirstVideoStreamIndex()];
        videoOffset.push_back(av::util.av_rescale_q(st->start_time, st->time_base, AVRational{1, 1000000}) -
                              ic->start_time);
    }
    size_t next = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& part = parts[i];
        for (int index = part.FirstIndex; index <= part.LastIndex; ++index, ++next) {
            ASSERT_LT(next, Video.size());
            ASSERT_EQ(ReadFrameIndex(Video[next].data.data(), 64, 64, 48), index) << "picture " << next;
            const int64_t at =
                av::util.av_rescale(index, int64_t{1000000} * part.Rate.den, part.Rate.num) + videoOffset[i];
            // Matroska keeps milliseconds.
            EXPECT_NEAR(static_cast<double>(Video[next].pts), static_cast<double>(start[i] + at - part.Trim.From), 1000.0);
        }
    }
    EXPECT_EQ(next, Video.size());

    // The sound: as many samples as the parts last, each part's tone from its start.
    const std::vector<int16_t> sound = FirstChannel(Audio, 2);
    EXPECT_NEAR(static_cast<double>(sound.size()), start.back() * 44100.0 / 1e6, 1.0);
    const int64_t frame = 44100 / 25;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const int64_t first = av::util.av_rescale(start[i], 44100, 1000000);
        const int64_t onset = ToneOnset(sound, std::max<int64_t>(first - 2 * frame, 0), parts[i].Tone, 44100);
        ASSERT_GE(onset, 0);
        EXPECT_LE(std::abs(onset - first), frame) << "sound at " << onset << ", part at " << first;
    }

    // A seek into the second part lands in its own time: the key frame before the place
    // asked for, yet nothing before the trimmed start.
    const int64_t target = start[1] + 400000;
    ASSERT_GE(av::format.av_seek_frame(Input.Context(), -1, target, AVSEEK_FLAG_BACKWARD), 0);
    std::vector<TJoinedPacket> video, audio;
    ASSERT_EQ(Input.ReadAll(video, audio), AVERROR_EOF);
    ASSERT_FALSE(video.empty());
    const int index = ReadFrameIndex(video.front().data.data(), 64, 64, 48);
    EXPECT_GE(index, 38);
    EXPECT_LE(index, 48);
    EXPECT_EQ(video.front().pts, start[1] + index * 40000 + videoOffset[1] - parts[1].Trim.From);
    EXPECT_EQ(video.back().pts, Video.back().pts);
}

TEST_F(JoinerTest, ATrimTheFileCannotGiveIsRefusedNamingIt) {
    AddFiles({"a25.mp4", "nodur.m4v"});
    const std::string name = Joiner.Files(0)->FileName();
    const struct {
        int File;
        TJoinTrim Trim;
        std::string Error;  // empty: taken
    } cases[] = {
        {0, {-40000, INT64_MIN}, name + ": the start -00:00:00.040 is a negative time"},
        {0, {0, -1000000}, name + ": the end -00:00:01.000 is a negative time"},
        {0, {500000, 400000}, name + ": the end 00:00:00.400 is not after the start 00:00:00.500"},
        {0, {500000, 500000}, name + ": the end 00:00:00.500 is not after the start 00:00:00.500"},
        {0, {1000000, INT64_MIN}, name + ": the start 00:00:01.000 is not before the file's end 00:00:01.000"},
        {0, {2000000, 3000000}, name + ": the start 00:00:02.000 is not before the file's end 00:00:01.000"},
        {2, {0, 100000}, "List index out of bounds (2)"},
        // An end past the file's end stops at it; a file of unknown length takes any start.
        {0, {400000, 5000000}, ""},
        {1, {5000000, INT64_MIN}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Error);
        const TJoinTrim before = Joiner.Trim(c.File);
        EXPECT_EQ(Joiner.SetTrim(c.File, c.Trim), c.Error.empty());
        if (c.Error.empty()) {
            EXPECT_EQ(Joiner.Trim(c.File).From, c.Trim.From);
            continue;
        }
        EXPECT_EQ(Joiner.LastErrMsg(), c.Error);
        EXPECT_EQ(Joiner.Trim(c.File).From, before.From);
        EXPECT_EQ(Joiner.Trim(c.File).To, before.To);
    }
    EXPECT_EQ(Joiner.FileDuration(0), 600000);
    EXPECT_EQ(Joiner.FileDuration(1), AV_NOPTS_VALUE);

    // A trim goes with its file when the files change places, and cannot change while
    // the joined input is open.
    Joiner.Exchange(0, 1);
    EXPECT_EQ(Joiner.Trim(1).From, 400000);
    EXPECT_EQ(Joiner.Trim(0).From, 5000000);
    Joiner.Remove(0);
    ASSERT_EQ(Input.Open(Joiner), 0);
    EXPECT_FALSE(Joiner.SetTrim(0, {}));
    EXPECT_EQ(Joiner.LastErrMsg(), "VEDazode is locked.");
    Input.Close();
    ASSERT_TRUE(Joiner.SetTrim(0, {}));
    EXPECT_EQ(Joiner.FileDuration(0), Joiner.Files(0)->FileStreamInfo().Duration);
}

TEST_F(JoinerTest, TrimTimesAreSecondsMinutesOrHours) {
    const struct {
        const char* Text;
        bool Valid;
        int64_t Microseconds;
    } cases[] = {
        {"5", true, 5000000},
        {"4.25", true, 4250000},
        {"0:05", true, 5000000},
        {"1:20", true, 80000000},
        {"1:20.5", true, 80500000},
        {"1:02:03.250", true, 3723250000},
        {"90", true, 90000000},
        {"0.0000015", true, 2},
        {"-1", true, -1000000},
        {"-0:00.5", true, -500000},
        {"", false, 0},
        {"-", false, 0},
        {"1:", false, 0},
        {":30", false, 0},
        {"1:60", false, 0},
        {"1:61:00", false, 0},
        {"1:2:3:4", false, 0},
        {"1.", false, 0},
        {".5", false, 0},
        {"5s", false, 0},
        {"1e3", false, 0},
        {"+5", false, 0},
        {"1234567890", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        int64_t value = 77;
        EXPECT_EQ(ParseJoinTime(c.Text, value), c.Valid);
        EXPECT_EQ(value, c.Valid ? c.Microseconds : 77);
    }
}

namespace {

// The joiner's files whose demuxer is open, and those with an open decoder.
struct TOpenFiles {
    int Demuxers = 0, Decoding = 0;
};

TOpenFiles OpenFilesOf(const TCustomJoiner& AJoiner) {
    TOpenFiles open;
    for (int i = 0; i < AJoiner.FileCount(); ++i) {
        open.Demuxers += AJoiner.Files(i)->FileReleased() ? 0 : 1;
        open.Decoding += AJoiner.Files(i)->DecodingOpen() ? 1 : 0;
    }
    return open;
}

} // namespace

// Joining many files holds the demuxer and decoders of the file being read alone (with the
// newest added file, open until the next is added or the input opens); every file is
// opened once when it is added and once when it is read.
TEST_F(JoinerTest, ManyFilesAreOpenOnlyWhileTheyAreAddedOrRead) {
    TMediaSpec clip;
    clip.FrameCount = 3;
    clip.AudioSeconds = 0.12;
    TempDir folder;
    MakeMedia(folder.File("clip.mp4"), clip);
    constexpr int Count = 200;
    std::vector<std::string> names;
    for (int i = 0; i < Count; ++i) {
        names.push_back(FormatText("c%03d.mp4", i));
        std::filesystem::copy_file(folder.File("clip.mp4"), folder.File(names.back()));
    }
    TOpenWatch watch(folder.Path().string());
    TOpenFiles most;
    for (const std::string& name : names) {
        ASSERT_GE(Joiner.Add(folder.File(name)), 0) << Joiner.LastErrMsg();
        const TOpenFiles open = OpenFilesOf(Joiner);
        most.Demuxers = std::max(most.Demuxers, open.Demuxers);
        most.Decoding = std::max(most.Decoding, open.Decoding);
    }
    EXPECT_EQ(most.Demuxers, 1) << "only the newest file is open while files are added";
    EXPECT_EQ(most.Decoding, 0);
    const TOpenTally added = watch.Tally();
    EXPECT_EQ(added.MostOpenAtOnce, 1);

    ASSERT_EQ(Input.Open(Joiner), 0);
    TPacketPtr packet(av::codec.av_packet_alloc());
    int pictures = 0;
    int ret;
    while ((ret = Input.Read(packet.get())) >= 0) {
        if (Input.Stream(packet->stream_index)->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++pictures;
        av::codec.av_packet_unref(packet.get());
        const TOpenFiles open = OpenFilesOf(Joiner);
        most.Demuxers = std::max(most.Demuxers, open.Demuxers);
        most.Decoding = std::max(most.Decoding, open.Decoding);
    }
    EXPECT_EQ(ret, AVERROR_EOF);
    EXPECT_EQ(pictures, Count * 3) << "every file was read";
    EXPECT_LE(most.Demuxers, 2);
    EXPECT_LE(most.Decoding, 2);
    EXPECT_EQ(OpenFilesOf(Joiner).Demuxers, 0) << "a file read to its end is closed";

    const TOpenTally tally = watch.Tally();
    EXPECT_LE(tally.MostOpenAtOnce, 2);
    ASSERT_EQ(tally.Opens.size(), names.size());
    for (const std::string& name : names) EXPECT_EQ(tally.Opens.at(name), 2) << name;
}

// A file is closed between its adding and its reading: one that is gone or replaced by
// something else by then ends the joined input with the reason, after what was read.
TEST_F(JoinerTest, AFileGoneOrChangedBeforeItsTurnEndsTheJoinedInputNamingIt) {
    const std::string path = Media->File("later.mp4");
    const struct {
        const char* name;
        std::function<void()> change;
        std::string reason;
    } cases[] = {
        {"removed", [&] { std::filesystem::remove(path); }, path + ": No such file or directory"},
        {"replaced by sound alone",
         [&] { std::filesystem::copy_file(Media->File("tone.wav"), path, std::filesystem::copy_options::overwrite_existing); },
         path + ": the file changed after it was opened first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Joiner.Reset();
        Video.clear();
        Audio.clear();
        std::filesystem::copy_file(Media->File("a25.mp4"), path, std::filesystem::copy_options::overwrite_existing);
        AddFiles({"a25.mp4", "later.mp4", "b30.mkv"});
        c.change();
        TJoinerLog log;
        ASSERT_EQ(Input.Open(Joiner), 0);
        ASSERT_EQ(Input.ReadAll(Video, Audio), AVERROR_EOF);
        EXPECT_NE(Joiner.ReadingError().find(c.reason), std::string::npos) << Joiner.ReadingError();
        EXPECT_EQ(log.Holding({c.reason}).size(), 1u) << "said once";
        // The first file whole, nothing of the later ones.
        ASSERT_EQ(Video.size(), 25u);
        EXPECT_LT(Video.back().pts, Starts()[1]);
        Input.Close();
    }
}
