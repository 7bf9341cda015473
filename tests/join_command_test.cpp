// vexmo join, run as a program: joined clips of different sizes, rates, codecs and
// sample rates keep their pictures and sound in step; odd file names; refusal to
// overwrite; the --check report; damaged inputs; usage errors; progress; Ctrl-C.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/AVPtr.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"
#include "runtime/SizeTimeUtils.h"
#include "support/FifoFeed.h"
#include "support/MediaGenerator.h"
#include "support/ChildProcess.h"
#include "support/MediaReadBack.h"
#include "support/MediaSet.h"
#include "support/OpenWatch.h"
#include "support/TempDir.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// ---- running the program ---------------------------------------------------------------

using TRun = TChildRun;

// "vexmo join" with these arguments, running in AFolder (when given), its stdout and
// stderr going to files, or its stderr to a pseudo-terminal.
class TJoinProcess : public TChildProcess {
public:
    // AFolder is the working folder of the child, against which relative names in AArgs are
    // resolved.
    explicit TJoinProcess(const std::vector<std::string>& AArgs, const std::string& AFolder = "",
                          bool ATerminal = false)
        : TChildProcess(JoinArgs(AArgs), TChildOptions{AFolder, ATerminal, false}) {}

private:
    // Static, because it runs while the base class is still being constructed and must not touch
    // this object.
    static std::vector<std::string> JoinArgs(const std::vector<std::string>& AArgs) {
        // The program is the one built into VEXMO_BIN_DIR, so an installed copy on the search path
        // is not picked up.
        std::vector<std::string> args = {VEXMO_BIN_DIR "/vexmo", "join"};
        args.insert(args.end(), AArgs.begin(), AArgs.end());
        return args;
    }
};

// Starts the program and blocks until it ends. Tests that need to act while it runs, or want a
// terminal, use TJoinProcess directly.
TRun Join(const std::vector<std::string>& AArgs, const std::string& AFolder = "") {
    return TJoinProcess(AArgs, AFolder).Wait();
}

// ---- the test clips --------------------------------------------------------------------

// A clip of the joins: its picture frames carry indices from IndexOffset on (black,
// index 0, stands in for a clip without pictures); its sound is a tone of its own.
struct TClip {
    // Also the key under which Media() stores the file, so both places must use the same spelling.
    const char* Name;
    // The offsets are at least 1000 apart and PictureOnset takes [offset, offset + 1000) as one
    // clip, so a clip must stay below 1000 frames to be told from the next.
    int IndexOffset;  // 0: the clip has no pictures
    // No two clips share a tone, so the tone heard at a given time tells which clip is playing.
    double ToneHz;    // 0: the clip has no sound
};

// Different sizes (one of another shape), rates of 25 and 30 fps, codecs, sample
// rates; the second clip has no sound, the fourth no pictures.
const TClip Clips[] = {
    {"one.mp4", 1000, 300},
    {"two quiet.mkv", 2000, 0},
    {"three.avi", 3000, 1000},
    {"four.wav", 0, 2500},
    {"five.mkv", 5000, 700},
};

// The files are made once, on the first call, and shared by all tests of the process; tests must
// not write to them. A test that wants a damaged or renamed file makes a copy in its own folder.
TMediaSet& Media() {
    static const std::unique_ptr<TMediaSet> media = [] {
        auto set = std::make_unique<TMediaSet>();
        // Fields that are not set keep the defaults of TMediaSpec, which include one audio track;
        // that is why Audio[0] can be changed without adding it.
        TMediaSpec one;  // 160x120 mpeg4 at 25 fps, aac 44100 Hz stereo
        one.Width = 160;
        one.Height = 120;
        one.VideoCodec = "mpeg4";
        one.IndexOffset = 1000;
        one.Audio[0].ToneHz = 300;
        set->Add("one.mp4", one);
        // 30 frames at 30 fps last one second. The 16:9 shape needs bars above and below when the
        // joined picture is 4:3.
        TMediaSpec two;  // 128x72 (another shape) at 30 fps, no sound
        two.Width = 128;
        two.Height = 72;
        two.FrameRate = {30, 1};
        two.FrameCount = 30;
        two.IndexOffset = 2000;
        // Without entries in Audio the file gets no sound stream at all, which is not the same as
        // a silent one.
        two.Audio.clear();
        set->Add("two quiet.mkv", two);
        // 24 frames at 30 fps last 0.8 s. Its 320x240 is the largest picture of the five clips,
        // and the size the joined file is expected to have.
        TMediaSpec three;  // 320x240 mjpeg at 30 fps, PCM 22050 Hz mono
        three.Width = 320;
        three.Height = 240;
        three.VideoCodec = "mjpeg";
        three.FrameRate = {30, 1};
        three.FrameCount = 24;
        three.IndexOffset = 3000;
        three.Audio[0].Codec = "pcm_s16le";
        three.Audio[0].SampleRate = 22050;
        three.Audio[0].Channels = 1;
        three.Audio[0].ToneHz = 1000;
        set->Add("three.avi", three);
        // With 0.6 s the shortest clip; the steady point at which the join test measures a tone,
        // 0.25 s into a clip, must stay inside it.
        TMediaSpec four;  // sound only, 48000 Hz
        four.Video = false;
        four.AudioSeconds = 0.6;
        four.Audio[0].SampleRate = 48000;
        four.Audio[0].ToneHz = 2500;
        set->Add("four.wav", four);
        TMediaSpec five;  // 64x48 at 25 fps, mp2 32000 Hz
        five.FrameCount = 20;
        five.IndexOffset = 5000;
        five.Audio[0].Codec = "mp2";
        five.Audio[0].SampleRate = 32000;
        five.Audio[0].ToneHz = 700;
        set->Add("five.mkv", five);
        // An elementary stream has no container header to hold a length, so the check report has
        // to say "duration unknown". InputDuration is of no use for it.
        TMediaSpec raw;  // an elementary stream: its duration is unknown
        raw.Container = "m4v";
        raw.FrameCount = 10;
        raw.Audio.clear();
        set->Add("nodur.m4v", raw);
        TMediaSpec wide;  // 16:9, for the border cases
        wide.Width = 128;
        wide.Height = 72;
        wide.FrameCount = 5;
        wide.Audio.clear();
        set->Add("wide.mkv", wide);
        // 250 frames at 25 fps are 10 s, so two of them joined in real time leave ample time for a
        // signal to arrive in the middle.
        TMediaSpec slow;  // long enough to be stopped while it is joined
        slow.FrameCount = 250;
        set->Add("slow.mkv", slow);
        return set;
    }();
    return *media;
}

// Full paths in the order of Clips, so position k here and Clips[k] are the same clip.
std::vector<std::string> ClipFiles() {
    std::vector<std::string> files;
    for (const TClip& clip : Clips) files.push_back(Media().File(clip.Name));
    return files;
}

// ---- reading an output back ------------------------------------------------------------

struct TPicture {
    // Taken from the decoded frame's timestamp, not counted from the frame rate, so a repeated or
    // dropped picture shows.
    double Time = 0;  // s
    int Index = 0;
    // That row is near enough to the top edge to lie in the border when a wide picture is fitted
    // into a taller one.
    uint8_t TopY = 0, TopU = 0, TopV = 0;  // the pixel in the middle of the fourth row
};

struct TOutput {
    std::string Error;
    double Duration = 0;  // s, of the container
    int Width = 0, Height = 0;
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    AVRational FrameRate{0, 1};
    std::vector<TPicture> Pictures;
    int SampleRate = 0;
    int Channels = 0;           // of the sound stream
    double SoundStart = 0;      // s, of the first sample
    // Sample i plays at SoundStart + i / SampleRate. Timestamps after the first are not looked at,
    // so sound that drifts from the pictures shows as a shifted onset.
    std::vector<float> Sound;   // mono, one sample after the other as a player plays them
};

// Returns null when there is no decoder or it does not open; the reader then skips that stream and
// its list stays empty.
TCodecContextPtr OpenDecoder(const AVStream* AStream) {
    const AVCodec* codec = av::codec.avcodec_find_decoder(AStream->codecpar->codec_id);
    if (!codec) return nullptr;
    TCodecContextPtr ctx(av::codec.avcodec_alloc_context3(codec));
    if (!ctx || av::codec.avcodec_parameters_to_context(ctx.get(), AStream->codecpar) < 0 ||
        av::codec.avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return nullptr;
    // Tells the decoder the unit of the packets' timestamps, which it needs where it has to adjust
    // them itself.
    ctx->pkt_timebase = AStream->time_base;
    return ctx;
}

class TOutputReader {
public:
    TOutput Read(const std::string& APath) {
        AVFormatContext* raw = nullptr;
        if (av::format.avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) {
            FOut.Error = "cannot open " + APath;
            return FOut;
        }
        TInputFormatPtr ic(raw);
        if (av::format.avformat_find_stream_info(ic.get(), nullptr) < 0) {
            FOut.Error = "cannot probe " + APath;
            return FOut;
        }
        FOut.Duration = ic->duration > 0 ? static_cast<double>(ic->duration) / AV_TIME_BASE : 0;
        const int v = av::format.av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const int a = av::format.av_find_best_stream(ic.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        TCodecContextPtr video, audio;
        if (v >= 0) {
            video = OpenDecoder(ic->streams[v]);
            FOut.FrameRate = ic->streams[v]->avg_frame_rate;
            FOut.Width = ic->streams[v]->codecpar->width;
            FOut.Height = ic->streams[v]->codecpar->height;
            FOut.PixFmt = static_cast<AVPixelFormat>(ic->streams[v]->codecpar->format);
        }
        if (a >= 0) {
            audio = OpenDecoder(ic->streams[a]);
            FOut.Channels = ic->streams[a]->codecpar->ch_layout.nb_channels;
        }
        TPacketPtr pkt(av::codec.av_packet_alloc());
        while (av::format.av_read_frame(ic.get(), pkt.get()) >= 0) {
            if (pkt->stream_index == v && video) Decode(video.get(), ic->streams[v], pkt.get());
            if (pkt->stream_index == a && audio) Decode(audio.get(), ic->streams[a], pkt.get());
            av::codec.av_packet_unref(pkt.get());
        }
        if (video) Decode(video.get(), ic->streams[v], nullptr);
        if (audio) Decode(audio.get(), ic->streams[a], nullptr);
        return FOut;
    }

private:
    // One packet may yield no frame, one or several, so frames are fetched until the decoder has
    // none ready or has reached its end; both come back as a negative code.
    void Decode(AVCodecContext* ACtx, const AVStream* AStream, const AVPacket* APacket) {
        // A packet the decoder rejects is passed over; the loss shows in the pictures or samples
        // collected.
        if (av::codec.avcodec_send_packet(ACtx, APacket) < 0) return;
        while (av::codec.avcodec_receive_frame(ACtx, FFrame.get()) >= 0) {
            const int64_t ts = FFrame->best_effort_timestamp;
            // Timestamps count in units of the stream's time base: 6400 at 1/12800 is 0.5 s. A
            // frame without a timestamp is placed at 0.
            const double time = ts == AV_NOPTS_VALUE ? 0 : static_cast<double>(ts) * av_q2d(AStream->time_base);
            if (ACtx->codec_type == AVMEDIA_TYPE_VIDEO)
                TakePicture(time);
            else
                TakeSound(time);
            av::util.av_frame_unref(FFrame.get());
        }
    }

    void TakePicture(double ATime) {
        const AVFrame* f = FFrame.get();
        // The library either returns the old scaler, when the format is unchanged, or frees it and
        // makes a new one. The pointer therefore gives up ownership first; keeping it would free
        // the old scaler twice.
        FScaler.reset(av::sws.sws_getCachedContext(FScaler.release(), f->width, f->height,
                                                   static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                                   AV_PIX_FMT_YUV444P, SWS_POINT, nullptr, nullptr, nullptr));
        // Converted to 4:4:4, each of the three planes has the full size and no padding at the
        // line ends, so one offset finds the same pixel in all of them.
        std::vector<uint8_t> planes(static_cast<size_t>(f->width) * f->height * 3);
        uint8_t* dst[4] = {planes.data(), planes.data() + f->width * f->height,
                           planes.data() + 2 * f->width * f->height, nullptr};
        int lines[4] = {f->width, f->width, f->width, 0};
        av::sws.sws_scale(FScaler.get(), f->data, f->linesize, 0, f->height, dst, lines);
        TPicture picture;
        picture.Time = ATime;
        // The index is read from the luma plane alone.
        picture.Index = ReadFrameIndex(dst[0], f->width, f->width, f->height);
        // Row 3 counted from 0, middle column: at a width of 320 this is 3 * 320 + 160 = 1120.
        const size_t top = static_cast<size_t>(3 * f->width + f->width / 2);
        picture.TopY = dst[0][top];
        picture.TopU = dst[1][top];
        picture.TopV = dst[2][top];
        FOut.Pictures.push_back(picture);
    }

    void TakeSound(double ATime) {
        const AVFrame* f = FFrame.get();
        // The first frame fixes the rate and the start time and sets up the converter. Later
        // frames are assumed to have the same format.
        if (FOut.Sound.empty()) {
            FOut.SampleRate = f->sample_rate;
            FOut.SoundStart = ATime;
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            SwrContext* swr = nullptr;
            // The rate is the same on both sides, so samples are turned into mono floats without
            // changing their number, which the length check of the join test counts on.
            av::swr.swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, f->sample_rate, const_cast<AVChannelLayout*>(&f->ch_layout),
                                        static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
            FResampler.reset(swr);
            if (!FResampler || av::swr.swr_init(FResampler.get()) < 0) return;
        }
        if (!FResampler) return;
        // Room for the frame's own samples and some spare, as the converter may hand out a few it
        // held back.
        std::vector<float> samples(static_cast<size_t>(f->nb_samples) + 256);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples.data())};
        const int n = av::swr.swr_convert(FResampler.get(), out, static_cast<int>(samples.size()),
                                          const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        // The count is negative on failure, and then nothing is added.
        if (n > 0) FOut.Sound.insert(FOut.Sound.end(), samples.begin(), samples.begin() + n);
    }

    TOutput FOut;
    TFramePtr FFrame{av::util.av_frame_alloc()};
    TSwsPtr FScaler;
    TSwrPtr FResampler;
};

TOutput ReadOutput(const std::string& APath) { return TOutputReader().Read(APath); }

// Share of a window's energy that is a tone of AHz (1 for the pure tone, near 0 for
// another tone or noise), and the window's mean energy.
struct TWindow {
    double ToneShare = 0;
    double Energy = 0;
};

// Correlates the window with a cosine and a sine of AHz, so the tone's phase does not matter. A
// pure tone of amplitude A over N samples has energy A * A * N / 2 and c * c + s * s = (A * N / 2)
// squared, which makes the share 2 * (A * A * N * N / 4) / N / (A * A * N / 2) = 1.
TWindow Measure(const std::vector<float>& ASound, size_t AFirst, size_t ACount, int ARate, double AHz) {
    double energy = 0, c = 0, s = 0;
    for (size_t i = AFirst; i < AFirst + ACount && i < ASound.size(); ++i) {
        const double x = ASound[i], phase = 2 * M_PI * AHz * static_cast<double>(i) / ARate;
        energy += x * x;
        c += x * std::cos(phase);
        s += x * std::sin(phase);
    }
    TWindow w;
    // Divided by the full ACount even when the window runs past the end of the sound, so such a
    // window measures quieter.
    w.Energy = energy / static_cast<double>(ACount);
    // A window of pure silence has no energy to divide by and counts as holding none of the tone.
    w.ToneShare = energy > 0 ? 2 * (c * c + s * s) / static_cast<double>(ACount) / energy : 0;
    return w;
}

// Where the sound changes, from AFrom on, into the tone AHz (0: into silence) as loud as
// it is at ASteadyAt: the middle of the first window that holds more than half of it.
// -1 when it never does.
double SoundOnset(const TOutput& AOut, double AFrom, double ASteadyAt, double AHz) {
    const int rate = AOut.SampleRate;
    // A window of 20 ms moved on by 1 ms: 882 and 44 samples at 44100 Hz. The step limits how
    // finely the onset can be found.
    const size_t window = static_cast<size_t>(rate / 50), step = static_cast<size_t>(rate / 1000);
    // A time before the first sample is moved to the first sample.
    auto sampleAt = [&](double ATime) { return static_cast<size_t>(std::max(0.0, ATime - AOut.SoundStart) * rate); };
    // For silence only the energy is used, so any frequency above 0 would do.
    const double probe = AHz > 0 ? AHz : 1000;
    // Silence is measured against the sound before it.
    const double steady = Measure(AOut.Sound, sampleAt(AHz > 0 ? ASteadyAt : AFrom), window, rate, probe).Energy;
    for (size_t i = sampleAt(AFrom); i + window <= AOut.Sound.size(); i += step) {
        const TWindow w = Measure(AOut.Sound, i, window, rate, probe);
        // A tone must make up more than half of the window and reach half of its steady energy,
        // which keeps out quiet traces of it; silence is a drop below half of the energy at AFrom.
        const bool found = AHz > 0 ? w.ToneShare > 0.5 && w.Energy > steady / 2 : w.Energy < steady / 2;
        // When about half of the window holds the new sound, the change lies at its middle, so
        // that is the time reported, not the window's start.
        if (found) return AOut.SoundStart + static_cast<double>(i + window / 2) / rate;
    }
    return -1;
}

// The time (s) of the first picture from AFrom on whose index lies in [AFirst, AFirst +
// 1000); -1 when none does.
double PictureOnset(const TOutput& AOut, double AFrom, int AFirst) {
    // Goes through the pictures in the order the decoder gave them out. AFrom keeps a picture near
    // the previous clip's start from being taken for this one's.
    for (const TPicture& p : AOut.Pictures)
        if (p.Time >= AFrom && p.Index >= AFirst && p.Index < AFirst + 1000) return p.Time;
    return -1;
}

// The length in seconds as the container tells it, or -1 when the file cannot be opened or probed
// or has no known length.
double InputDuration(const std::string& APath) {
    AVFormatContext* raw = nullptr;
    if (av::format.avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return -1;
    TInputFormatPtr ic(raw);
    if (av::format.avformat_find_stream_info(ic.get(), nullptr) < 0 || ic->duration <= 0) return -1;
    return static_cast<double>(ic->duration) / AV_TIME_BASE;
}

class JoinCommandTest : public ::testing::Test {
protected:
    // The av:: entries used by the helpers above work once the libraries are loaded, so this
    // happens before the first test of the suite.
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastErrMsg(); }
    // Each test has its own fixture object and so its own folder, and can use fixed file names
    // without meeting another test's files.
    TempDir Dir;
};

} // namespace

// ---- joining ---------------------------------------------------------------------------

TEST_F(JoinCommandTest, EveryClipsPicturesAndSoundStartTogetherAtItsPlaceInTheJoinedTime) {
    std::vector<std::string> args = {"-o", Dir.File("joined.mp4")};
    for (const std::string& file : ClipFiles()) args.push_back(file);
    const TRun run = Join(args);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;

    const TOutput out = ReadOutput(Dir.File("joined.mp4"));
    ASSERT_EQ(out.Error, "");
    EXPECT_EQ(out.Width, 320);
    EXPECT_EQ(out.Height, 240);
    EXPECT_EQ(out.PixFmt, AV_PIX_FMT_YUV420P);
    // The sound takes the 44100 Hz of the first clip, not the higher 48000 Hz of four.wav.
    EXPECT_EQ(out.SampleRate, 44100);
    ASSERT_GT(out.FrameRate.num, 0);
    // The length of one output picture, 0.04 s at 25 fps. It is the tolerance throughout, as a
    // change of picture cannot fall between two frames.
    const double frame = av_q2d(av_inv_q(out.FrameRate));

    // starts[k] is the sum of the lengths of the clips before k. One more entry than there are
    // clips is built, and the last is the length of the whole.
    std::vector<double> starts{0};
    for (const std::string& file : ClipFiles()) {
        const double d = InputDuration(file);
        ASSERT_GT(d, 0) << file;
        starts.push_back(starts.back() + d);
    }
    EXPECT_NEAR(out.Duration, starts.back(), frame);
    // The container's length says nothing about each stream, so the sound is measured by its
    // samples, and the pictures below by the last one's time and one frame for its display.
    EXPECT_NEAR(static_cast<double>(out.Sound.size()) / out.SampleRate, starts.back(), frame);
    ASSERT_FALSE(out.Pictures.empty());
    EXPECT_NEAR(out.Pictures.back().Time + frame, starts.back(), frame);

    for (size_t k = 0; k < std::size(Clips); ++k) {
        SCOPED_TRACE(Clips[k].Name);
        const double expected = starts[k];
        // The search begins just after the previous clip's start, so a clip that comes in too
        // early is found at its wrong time instead of being passed over.
        const double from = k == 0 ? 0 : starts[k - 1] + frame;
        const double picture = PictureOnset(out, from, Clips[k].IndexOffset);
        // The loudness of the tone is taken 0.25 s into the clip, away from both of its ends. For
        // the clip without sound the reference is the previous clip's sound instead.
        const double sound = SoundOnset(out, from, expected + 0.25, Clips[k].ToneHz);
        EXPECT_NEAR(picture, expected, frame);
        EXPECT_NEAR(sound, expected, frame);
        // Picture and sound could each be off by almost a frame in opposite directions and still
        // pass the two checks above; this one holds them to one frame of each other.
        EXPECT_NEAR(picture, sound, frame);
    }
}

// The check tries each file as it comes and closes it; the join opens it again when its
// turn comes.  No file is opened more than once for each, nor are many open at once.
TEST_F(JoinCommandTest, EachFileIsOpenedOnceByTheCheckAndOnceByTheJoin) {
    TempDir clips;
    std::vector<std::string> files;
    for (const TClip& clip : Clips) {
        files.push_back(clips.File(clip.Name));
        std::filesystem::copy_file(Media().File(clip.Name), files.back());
    }
    const struct {
        const char* name;
        std::vector<std::string> args;
        int opens;  // of every file
    } cases[] = {
        {"join", {"-y", "-o", Dir.File("joined.mkv")}, 2},
        // The copy check opens each file as well.
        {"check", {"--check"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TOpenWatch watch(clips.Path().string());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), files.begin(), files.end());
        const TRun run = Join(args);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const TOpenTally tally = watch.Tally();
        for (const TClip& clip : Clips) {
            ASSERT_EQ(tally.Opens.count(clip.Name), 1u) << clip.Name;
            EXPECT_EQ(tally.Opens.at(clip.Name), c.opens) << clip.Name;
        }
        EXPECT_LE(tally.MostOpenAtOnce, 2);
    }
    const TOutput out = ReadOutput(Dir.File("joined.mkv"));
    ASSERT_EQ(out.Error, "");
    for (const TClip& clip : Clips)
        if (clip.IndexOffset > 0) {
            EXPECT_GE(PictureOnset(out, 0, clip.IndexOffset), 0) << clip.Name;
        }
}

// A FIFO cannot be read twice: the check, and the look for the first file's picture size,
// leave its pictures to the join, which reads it once, whole.
TEST_F(JoinCommandTest, AFifoIsReadOnceByTheJoin) {
    const struct {
        const char* name;
        bool fifoFirst;
        std::vector<std::string> options;
    } cases[] = {
        {"after a file", false, {}},
        {"first, its size taken", true, {"--size", "first"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = Dir.File(std::string("piped-") + (c.fifoFirst ? "first" : "second") + ".mkv");
        const TFifoFeed feed(fifo, ReadFile(Media().File("five.mkv")));
        std::vector<std::string> args = {"-y", "-o", Dir.File("joined.mkv")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (c.fifoFirst)
            args.insert(args.end(), {fifo, Media().File("one.mp4")});
        else
            args.insert(args.end(), {Media().File("one.mp4"), fifo});
        const TRun run = Join(args);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const TOutput out = ReadOutput(Dir.File("joined.mkv"));
        ASSERT_EQ(out.Error, "");
        // First, its last picture may stand on while its sound runs on.
        std::set<int> piped;
        for (const TPicture& p : out.Pictures)
            if (p.Index >= 5000 && p.Index < 6000) piped.insert(p.Index);
        EXPECT_EQ(piped.size(), 20u) << "every picture of the FIFO, its first ones included";
        if (c.fifoFirst)
            EXPECT_LT(PictureOnset(out, 0, 5000), PictureOnset(out, 0, 1000));
        else
            EXPECT_GT(PictureOnset(out, 0, 5000), PictureOnset(out, 0, 1000));
    }
}

TEST_F(JoinCommandTest, SizeAspectAndBorderAsAsked) {
    // A 16:9 clip joined with a 4:3 one; the pixel near the top of the 16:9 clip's first
    // picture shows the border (or the picture when there is none).
    const struct {
        std::vector<std::string> Options;
        int Width, Height;
        bool Border;
        int U, V;  // the border colour's chroma, when there is a border
    } cases[] = {
        {{}, 320, 240, true, 0x9F, 0xA8},                             // violet
        {{"--pad-color", "0x0000FF"}, 320, 240, true, 0xF0, 0x6E},    // blue
        {{"--no-keep-aspect"}, 320, 240, false, 0, 0},
        {{"--size", "640x360"}, 640, 360, false, 0, 0},                // the same shape
        {{"--size", "176x144", "--keep-aspect"}, 176, 144, true, 0x9F, 0xA8},
    };
    // At 320x240 the 16:9 picture becomes 320 * 9 / 16 = 180 rows high and leaves bars of (240 -
    // 180) / 2 = 30 rows, so the fourth row lies in the border. At 640x360 the shapes agree and no
    // bar remains.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Options.empty() ? "defaults" : c.Options[0] + " " + c.Options.back());
        std::vector<std::string> args = c.Options;
        // Each case writes the same file, hence the -y below.
        const std::string output = Dir.File("shape.mp4");
        for (const std::string& a : {std::string("-y"), std::string("-o"), output, Media().File("one.mp4"),
                                     Media().File("wide.mkv")})
            args.push_back(a);
        const TRun run = Join(args);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const TOutput out = ReadOutput(output);
        EXPECT_EQ(out.Width, c.Width);
        EXPECT_EQ(out.Height, c.Height);
        EXPECT_EQ(out.PixFmt, AV_PIX_FMT_YUV420P);
        // The wide clip comes second, so it begins where the first one ends.
        const double start = InputDuration(Media().File("one.mp4"));
        const TPicture* wide = nullptr;
        // Finds the first picture of the wide clip; the millisecond allows for rounding in the
        // timestamps.
        for (const TPicture& p : out.Pictures)
            if (p.Time >= start - 0.001) {
                wide = &p;
                break;
            }
        ASSERT_NE(wide, nullptr);
        if (c.Border) {
            // Lossy encoding shifts the colours a little, so the chroma may be off by 12. Luma is
            // left out of the comparison.
            EXPECT_NEAR(wide->TopU, c.U, 12);
            EXPECT_NEAR(wide->TopV, c.V, 12);
        } else {
            // The picture itself: a black or white index cell, without colour.
            EXPECT_NEAR(wide->TopU, 128, 12);
            EXPECT_NEAR(wide->TopV, 128, 12);
        }
    }
}

// A first file of poor sound (11025 Hz mono) does not reduce a later file's: the joined
// sound takes the rate and channels the output options set, or where they leave them
// open, the richest file's; an 8 kHz tone of the second file survives.
TEST_F(JoinCommandTest, APoorFirstFileDoesNotReduceTheSoundOfTheNext) {
    TMediaSpec poor;
    poor.Audio[0].SampleRate = 11025;
    poor.Audio[0].Channels = 1;
    poor.Audio[0].ToneHz = 300;
    MakeMedia(Dir.File("poor.mkv"), poor);
    TMediaSpec rich;
    rich.Audio[0].Codec = "pcm_s16le";
    rich.Audio[0].ToneHz = 8000;
    MakeMedia(Dir.File("rich.mkv"), rich);
    const struct {
        const char* Options;
        int Rate, Channels;
    } cases[] = {
        {nullptr, 44100, 2},                           // the defaults: "-ar 44100", channels open
        {"-c:a aac -b:a 128k -c:v mpeg4", 44100, 2},  // both open: the richest file's
        {"-c:a aac -ar:a 32000 -ac 1 -c:v mpeg4", 32000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Options ? c.Options : "default options");
        const std::string output = Dir.File("sound.mp4");
        std::vector<std::string> args = {"-y", "-o", output, Dir.File("poor.mkv"), Dir.File("rich.mkv")};
        if (c.Options) args.insert(args.begin(), {"--options", c.Options});
        const TRun run = Join(args);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const TOutput out = ReadOutput(output);
        EXPECT_EQ(out.SampleRate, c.Rate);
        EXPECT_EQ(out.Channels, c.Channels);
        ASSERT_GT(out.SampleRate, 0);
        // The middle of the second file.
        const size_t at = static_cast<size_t>((1.4 - out.SoundStart) * out.SampleRate);
        const TWindow tone = Measure(out.Sound, at, static_cast<size_t>(out.SampleRate / 10), out.SampleRate, 8000);
        EXPECT_GT(tone.ToneShare, 0.5);
    }
}

// A file whose display matrix turns its pictures is joined as players show it: the
// pictures are turned before they are sized (a size taken from the file is the size it is
// shown at), and the check says so.
TEST_F(JoinCommandTest, PicturesAreTurnedAsTheirDisplayMatrixShowsThem) {
    const struct {
        double Rotation;  // as the matrix was set: clockwise
        const char* Turn;
        const char* Filter;
    } cases[] = {
        {-90, "turned 270 degrees clockwise", "filter: transpose=cclock,"},
        {90, "turned 90 degrees clockwise", "filter: transpose=clock,"},
        {180, "turned 180 degrees clockwise", "filter: hflip,vflip,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Turn);
        TMediaSpec turned;  // 160x120 stored
        turned.Width = 160;
        turned.Height = 120;
        turned.DisplayRotation = c.Rotation;
        MakeMedia(Dir.File("turned.mp4"), turned);
        const TRun report = Join({"--check", Dir.File("turned.mp4"), Media().File("one.mp4")});
        ASSERT_EQ(report.ExitCode, 0) << report.Err;
        EXPECT_NE(report.Out.find(std::string(c.Turn) + ", as players show it"), std::string::npos) << report.Out;
        EXPECT_NE(report.Out.find(c.Filter), std::string::npos) << report.Out;

        const std::string output = Dir.File("turned out.mp4");
        const TRun run = Join({"-y", "-o", output, "--size", "first", Dir.File("turned.mp4"), Media().File("one.mp4")});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const TOutput out = ReadOutput(output);
        const bool swaps = c.Rotation != 180;
        EXPECT_EQ(out.Width, swaps ? 120 : 160);
        EXPECT_EQ(out.Height, swaps ? 160 : 120);
        EXPECT_EQ(out.Pictures.size(), 50u);
    }
}

TEST_F(JoinCommandTest, OddFileNamesForInputsAndOutput) {
    // Each name reaches the libraries as it is: quotes, backslashes, blanks and letters
    // beyond ASCII in it, a leading dash, a colon.
    const std::vector<std::string> inputs = {"with space.mp4", "quote\"d.mkv", "back\\slash\\.mkv", "ünï ©.mp4",
                                             "-dash.mkv", "c:olon.mkv"};
    // After "--" nothing is taken as an option, so "-dash.mkv" arrives as a file name.
    std::vector<std::string> args = {"-o", "out \"x\" \\ \\\"ü -y.mp4", "--"};
    for (const std::string& name : inputs) {
        // The copy keeps the content that fits its extension: one.mp4 for names with ".mp4",
        // wide.mkv for the others.
        std::filesystem::copy_file(Media().File(name.find(".mp4") != std::string::npos ? "one.mp4" : "wide.mkv"),
                                   Dir.File(name));
        // The bare name is passed, not the full path, so that the dash and "c:" stand at its very
        // start; the program therefore runs in that folder.
        args.push_back(name);
    }
    const TRun run = Join(args, Dir.Folder());
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const TOutput out = ReadOutput(Dir.File("out \"x\" \\ \\\"ü -y.mp4"));
    ASSERT_EQ(out.Error, "");
    double total = 0;
    for (const std::string& name : inputs) total += InputDuration(Dir.File(name));
    // The tolerance is one picture at 25 fps.
    EXPECT_NEAR(out.Duration, total, 0.04);

    // Without -o the output is named after the inputs, in the current folder.
    const TRun unnamed = Join({"with space.mp4", "quote\"d.mkv", "ünï ©.mp4"}, Dir.Folder());
    ASSERT_EQ(unnamed.ExitCode, 0) << unnamed.Err;
    // The default name is the inputs' names without their extensions, joined by "+", with ".mp4"
    // at the end.
    EXPECT_EQ(ReadOutput(Dir.File("with space+quote\"d+ünï ©.mp4")).Error, "");
}

// The name made of many long file names is cut to the first and the last name and the
// count, below the file system's limit.
TEST_F(JoinCommandTest, TheDefaultNameOfManyFilesFitsTheFileSystem) {
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "clip " + std::to_string(i) + std::string(40, 'x') + ".mkv";
        std::filesystem::create_symlink(Media().File("wide.mkv"), Dir.File(name));
        files.push_back(name);
    }
    const TRun run = Join(files, Dir.Folder());
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::string name = "clip 0" + std::string(40, 'x') + "+...+clip 11" + std::string(40, 'x') + " (12 files).mp4";
    EXPECT_GT(ReadOutput(Dir.File(name)).Pictures.size(), 0u) << run.Err;
}

TEST_F(JoinCommandTest, AnExistingOutputIsLeftAloneWithoutOverwrite) {
    const std::string output = Dir.WriteFile("taken.mp4", "keep me");
    const TRun refused = Join({"-o", output, Media().File("one.mp4"), Media().File("wide.mkv")});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.Err.find("File '" + output + "' already exists."), std::string::npos) << refused.Err;
    EXPECT_EQ(ReadFile(output), "keep me");

    const TRun replaced = Join({"-y", "-o", output, Media().File("one.mp4"), Media().File("wide.mkv")});
    ASSERT_EQ(replaced.ExitCode, 0) << replaced.Err;
    EXPECT_GT(ReadOutput(output).Pictures.size(), 0u);

    // A -y run that fails leaves the old file as it was, with nothing beside it.
    const TRun failed = Join({"-y", "-o", output, "--options", "-c:v mpeg4 -an -f webm", Media().File("one.mp4")});
    EXPECT_EQ(failed.ExitCode, 1) << failed.Err;
    EXPECT_GT(ReadOutput(output).Pictures.size(), 0u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Folder()), {}), 1) << "nothing left beside it";
}

// Not even -y lets the join write over a file it reads, under any of its names, whichever
// output of the task names it.
TEST_F(JoinCommandTest, AnOutputThatIsAnInputIsRefused) {
    std::filesystem::create_directory(Dir.File("sub"));
    const std::string input = Dir.File("input.mp4");
    std::filesystem::copy_file(Media().File("one.mp4"), input);
    std::filesystem::create_symlink(input, Dir.File("link.mp4"));
    const std::string original = ReadFile(input);
    const struct {
        std::vector<std::string> Output;  // the arguments naming the output
        std::string Named;                // the output the message names
    } cases[] = {
        {{"-o", input}, input},
        {{"-o", Dir.File("link.mp4")}, Dir.File("link.mp4")},
        {{"-o", Dir.File("sub/../input.mp4")}, Dir.File("sub/../input.mp4")},
        {{"-o", Dir.File("new.mp4"), "--options", "-c:v mpeg4 -c:a aac -y " + input}, input},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-y"};
        args.insert(args.end(), c.Output.begin(), c.Output.end());
        args.insert(args.end(), {Media().File("wide.mkv"), input});
        const TRun same = Join(args);
        EXPECT_EQ(same.ExitCode, 1) << same.Err;
        EXPECT_NE(same.Err.find("Output " + c.Named + " same as Input #0 (the joined file #2 " + input + ")"), std::string::npos)
            << same.Err;
        EXPECT_EQ(same.Err.find("File exists"), std::string::npos) << "one message: " << same.Err;
        EXPECT_EQ(ReadFile(input), original) << c.Named;
    }
}

// A full disk ends the join with its reason, given once, as the last word.
TEST_F(JoinCommandTest, AFullDiskIsReportedOnce) {
    const TRun run = Join({"-y", "--options", "-f matroska", "-o", "/dev/full", Media().File("one.mp4")});
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    EXPECT_TRUE(run.Err.ends_with("No space left on device\n")) << run.Err;
    EXPECT_EQ(run.Err.find("No space left on device"), run.Err.rfind("No space left on device")) << run.Err;
}

// An output that cannot be created or whose header cannot be written: the reason is given
// once, though the engine logs it again as the task ends and a warning may come between.
TEST_F(JoinCommandTest, AnOutputThatCannotBeWrittenIsReportedOnce) {
    const struct {
        std::vector<std::string> Args;
        std::string Reason;
    } cases[] = {
        // The file system refuses a file there, whatever the reason it gives.
        {{"-o", "/proc/joined.mp4"}, "/proc/joined.mp4: "},
        // The header is written when the encoders have opened; the sound encoder's
        // warning on closing follows the reason.
        {{"--options", "-f mp4", "-o", "/dev/full"}, "Error initializing output stream: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reason);
        std::vector<std::string> args = {"-y"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        args.push_back(Media().File("one.mp4"));
        const TRun run = Join(args);
        EXPECT_EQ(run.ExitCode, 1) << run.Err;
        const size_t first = run.Err.find(c.Reason);
        EXPECT_NE(first, std::string::npos) << run.Err;
        EXPECT_EQ(first, run.Err.rfind(c.Reason)) << run.Err;
    }
}

// Of two joins creating the same output without -y at the same time, one writes it and
// the other is refused.
TEST_F(JoinCommandTest, OfTwoJoinsCreatingTheSameOutputOneWins) {
    const std::string output = Dir.File("race.mp4");
    TJoinProcess first({"-o", output, Media().File("slow.mkv")});
    TJoinProcess second({"-o", output, Media().File("slow.mkv")});
    const TRun runs[] = {first.Wait(), second.Wait()};
    EXPECT_EQ((runs[0].ExitCode == 0) + (runs[1].ExitCode == 0), 1) << runs[0].Err << runs[1].Err;
    EXPECT_EQ((runs[0].ExitCode == 1) + (runs[1].ExitCode == 1), 1) << runs[0].Err << runs[1].Err;
    EXPECT_NE((runs[0].Err + runs[1].Err).find("File '" + output + "' already exists."), std::string::npos);
    EXPECT_GT(ReadOutput(output).Pictures.size(), 0u);
}

// Control characters in file names reach neither stdout nor stderr raw: they are
// escaped as "vexmo info" escapes them.
TEST_F(JoinCommandTest, ControlCharactersInFileNamesAreEscaped) {
    const std::string good = Dir.File("red\x1b[31m\nline.mkv");
    std::filesystem::create_symlink(Media().File("wide.mkv"), good);
    const std::string bad = MakeTextFile(Dir.File("bell\x07\rback.mkv"));
    const struct {
        std::vector<std::string> Args;
        std::string Escaped;  // a name as printed
        bool OnStdout;
    } cases[] = {
        {{"--check", good, Media().File("one.mp4")}, "red\\x1b[31m\\nline.mkv", true},
        {{"--check", bad, good}, "bell\\x07\\rback.mkv", true},
        {{"-o", Dir.File("out.mp4"), bad, good}, "bell\\x07\\rback.mkv", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Escaped);
        const TRun run = Join(c.Args);
        const std::string text = c.OnStdout ? run.Out : run.Err;
        EXPECT_NE(text.find(c.Escaped), std::string::npos) << text;
        for (const char control : {'\x1b', '\x07', '\r'})
            EXPECT_EQ((run.Out + run.Err).find(control), std::string::npos) << run.Out << run.Err;
    }
}

// ---- what the join will do -------------------------------------------------------------

TEST_F(JoinCommandTest, CheckReportsWhatTheJoinDoesWithEachFileAndWritesNothing) {
    const std::string text = MakeTextFile(Dir.File("notes.dat"));
    const std::string empty = MakeEmptyFile(Dir.File("empty.mkv"));
    // An mp4 file cut before its index.
    const std::string cut = MakeTruncatedCopy(Media().File("one.mp4"), Dir.File("cut.mov"), 4000);
    const struct {
        std::vector<std::string> Files;
        int Status;
        std::vector<std::string> Expected;  // in this order in the report
    } cases[] = {
        {ClipFiles(),
         0,
         {"[1/5] " + Media().File("one.mp4"), "video: mpeg4 160x120 yuv420p 25 fps",
          "filter: scale=width=320:height=240", "audio: aac 44100 Hz 2 ch fltp", "resampled to 44100 Hz 2 ch flt",
          "[2/5] " + Media().File("two quiet.mkv"), "filter: pad=width=128:height=96:x=0:y=12:color=violet,scale=width=320:height=240",
          "pictures repeated or dropped to 25 fps", "no sound: silence stands in for its length",
          "[3/5] " + Media().File("three.avi"), "video: mjpeg 320x240 yuvj420p 30 fps",
          "filter: format=pix_fmts=yuv420p", "audio: pcm_s16le 22050 Hz 1 ch s16", "resampled to 44100 Hz 2 ch flt",
          "[4/5] " + Media().File("four.wav"), "no pictures: black pictures stand in for its length",
          "[5/5] " + Media().File("five.mkv"), "joined: 5 files", "joined video: 320x240 yuv420p 25 fps",
          "joined sound: 44100 Hz 2 ch flt", "all files can be joined"}},
        {{Media().File("one.mp4"), Media().File("nodur.m4v")},
         0,
         {"[2/2] " + Media().File("nodur.m4v"), "duration unknown", "joined: 2 files, duration unknown",
          "all files can be joined"}},
        {{Media().File("one.mp4"), text, empty, cut},
         1,
         {"[2/4] " + text, "CANNOT BE JOINED: cannot be opened: could not find codec parameters", "[3/4] " + empty,
          "CANNOT BE JOINED: cannot be opened", "[4/4] " + cut,
          "CANNOT BE JOINED: cannot be opened: Invalid data found when processing input",
          "joined: 1 file", "the files cannot be joined"}},
        {{text}, 1, {"CANNOT BE JOINED: no file can be joined", "the files cannot be joined"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Files.back());
        std::vector<std::string> args = {"--check"};
        args.insert(args.end(), c.Files.begin(), c.Files.end());
        const TRun run = Join(args, Dir.Folder());
        EXPECT_EQ(run.ExitCode, c.Status) << run.Err;
        size_t at = 0;
        for (const std::string& line : c.Expected) {
            const size_t found = run.Out.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.Out;
            if (found != std::string::npos) at = found + line.size();
        }
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
            EXPECT_NE(entry.path().extension(), ".mp4") << "written: " << entry.path();
    }
}

TEST_F(JoinCommandTest, AReportThatCannotBeWrittenIsAnError) {
    const std::string err = Dir.File("err.txt");
    // Goes through the shell to send standard output to /dev/full, a Linux device on which each
    // write fails with "No space left on device".
    const std::string command = "\"" VEXMO_BIN_DIR "/vexmo\" join --check \"" + Media().File("one.mp4") +
                                "\" >/dev/full 2>\"" + err + "\"";
    const int status = std::system(command.c_str());
    // system returns a wait status, not the exit code; it has to be taken apart, and a child ended
    // by a signal has no exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The whole of standard error is compared, so the message must come exactly once and alone.
    EXPECT_EQ(ReadFile(err), "vexmo join: error writing to standard output: No space left on device\n");
}

TEST_F(JoinCommandTest, FilesThatCannotBeJoinedStopTheJoinBeforeItWrites) {
    const std::string text = MakeTextFile(Dir.File("notes.txt"));
    const std::string output = Dir.File("never.mp4");
    const TRun run = Join({"-o", output, Media().File("one.mp4"), text, Media().File("wide.mkv")});
    EXPECT_EQ(run.ExitCode, 1);
    // The file is named once, at the start of its line.
    EXPECT_NE(run.Err.find(text + ": cannot be opened: Invalid data found when processing input\n"),
              std::string::npos)
        << run.Err;
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(JoinCommandTest, AFileThatFailsWhileItIsJoinedEndsTheJoinWithAReadableOutput) {
    // A real second of sound, then random data: the check before the join decodes its
    // start, the join finds out once most of its first 32 MiB has failed to decode.
    TMediaSpec head;
    head.Video = false;
    head.Audio[0].Codec = "libmp3lame";
    Media().Add("noisy.mp3", head);
    const std::string noisy = AppendRandomBytes(Media().File("noisy.mp3"), 40 << 20);
    const std::string output = Dir.File("short.mkv");
    const TRun run = Join({"-o", output, Media().File("one.mp4"), noisy, Media().File("four.wav")});
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    const std::string reason = noisy + ": its sound does not decode";
    const size_t at = run.Err.find(reason);
    ASSERT_NE(at, std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find(reason, at + 1), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("vexmo join: the output ends where the failing file broke off"), std::string::npos) << run.Err;

    // What was joined before is there, with its trailer; nothing of the file after.
    const TReadBack back = ReadBack(output);
    ASSERT_TRUE(back.Opened) << back.Error;
    ASSERT_GE(back.FrameIndices.size(), 25u);
    EXPECT_EQ(std::vector<int>(back.FrameIndices.begin(), back.FrameIndices.begin() + 25), IndexRange(1000, 25));
    EXPECT_GT(back.AudioSamples, 44100 * 19 / 10);
    EXPECT_LT(back.AudioSamples, 44100 * 23 / 10);
}

TEST_F(JoinCommandTest, UsageErrors) {
    const struct {
        std::vector<std::string> Args;
        std::string Message;
    } cases[] = {
        {{}, "no file to join"},
        {{"--frobnicate", "a.mp4"}, "unknown option --frobnicate"},
        {{"a.mp4", "-o"}, "option -o needs a value"},
        {{"--size", "320", "a.mp4"}, "invalid size '320'"},
        {{"--size", "0x240", "a.mp4"}, "invalid size '0x240'"},
        {{"--size", "320x240x1", "a.mp4"}, "invalid size '320x240x1'"},
        // 4294967616 wraps to 320 in 32 bits.
        {{"--size", "4294967616x240", "a.mp4"}, "invalid size '4294967616x240'"},
        // Sizes are refused before a picture is decoded, naming the setting.
        {{"--size", "16384x16384", Media().File("one.mp4")},
         "vexmo join: --size 16384x16384: the picture size 16384x16384 is more than a picture can hold"},
        {{"--size", "8192x8192", Media().File("one.mp4")},
         "vexmo join: --size 8192x8192: the picture size 8192x8192 is not a size the video encoder mpeg4 takes"},
        {{"--size", "640x480", "--options", "-c:v h263 -c:a aac", Media().File("one.mp4")},
         "vexmo join: --size 640x480: the picture size 640x480 is not a size the video encoder h263 takes"},
        {{"--pad-color", "nocolour", Media().File("one.mp4")}, "--pad-color: Invalid 0xRRGGBB[AA] color string: 'nocolour'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        const TRun run = Join(c.Args, Dir.Folder());
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        // One message: not the libraries' complaints besides it.
        EXPECT_EQ(run.Err.find("[IMGUTILS"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("[mpeg4"), std::string::npos) << run.Err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}

TEST_F(JoinCommandTest, HelpPrintsEveryOptionAndVexmoHelpShowsTheSameText) {
    const TRun help = Join({"--help"}, Dir.Folder());
    ASSERT_EQ(help.ExitCode, 0) << help.Err;
    EXPECT_EQ(help.Err, "");
    for (const char* option : {"-o", "-y", "--mode", "--preset", "--presets", "--size", "--fps", "--video-codec",
                               "--quality", "--audio-codec", "--audio-bitrate", "--keep-aspect", "--no-keep-aspect",
                               "--pad-color", "--options", "--chapters", "--check", "--help"})
        EXPECT_NE(help.Out.find(" " + std::string(option) + " "), std::string::npos) << option << "\n" << help.Out;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"-h", "--frobnicate"}, {"a.mp4", "--help"}}) {
        const TRun run = Join(args, Dir.Folder());
        EXPECT_EQ(run.ExitCode, 0) << args.front() << ": " << run.Err;
        EXPECT_EQ(run.Out, help.Out);
    }
    const TRun all = TChildProcess({VEXMO_BIN_DIR "/vexmo", "help"}).Wait();
    ASSERT_EQ(all.ExitCode, 0);
    EXPECT_NE(all.Out.find(help.Out), std::string::npos) << all.Out;
}

// Each error reaches the user once, in the words of the part at fault: the setting the
// filters refused, not a decoding error.
TEST_F(JoinCommandTest, AFailedJoinGivesItsErrorOnce) {
    const auto count = [](const std::string& AText, const std::string& APart) {
        int n = 0;
        for (size_t at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1)) ++n;
        return n;
    };
    // A sound format the encoder refuses is found by the check when the check's first
    // decoded frame is sound (which depends on how many threads decode the pictures),
    // otherwise by the join: either way named once.
    struct TOutcome {
        int Status;
        std::string Cause;   // a line naming what is at fault
        std::string Reason;  // the end of the task, given once
    };
    const struct {
        std::vector<std::string> Args;
        std::vector<TOutcome> Outcomes;
    } cases[] = {
        {{"--pad-color", "nocolour"},
         {{2, "vexmo join: --pad-color: Invalid 0xRRGGBB[AA] color string: 'nocolour'\n", "color string"}}},
        {{"--options", "-c:v mpeg4 -vf nosuchfilter"},
         {{1, "No such filter: 'nosuchfilter'", "Error while processing the decoded data for stream #0:0: Invalid argument"}}},
        {{"--options", "-c:v mpeg4 -c:a aac -ac 100"},
         {{1, "channel layout \"100 channels\" is invalid",
           "Error while processing the decoded data for stream #0:1: Invalid argument"},
          {1, "cannot be decoded: Can not resample 44100 Hz fltp 2 channels to 44100 Hz flt 100 channels",
           "the files cannot be joined"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.back());
        std::vector<std::string> args = {"-o", Dir.File("failed.mp4")};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        args.push_back(Media().File("one.mp4"));
        const TRun run = Join(args);
        const auto outcome = std::find_if(c.Outcomes.begin(), c.Outcomes.end(),
                                          [&](const TOutcome& o) { return run.Err.find(o.Cause) != std::string::npos; });
        ASSERT_NE(outcome, c.Outcomes.end()) << run.Err;
        EXPECT_EQ(run.ExitCode, outcome->Status) << run.Err;
        EXPECT_EQ(count(run.Err, outcome->Reason), 1) << run.Err;
        EXPECT_EQ(run.Err.find("Error while decoding"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("Please check"), std::string::npos) << run.Err;
    }
}

// ---- progress and stopping -------------------------------------------------------------

TEST_F(JoinCommandTest, ProgressTellsThePercentAndTheFileOnALineOrInPlace) {
    // The realtime filter makes the join last as long as the clips.
    const std::vector<std::string> args = {"-y", "-o", Dir.File("progress.mp4"), "--options",
                                           "-c:v mpeg4 -vf realtime -c:a aac", Media().File("one.mp4"),
                                           Media().File("five.mkv"), Media().File("one.mp4")};
    // The same output is written twice, which the -y in args allows.
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "file");
        TJoinProcess process(args, "", terminal);
        const TRun run = process.Wait();
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_NE(run.Err.find("file 1/3"), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("file 3/3"), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("join 100%  file 3/3"), std::string::npos) << run.Err;
        // The last digit of the seconds is left open, so any time below ten seconds fits.
        EXPECT_NE(run.Err.find("remaining 0:00:0"), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("elapsed 0:00:0"), std::string::npos) << run.Err;
        // Reports in order of their percent, each one beginning a line, or, on a
        // terminal, drawn over the one before.
        const char start = terminal ? '\r' : '\n';
        // Starting at -1 lets the first report be 0 percent.
        int last = -1, reports = 0;
        for (size_t at = run.Err.find("join "); at != std::string::npos; at = run.Err.find("join ", at + 1)) {
            // Skips the five characters of "join "; atoi passes over padding blanks and stops at
            // the percent sign, so "join 100%" gives 100.
            const int percent = std::atoi(run.Err.c_str() + at + 5);
            EXPECT_GE(percent, last);
            // In a file the first report may stand at the very beginning, with nothing before it;
            // on a terminal even that one follows a carriage return.
            EXPECT_TRUE(at == 0 ? !terminal : run.Err[at - 1] == start) << "report at " << at << "\n" << run.Err;
            last = percent;
            ++reports;
        }
        EXPECT_GE(reports, 2);
        // Carriage returns must occur on a terminal and must not occur in a file, where they would
        // spoil the lines.
        EXPECT_EQ(run.Err.find('\r') == std::string::npos, !terminal);
    }
}

// With a length unknown the line tells the joined time and the file being read, which only
// moves on, up to the last file at the end.
TEST_F(JoinCommandTest, ProgressWithALengthUnknownNamesTheFilesInOrderToTheLast) {
    const TRun run = Join({"-y", "-o", Dir.File("unknown.mp4"), Media().File("one.mp4"), Media().File("nodur.m4v")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    ASSERT_NE(run.Err.find("join time "), std::string::npos) << run.Err;
    int last = 0;
    for (size_t at = run.Err.find("  file "); at != std::string::npos; at = run.Err.find("  file ", at + 1)) {
        const int file = std::atoi(run.Err.c_str() + at + 7);
        EXPECT_GE(file, last) << run.Err;
        last = file;
    }
    EXPECT_EQ(last, 2) << run.Err;
}

// A stopped join has written its trailer: a new output is readable, and so is an existing
// one replaced with -y, with nothing left beside it.
TEST_F(JoinCommandTest, CtrlCEndsTheJoinWithAReadableOutput) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "replacing an existing file" : "a new file");
        TempDir dir;
        const std::string output = dir.File("stopped.mp4");
        std::vector<std::string> args = {"-o", output, "--options", "-c:v mpeg4 -vf realtime -c:a aac",
                                         Media().File("slow.mkv"), Media().File("slow.mkv")};
        if (existing) {
            dir.WriteFile("stopped.mp4", "old");
            args.insert(args.begin(), "-y");
        }
        TJoinProcess process(args);
        ASSERT_TRUE(process.Started());
        ASSERT_TRUE(process.WaitForErr("file 1/2", 60));
        process.Signal(SIGINT);
        // A hang guard, not a measurement: the stop takes a fraction of a second.
        const TRun run = process.Wait(20);
        EXPECT_EQ(run.ExitCode, 130) << run.Err;
        const TOutput out = ReadOutput(output);
        ASSERT_EQ(out.Error, "");
        EXPECT_GT(out.Pictures.size(), 0u);
        EXPECT_GT(out.Sound.size(), 0u);
        EXPECT_LT(out.Duration, 2 * InputDuration(Media().File("slow.mkv")));
        EXPECT_EQ(run.Err.find("real time) -> "), std::string::npos) << "a stopped join has no summary\n" << run.Err;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Folder()), {}), 1);
    }
}

// ---- the closing summary ---------------------------------------------------------------

TEST_F(JoinCommandTest, AFinishedJoinEndsWithALineOfItsFilesDurationSizeTimeAndOutput) {
    struct TCase {
        std::vector<std::string> Files;
        std::string Count;
        double Seconds;  // the joined duration
    };
    const TCase cases[] = {
        {{"one.mp4", "two quiet.mkv", "three.avi"}, "3 files", 1.0 + 1.0 + 0.8},
        {{"one.mp4"}, "1 file", 1.0},
        // A file of unknown length: the summary tells the time that was joined.
        {{"nodur.m4v", "five.mkv"}, "2 files", 0.4 + 0.8},
    };
    // A join too short to measure ("in 0.0 s") shows no speed.
    const std::regex summary(
        R"(joined (\d+ files?): (\d+):(\d\d):(\d\d\.\d\d), (.+) in (\d+\.\d) s( \(\d+(?:\.\d)?x real time\))? -> (.+))");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Count);
        const std::string output = Dir.File("summary of " + c.Count + ".mp4");
        std::vector<std::string> args = {"-o", output};
        for (const std::string& name : c.Files) args.push_back(Media().File(name));
        const TRun run = Join(args);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        ASSERT_FALSE(run.Err.empty());
        ASSERT_EQ(run.Err.back(), '\n');
        const size_t lineStart = run.Err.rfind('\n', run.Err.size() - 2) + 1;  // npos + 1 is 0
        const std::string last = run.Err.substr(lineStart, run.Err.size() - 1 - lineStart);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(last, m, summary)) << last;
        EXPECT_EQ(m[1].str(), c.Count);
        const double seconds = std::stoi(m[2].str()) * 3600 + std::stoi(m[3].str()) * 60 + std::stod(m[4].str());
        EXPECT_NEAR(seconds, c.Seconds, 0.04);
        EXPECT_NEAR(seconds, ReadOutput(output).Duration, 0.04);
        EXPECT_EQ(m[5].str(), FormatFileSize(static_cast<int64_t>(std::filesystem::file_size(output))));
        EXPECT_EQ(m[7].str().empty(), m[6].str() == "0.0") << last;
        EXPECT_EQ(m[8].str(), output);
    }
}

// ---- trimming ---------------------------------------------------------------------------

// A clip long enough to be cut inside, with a key frame every 12 pictures.
const std::string& LongClip() {
    static const std::string path = [] {
        TMediaSpec spec;
        spec.FrameCount = 100;
        spec.IndexOffset = 7000;
        spec.Audio[0].ToneHz = 500;
        Media().Add("long.mp4", spec);
        return Media().File("long.mp4");
    }();
    return path;
}

// mediainfo's length (s) of the output's pictures.
double MediainfoVideoSeconds(const std::string& APath) {
    const TRun run = TChildProcess({"/usr/bin/mediainfo", "--Output=Video;%Duration%", APath}).Wait();
    return std::atof(run.Out.c_str()) / 1000;
}

TEST_F(JoinCommandTest, TrimmedFilesAreJoinedExactlyToThePictureWithTheirSound) {
    const std::string output = Dir.File("trimmed.mp4");
    // From a picture that is no key frame (those are 36 and 48 in the long clip); the same
    // file twice, each time another part.
    const TRun run = Join({Media().File("one.mp4"), "--from", "0.2", "--to", "0:00.72", LongClip(), "--to", "2.6",
                           "--from", "1.52", Media().File("one.mp4"), "--to", "0:00:00.400", "-o", output});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const struct {
        int First, Count;
        double Start, Tone;
    } parts[] = {{1005, 13, 0, 300}, {7038, 27, 0.52, 500}, {1000, 10, 1.6, 300}};
    const TOutput out = ReadOutput(output);
    ASSERT_EQ(out.Error, "");
    const double frame = 1 / 25.0;
    std::vector<int> expected, indices;
    for (const auto& part : parts) {
        const std::vector<int> range = IndexRange(part.First, part.Count);
        expected.insert(expected.end(), range.begin(), range.end());
    }
    for (const TPicture& picture : out.Pictures) indices.push_back(picture.Index);
    EXPECT_EQ(indices, expected);
    for (size_t i = 0; i < out.Pictures.size(); ++i) {
        ASSERT_NEAR(out.Pictures[i].Time, static_cast<double>(i) * frame, frame / 4) << i;
    }
    EXPECT_NEAR(static_cast<double>(out.Sound.size()) / out.SampleRate, 2.0, frame);
    EXPECT_NEAR(MediainfoVideoSeconds(output), 2.0, frame);
    for (const auto& part : parts) {
        SCOPED_TRACE(part.First);
        const double from = part.Start > 0 ? part.Start - 3 * frame : 0;
        EXPECT_NEAR(SoundOnset(out, from, part.Start + 0.2, part.Tone), part.Start, frame);
    }
}

TEST_F(JoinCommandTest, ProgressCountsTheTrimmedLengths) {
    // 1 s of the long clip, then 0.5 s of the other (untrimmed: 4 s and 1 s); the realtime
    // filter makes the join last as long as the parts.
    const TRun run = Join({"-y", "-o", Dir.File("progress.mp4"), "--options", "-c:v mpeg4 -vf realtime -c:a aac",
                           LongClip(), "--from", "3", Media().File("one.mp4"), "--to", "0.5"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Err.find("file 1/2"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("join 100%  file 2/2"), std::string::npos) << run.Err;
    // The first part is two thirds of the joined time.
    const std::regex report(R"(join +(\d+)%  file (\d)/2)");
    for (std::sregex_iterator it(run.Err.begin(), run.Err.end(), report), end; it != end; ++it) {
        const int percent = std::stoi((*it)[1].str()), file = std::stoi((*it)[2].str());
        if (file == 1)
            EXPECT_LE(percent, 67) << it->str();
        else
            EXPECT_GE(percent, 66) << it->str();
    }
    EXPECT_NE(run.Err.find("joined 2 files: 0:00:01.50"), std::string::npos) << run.Err;
}

TEST_F(JoinCommandTest, ATrimThatCannotBeHadIsRefusedNamingTheFileBeforeAnythingIsWritten) {
    const std::string one = Media().File("one.mp4");
    const struct {
        std::vector<std::string> Args;
        int Status;
        std::string Message;
    } cases[] = {
        {{one, "--from", "2"}, 1, one + ": the start 00:00:02.000 is not before the file's end 00:00:01.000"},
        {{one, "--from", "0:01"}, 1, one + ": the start 00:00:01.000 is not before the file's end 00:00:01.000"},
        {{one, one, "--from", "0.5", "--to", "0.3"}, 1, one + ": the end 00:00:00.300 is not after the start 00:00:00.500"},
        {{one, "--from", "-1"}, 1, one + ": the start -00:00:01.000 is a negative time"},
        {{one, "--to", "-0:00.5"}, 1, one + ": the end -00:00:00.500 is a negative time"},
        {{"--mode", "copy", one, one, "--from", "3"}, 1,
         one + ": the start 00:00:03.000 is not before the file's end 00:00:01.000"},
        {{"--from", "1", one}, 2, "--from must follow the file it trims"},
        {{one, "--to", "1:75"}, 2, "invalid time '1:75' for --to of " + one + ", it should be seconds, m:ss or h:mm:ss.ms"},
        {{one, "--from"}, 2, "option --from needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        std::vector<std::string> args = {"-o", Dir.File("never.mp4")};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TRun run = Join(args, Dir.Folder());
        EXPECT_EQ(run.ExitCode, c.Status) << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
    }
}

TEST_F(JoinCommandTest, CheckTellsEachFilesTrimmedLengthAndTheChaptersAtTheTrimmedStarts) {
    const TRun run = Join({"--check", "--chapters", Media().File("one.mp4"), "--from", "0.2", "--to", "0.72",
                           LongClip(), "--from", "3", Media().File("five.mkv"), "--to", "9", "-o", Dir.File("c.mkv")});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    const std::vector<std::string> expected = {
        "[1/3] " + Media().File("one.mp4"), "trimmed to 0:00:00.52: from 0:00:00.20 to 0:00:00.72",
        "[2/3] " + LongClip(), "trimmed to 0:00:01.00: from 0:00:03.00 to its end",
        "[3/3] " + Media().File("five.mkv"), "trimmed to 0:00:00.83: from 0:00:00.00 to its end",
        "joined: 3 files, duration 0:00:02.35", "chapter 1 at 0:00:00.00: one", "chapter 2 at 0:00:00.52: long",
        "chapter 3 at 0:00:01.52: five"};
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = run.Out.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.Out;
        if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_FALSE(std::filesystem::exists(Dir.File("c.mkv")));
}
