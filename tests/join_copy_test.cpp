// Joining by copying packets: "vexmo join --mode copy|auto" and the joiner's copying input
// run by an encoder task.  Joined clips of the same parameters in each container keep
// every packet, the sum of the durations, rising time stamps, every picture (read back by
// our decoder and counted by mediainfo) and sound that starts with the picture at the join;
// files that differ in one detail are refused with that detail and nothing is written.
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "components/FFEncode.h"
#include "components/FFJoin.h"
#include "components/JoinerCopy.h"
#include "options/FFUtils.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"
#include "runtime/MainThread.h"
#include "support/AvLogCapture.h"
#include "support/ChildProcess.h"
#include "support/FifoFeed.h"
#include "support/MediaGenerator.h"
#include "support/MediaReadBack.h"
#include "support/MediaSet.h"
#include "support/OpenWatch.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

TChildRun Join(const std::vector<std::string>& AArgs, const std::string& AFolder = "") {
    std::vector<std::string> args = {VEXMO_BIN_DIR "/vexmo", "join"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    return TChildProcess(args, TChildOptions{AFolder, false, false}).Wait();
}

// ---- reading packets back ----------------------------------------------------------------

struct TPacketTimes {
    AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
    std::vector<double> Pts, Dts, Duration;  // seconds
    std::vector<bool> Key;
    double FrameSeconds() const { return Duration.empty() ? 0 : *std::max_element(Duration.begin(), Duration.end()); }
};

struct TFilePackets {
    bool Opened = false;
    std::vector<TPacketTimes> Streams;
    const TPacketTimes* Of(AVMediaType AType) const {
        for (const TPacketTimes& s : Streams)
            if (s.Type == AType) return &s;
        return nullptr;
    }
    // From the earliest start to the latest end of any packet.
    double Duration() const {
        double first = 1e30, last = -1e30;
        for (const TPacketTimes& s : Streams)
            for (size_t i = 0; i < s.Pts.size(); ++i) {
                first = std::min(first, s.Pts[i]);
                last = std::max(last, s.Pts[i] + s.Duration[i]);
            }
        return last - first;
    }
};

double Seconds(int64_t AValue, AVRational ATimeBase) {
    return AValue == AV_NOPTS_VALUE ? NAN : static_cast<double>(AValue) * ATimeBase.num / ATimeBase.den;
}

TFilePackets ReadPackets(const std::string& APath) {
    TFilePackets result;
    AVFormatContext* raw = nullptr;
    if (av::format.avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return result;
    TInputFormatPtr file(raw);
    if (av::format.avformat_find_stream_info(file.get(), nullptr) < 0) return result;
    result.Opened = true;
    result.Streams.resize(file->nb_streams);
    for (unsigned i = 0; i < file->nb_streams; ++i) result.Streams[i].Type = file->streams[i]->codecpar->codec_type;
    TPacketPtr packet(av::codec.av_packet_alloc());
    while (av::format.av_read_frame(file.get(), packet.get()) >= 0) {
        const AVRational tb = file->streams[packet->stream_index]->time_base;
        TPacketTimes& s = result.Streams[static_cast<size_t>(packet->stream_index)];
        s.Pts.push_back(Seconds(packet->pts, tb));
        s.Dts.push_back(Seconds(packet->dts, tb));
        s.Duration.push_back(Seconds(packet->duration, tb));
        s.Key.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
        av::codec.av_packet_unref(packet.get());
    }
    return result;
}

// The count of APath's picture packets; -1 when it has no pictures or does not open.
int VideoPackets(const std::string& APath) {
    const TFilePackets packets = ReadPackets(APath);
    const TPacketTimes* video = packets.Of(AVMEDIA_TYPE_VIDEO);
    return video ? static_cast<int>(video->Pts.size()) : -1;
}

// The output of a shell command line (its stdout).
std::string CommandOutput(const std::string& ACommand) {
    std::string text;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(ACommand.c_str(), "r"), pclose);
    if (!pipe) return text;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe.get())) text += buffer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The picture count mediainfo finds in APath's video stream.
int MediainfoFrameCount(const std::string& APath) {
    const std::string text = CommandOutput("mediainfo --Output='Video;%FrameCount%' '" + APath + "'");
    return text.empty() ? -1 : std::atoi(text.c_str());
}

// ---- the clips ---------------------------------------------------------------------------

TMediaSpec VideoClip(const std::string& AVideoCodec, const std::string& AAudioCodec, int ASampleRate, int AOffset,
                     int AFrames) {
    TMediaSpec spec;
    spec.VideoCodec = AVideoCodec;
    spec.IndexOffset = AOffset;
    spec.FrameCount = AFrames;
    spec.Audio[0].Codec = AAudioCodec;
    spec.Audio[0].SampleRate = ASampleRate;
    spec.Audio[0].ToneHz = AOffset / 4.0;
    if (AVideoCodec == "libx264") spec.MaxBFrames = 2;
    return spec;
}

TMediaSpec SoundClip(const std::string& ACodec, int ASampleRate, double ASeconds, double ATone) {
    TMediaSpec spec;
    spec.Video = false;
    spec.Audio[0].Codec = ACodec;
    spec.Audio[0].SampleRate = ASampleRate;
    spec.Audio[0].ToneHz = ATone;
    spec.AudioSeconds = ASeconds;
    return spec;
}

struct TCopyCase {
    const char* Extension;
    TMediaSpec First, Second;
    bool WholePackets = true;  // false: the reader cuts the sound into packets of its own size
};

const std::vector<TCopyCase>& CopyCases() {
    static const std::vector<TCopyCase> cases = {
        {"mp4", VideoClip("libx264", "aac", 44100, 1000, 25), VideoClip("libx264", "aac", 44100, 2000, 20)},
        {"mov", VideoClip("libx264", "aac", 48000, 1000, 25), VideoClip("libx264", "aac", 48000, 2000, 30)},
        {"mkv", VideoClip("libx264", "libopus", 48000, 1000, 25), VideoClip("libx264", "libopus", 48000, 2000, 20)},
        {"ts", VideoClip("mpeg2video", "mp2", 44100, 1000, 25), VideoClip("mpeg2video", "mp2", 44100, 2000, 20)},
        {"webm", VideoClip("libvpx", "libopus", 48000, 1000, 25), VideoClip("libvpx", "libopus", 48000, 2000, 20)},
        {"wav", SoundClip("pcm_s16le", 44100, 1.0, 300), SoundClip("pcm_s16le", 44100, 0.7, 600), false},
        {"mp3", SoundClip("libmp3lame", 44100, 1.0, 300), SoundClip("libmp3lame", 44100, 0.7, 600)},
        {"m4a", SoundClip("aac", 44100, 1.0, 300), SoundClip("aac", 44100, 0.7, 600)},
        {"ogg", SoundClip("libopus", 48000, 1.0, 300), SoundClip("libopus", 48000, 0.7, 600)},
    };
    return cases;
}

// A pair of files that differ only in one detail, and the reason the copy refuses them.
struct TRefusalCase {
    const char* Name;  // of the second file; the first is "plain.mkv" unless given
    TMediaSpec Second;
    std::string Reason;
    const char* First = "plain.mkv";
};

TMediaSpec Plain() {
    TMediaSpec spec;
    spec.IndexOffset = 1000;
    spec.FrameCount = 10;
    return spec;
}

template <typename F>
TMediaSpec PlainWith(F AChange) {
    TMediaSpec spec = Plain();
    spec.IndexOffset = 2000;
    AChange(spec);
    return spec;
}

const std::vector<TRefusalCase>& RefusalCases() {
    static const std::vector<TRefusalCase> cases = {
        {"wide.mkv", PlainWith([](TMediaSpec& s) { s.Width = 80; }), "video 80x48, the first file 64x48"},
        {"h264.mkv", PlainWith([](TMediaSpec& s) { s.VideoCodec = "libx264"; }), "video h264, the first file mpeg4"},
        {"sar.mkv", PlainWith([](TMediaSpec& s) { s.SampleAspect = {4, 3}; }),
         "video sample aspect ratio 4:3, the first file 1:1"},
        {"yuv444.mkv", PlainWith([](TMediaSpec& s) {
             s.VideoCodec = "ffv1";
             s.PixFmt = AV_PIX_FMT_YUV444P;
         }),
         "video pixel format yuv444p, the first file yuv420p", "ffv1.mkv"},
        {"bframes.mkv", PlainWith([](TMediaSpec& s) {
             s.VideoCodec = "libx264";
             s.MaxBFrames = 2;
         }),
         "H.264 parameter sets differ from the first file's", "x264.mkv"},
        {"main.mkv", PlainWith([](TMediaSpec& s) {
             s.VideoCodec = "libx264";
             s.VideoProfile = FF_PROFILE_H264_MAIN;
         }),
         "video profile Main, the first file High", "x264.mkv"},
        {"interlaced.mkv", PlainWith([](TMediaSpec& s) { s.FieldOrder = AV_FIELD_TT; }),
         "video interlaced, top field first, the first file progressive", "progressive.mkv"},
        {"quiet.mkv", PlainWith([](TMediaSpec& s) { s.Audio.clear(); }), "no sound, the first file has sound"},
        {"rate.mkv", PlainWith([](TMediaSpec& s) { s.Audio[0].SampleRate = 48000; }),
         "sound 48000 Hz, the first file 44100 Hz"},
        {"mono.mkv", PlainWith([](TMediaSpec& s) { s.Audio[0].Channels = 1; }), "sound mono, the first file stereo"},
        {"mp3.mkv", PlainWith([](TMediaSpec& s) { s.Audio[0].Codec = "libmp3lame"; }), "sound mp3, the first file aac"},
        {"two.flac", SoundClip("flac", 44100, 0.5, 600),
         "FLAC frames count their place from their own file's start", "one.flac"},
        {"turned.mp4", PlainWith([](TMediaSpec& s) { s.DisplayRotation = 90; }),
         "video shown turned 90 degrees clockwise, the first file upright", "upright.mp4"},
    };
    return cases;
}

TMediaSet& Media() {
    static const std::unique_ptr<TMediaSet> media = [] {
        auto set = std::make_unique<TMediaSet>();
        for (const TCopyCase& c : CopyCases()) {
            set->Add(std::string("a.") + c.Extension, c.First);
            set->Add(std::string("b.") + c.Extension, c.Second);
        }
        set->Add("plain.mkv", Plain());
        TMediaSpec faster = VideoClip("libvpx", "libopus", 48000, 2000, 30);
        faster.FrameRate = {30, 1};
        set->Add("rate30.webm", faster);
        for (const char* name : {"long1.mkv", "long2.mkv"})
            set->Add(name, PlainWith([](TMediaSpec& s) { s.FrameCount = 100; }));
        set->Add("ffv1.mkv", PlainWith([](TMediaSpec& s) {
                     s.VideoCodec = "ffv1";
                     s.PixFmt = AV_PIX_FMT_YUV420P;
                 }));
        set->Add("x264.mkv", PlainWith([](TMediaSpec& s) { s.VideoCodec = "libx264"; }));
        set->Add("progressive.mkv", PlainWith([](TMediaSpec& s) { s.FieldOrder = AV_FIELD_PROGRESSIVE; }));
        set->Add("one.flac", SoundClip("flac", 44100, 0.5, 300));
        set->Add("upright.mp4", PlainWith([](TMediaSpec&) {}));
        set->Add("turned2.mp4", PlainWith([](TMediaSpec& s) { s.DisplayRotation = 90; }));
        for (const TRefusalCase& c : RefusalCases()) set->Add(c.Name, c.Second);
        return set;
    }();
    return *media;
}

// The display matrix of APath's video stream; empty without one.
std::vector<int32_t> DisplayMatrixOf(const std::string& APath) {
    AVFormatContext* raw = nullptr;
    if (av::format.avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return {};
    const TInputFormatPtr file(raw);
    if (av::format.avformat_find_stream_info(file.get(), nullptr) < 0) return {};
    const int video = av::format.av_find_best_stream(file.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) return {};
    size_t size = 0;
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av::format.av_stream_get_side_data(file->streams[video], AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (!matrix || size < 9 * sizeof(int32_t)) return {};
    return std::vector<int32_t>(matrix, matrix + 9);
}

// A copy of ASource without its first picture: its video starts with a picture that
// refers to one before it.
void WriteWithoutFirstPicture(const std::string& ASource, const std::string& APath) {
    AVFormatContext* raw = nullptr;
    ASSERT_GE(av::format.avformat_open_input(&raw, ASource.c_str(), nullptr, nullptr), 0);
    TInputFormatPtr in(raw);
    ASSERT_GE(av::format.avformat_find_stream_info(in.get(), nullptr), 0);
    AVFormatContext* outRaw = nullptr;
    ASSERT_GE(av::format.avformat_alloc_output_context2(&outRaw, nullptr, nullptr, APath.c_str()), 0);
    TOutputFormatPtr out(outRaw);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* st = av::format.avformat_new_stream(out.get(), nullptr);
        ASSERT_NE(st, nullptr);
        ASSERT_GE(av::codec.avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar), 0);
        st->codecpar->codec_tag = 0;
        st->time_base = in->streams[i]->time_base;
    }
    ASSERT_GE(av::format.avio_open(&out->pb, APath.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(av::format.avformat_write_header(out.get(), nullptr), 0);
    TPacketPtr packet(av::codec.av_packet_alloc());
    bool dropped = false;
    while (av::format.av_read_frame(in.get(), packet.get()) >= 0) {
        const AVStream* source = in->streams[packet->stream_index];
        if (source->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !dropped) {
            dropped = true;
            av::codec.av_packet_unref(packet.get());
            continue;
        }
        av::codec.av_packet_rescale_ts(packet.get(), source->time_base, out->streams[packet->stream_index]->time_base);
        ASSERT_GE(av::format.av_interleaved_write_frame(out.get(), packet.get()), 0);
    }
    ASSERT_GE(av::format.av_write_trailer(out.get()), 0);
}

class JoinCopyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastErrMsg();
        RegisterJoinerFormat();
    }
    TempDir Dir;
};

// What every copy join of AInputs into AOutput must show.
void ExpectJoinedCopy(const std::vector<std::string>& AInputs, const std::string& AOutput,
                      const std::vector<int>& AIndices, bool AWholePackets = true, bool AConstantRate = true) {
    const TFilePackets out = ReadPackets(AOutput);
    ASSERT_TRUE(out.Opened) << AOutput;
    std::vector<TFilePackets> ins;
    for (const std::string& input : AInputs) ins.push_back(ReadPackets(input));
    ASSERT_EQ(out.Streams.size(), ins[0].Streams.size());
    double sum = 0, frame = 0;
    for (const TFilePackets& in : ins) {
        sum += in.Duration();
        for (const TPacketTimes& s : in.Streams) frame = std::max(frame, s.FrameSeconds());
    }
    // The last sound packet of a file followed by another keeps the whole length it decodes
    // to: each join may add up to one frame.
    EXPECT_NEAR(out.Duration(), sum, frame * static_cast<double>(ins.size() - 1) + 1e-6);
    for (size_t k = 0; k < out.Streams.size(); ++k) {
        SCOPED_TRACE("stream " + std::to_string(k));
        const TPacketTimes& s = out.Streams[k];
        size_t count = 0;
        for (const TFilePackets& in : ins) count += in.Streams[k].Pts.size();
        if (AWholePackets) {
            EXPECT_EQ(s.Pts.size(), count);
        }
        for (size_t i = 1; i < s.Dts.size(); ++i)
            if (!std::isnan(s.Dts[i]) && !std::isnan(s.Dts[i - 1])) {
                ASSERT_GT(s.Dts[i], s.Dts[i - 1]) << "packet " << i;
            }
    }
    const TPacketTimes* video = out.Of(AVMEDIA_TYPE_VIDEO);
    const TPacketTimes* audio = out.Of(AVMEDIA_TYPE_AUDIO);
    if (video) {
        EXPECT_EQ(ReadBack(AOutput).FrameIndices, AIndices);
        // mediainfo derives the count of an mp4 track from its length, which includes the
        // offset of its start; of a matroska track only at a constant rate.
        if (AConstantRate) {
            EXPECT_NEAR(MediainfoFrameCount(AOutput), static_cast<int>(video->Pts.size()), 1);
        }
    }
    if (video && audio) {
        // Where each later file begins: its first picture (a key frame) and its first sound.
        size_t v = 0, a = 0;
        for (size_t k = 1; k < ins.size(); ++k) {
            SCOPED_TRACE("file " + std::to_string(k + 1));
            v += ins[k - 1].Of(AVMEDIA_TYPE_VIDEO)->Pts.size();
            a += ins[k - 1].Of(AVMEDIA_TYPE_AUDIO)->Pts.size();
            const size_t pictures = ins[k].Of(AVMEDIA_TYPE_VIDEO)->Pts.size();
            ASSERT_LE(v + pictures, video->Pts.size());
            ASSERT_LT(a, audio->Pts.size());
            EXPECT_TRUE(video->Key[v]);
            const auto first = video->Pts.begin() + static_cast<ptrdiff_t>(v);
            const double picture = *std::min_element(first, first + static_cast<ptrdiff_t>(pictures));
            EXPECT_NEAR(audio->Pts[a], picture, audio->FrameSeconds() + 1e-6);
        }
    }
}

TEST_F(JoinCopyTest, ClipsOfTheSameParametersAreJoinedPacketForPacketInEveryContainer) {
    for (const TCopyCase& c : CopyCases()) {
        SCOPED_TRACE(c.Extension);
        const std::string a = Media().File(std::string("a.") + c.Extension);
        const std::string b = Media().File(std::string("b.") + c.Extension);
        const std::string output = Dir.File(std::string("joined.") + c.Extension);
        // The first clip again after the second: two joins.
        const TChildRun run = Join({"--mode", "copy", "-o", output, a, b, a});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        std::vector<int> indices;
        if (c.First.Video) {
            for (const TMediaSpec* spec : {&c.First, &c.Second, &c.First}) {
                const std::vector<int> part = IndexRange(spec->IndexOffset, spec->FrameCount);
                indices.insert(indices.end(), part.begin(), part.end());
            }
        }
        ExpectJoinedCopy({a, b, a}, output, indices, c.WholePackets);
    }
}

TEST_F(JoinCopyTest, FilesThatDifferInOneDetailAreRefusedWithItAndNothingIsWritten) {
    for (const TRefusalCase& c : RefusalCases()) {
        SCOPED_TRACE(c.Name);
        const std::string second = Media().File(c.Name);
        const std::string output = Dir.File("never.mkv");
        const TChildRun run = Join({"--mode", "copy", "-o", output, Media().File(c.First), second});
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_NE(run.Err.find(second + ": " + c.Reason), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("the files cannot be copied"), std::string::npos) << run.Err;
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

TEST_F(JoinCopyTest, AFileThatCannotBeOpenedIsNamedOnceWithTheReason) {
    const std::string text = MakeTextFile(Dir.File("notes.mkv"));
    const std::string output = Dir.File("never.mkv");
    const TChildRun run = Join({"--mode", "copy", "-o", output, Media().File("plain.mkv"), text});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Err.rfind(text + ": cannot be opened: Invalid data found when processing input\n", 0), 0u)
        << run.Err;
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(JoinCopyTest, AFileThatDoesNotStartWithAKeyFrameIsRefused) {
    const std::string cut = Dir.File("cut.mkv");
    WriteWithoutFirstPicture(Media().File("plain.mkv"), cut);
    for (const auto& files : {std::vector<std::string>{Media().File("plain.mkv"), cut},
                              std::vector<std::string>{cut, Media().File("plain.mkv")}}) {
        const std::string output = Dir.File("never.mkv");
        const TChildRun run = Join({"--mode", "copy", "-o", output, files[0], files[1]});
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_NE(run.Err.find(cut + ": does not start with a key frame"), std::string::npos) << run.Err;
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

TEST_F(JoinCopyTest, AStreamTheOutputContainerCannotHoldIsRefusedBeforeWriting) {
    const std::string output = Dir.File("never.mp4");
    const TChildRun run = Join({"--mode", "copy", "-o", output, Media().File("a.wav"), Media().File("b.wav")});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find(output + ": the mp4 container cannot hold pcm_s16le sound"), std::string::npos) << run.Err;
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(JoinCopyTest, TheDefaultOutputNameTakesTheFirstFilesExtension) {
    const TChildRun run = Join({"--mode", "copy", Media().File("a.webm"), Media().File("b.webm")}, Dir.Folder());
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(VideoPackets(Dir.File("a+b.webm")), 45);
}

// The codec of APath's first video stream.
AVCodecID VideoCodec(const std::string& APath) {
    AVFormatContext* raw = nullptr;
    if (av::format.avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return AV_CODEC_ID_NONE;
    TInputFormatPtr file(raw);
    av::format.avformat_find_stream_info(file.get(), nullptr);
    for (unsigned i = 0; i < file->nb_streams; ++i)
        if (file->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return file->streams[i]->codecpar->codec_id;
    return AV_CODEC_ID_NONE;
}

TEST_F(JoinCopyTest, AutoCopiesWhatItCanAndOtherwiseReencodesSayingWhy) {
    // A FIFO of a file that could be copied: what a check read of it would be lost.
    const std::string fifo = Dir.File("fed.fifo");
    const struct {
        std::string Second;
        AVCodecID Codec;     // of the joined pictures
        std::string Line;    // on stderr; empty: no line about re-encoding
    } cases[] = {
        {Media().File("b.mkv"), AV_CODEC_ID_H264, ""},
        {Media().File("wide.mkv"), AV_CODEC_ID_MPEG4,
         "vexmo join: re-encoding, the files cannot be copied: " + Media().File("wide.mkv") +
             ": video 80x48, the first file 64x48"},
        {fifo, AV_CODEC_ID_MPEG4,
         "vexmo join: re-encoding, the files cannot be copied: " + fifo +
             ": a FIFO or pipe is read once: its packets cannot be checked for a copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Second);
        std::optional<TFifoFeed> feed;
        if (c.Second == fifo) feed.emplace(fifo, ReadFile(Media().File("plain.mkv")));
        const std::string first = c.Codec == AV_CODEC_ID_H264 ? Media().File("a.mkv") : Media().File("plain.mkv");
        const std::string output = Dir.File("auto.mkv");
        const TChildRun run = Join({"-y", "--mode", "auto", "-o", output, first, c.Second});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(VideoCodec(output), c.Codec);
        if (c.Line.empty())
            EXPECT_EQ(run.Err.find("re-encoding"), std::string::npos) << run.Err;
        else
            EXPECT_NE(run.Err.find(c.Line + "\n"), std::string::npos) << run.Err;
        EXPECT_EQ(ReadBack(output).FrameIndices.size(), c.Codec == AV_CODEC_ID_H264 ? 45u : 20u);
    }
}

TEST_F(JoinCopyTest, TheCheckTellsForEachFileWhetherItCanBeCopiedAfterTheFirst) {
    const struct {
        std::vector<std::string> Mode;
        std::vector<std::string> Files;
        int Status;
        std::vector<std::string> Expected;  // in this order
    } cases[] = {
        {{"--mode", "copy"},
         {Media().File("plain.mkv"), Media().File("wide.mkv"), Media().File("quiet.mkv")},
         1,
         {"[1/3] " + Media().File("plain.mkv") + ": the first file",
          "[2/3] " + Media().File("wide.mkv") + ": CANNOT BE COPIED: video 80x48, the first file 64x48",
          "[3/3] " + Media().File("quiet.mkv") + ": CANNOT BE COPIED: no sound, the first file has sound",
          "the files cannot be copied"}},
        {{"--mode", "copy"},
         {Media().File("a.mov"), Media().File("b.mov")},
         0,
         {"[2/2] " + Media().File("b.mov") + ": can be copied after the first file", "the files can be copied"}},
        // The encode report goes first; the copy verdict follows it.
        {{},
         {Media().File("plain.mkv"), Media().File("wide.mkv")},
         0,
         {"all files can be joined", "CANNOT BE COPIED: video 80x48", "the files cannot be copied"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Files.back());
        std::vector<std::string> args = c.Mode;
        args.push_back("--check");
        args.insert(args.end(), c.Files.begin(), c.Files.end());
        const TChildRun run = Join(args);
        EXPECT_EQ(run.ExitCode, c.Status) << run.Err;
        size_t at = 0;
        for (const std::string& line : c.Expected) {
            const size_t found = run.Out.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.Out;
            if (found != std::string::npos) at = found + line.size();
        }
    }
}

TEST_F(JoinCopyTest, TheOutputIsGuardedAsInTheEncodingJoin) {
    const std::string first = Dir.File("-first:1.mkv");
    std::filesystem::copy_file(Media().File("a.mkv"), first);
    const std::string existing = Dir.File("existing.mkv");
    std::filesystem::copy_file(Media().File("plain.mkv"), existing);
    const auto size = std::filesystem::file_size(existing);
    const struct {
        std::vector<std::string> Args;
        int Status;
        std::string Message;  // on stderr
    } cases[] = {
        {{"-y", "-o", first, first, Media().File("b.mkv")}, 1, "same as Input #0"},
        {{"-o", existing, first, Media().File("b.mkv")}, 1, "File '" + existing + "' already exists."},
        {{"-o", Dir.File("odd name:2.mkv"), "--", first, Media().File("b.mkv")}, 0, "joined 2 files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        std::vector<std::string> args = {"--mode", "copy"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TChildRun run = Join(args, Dir.Folder());
        EXPECT_EQ(run.ExitCode, c.Status) << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    }
    EXPECT_EQ(std::filesystem::file_size(existing), size);
    EXPECT_EQ(VideoPackets(first), 25);
    EXPECT_EQ(VideoPackets(Dir.File("odd name:2.mkv")), 45);
}

// VP8 carries its rate in no codec data: a file of another rate is copied, its pictures at
// their own times, and the change is reported.
TEST_F(JoinCopyTest, AFileOfAnotherFrameRateIsCopiedAndTheChangeReported) {
    const std::string a = Media().File("a.webm"), b = Media().File("rate30.webm");
    const std::string output = Dir.File("rates.webm");
    const TChildRun run = Join({"--mode", "copy", "-o", output, a, b});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Err.find("vexmo join: " + b + ": video 30 fps, the first file 25 fps: the rate changes at the join"),
              std::string::npos)
        << run.Err;
    std::vector<int> indices = IndexRange(1000, 25);
    const std::vector<int> second = IndexRange(2000, 30);
    indices.insert(indices.end(), second.begin(), second.end());
    ExpectJoinedCopy({a, b}, output, indices, true, false);
}

// A portrait clip of a phone is stored on its side with a display matrix: the copy keeps
// the first file's, so that players show the joined pictures upright.
TEST_F(JoinCopyTest, TheDisplayMatrixOfTurnedFilesIsKept) {
    const std::string a = Media().File("turned.mp4"), b = Media().File("turned2.mp4");
    const std::string output = Dir.File("turned joined.mp4");
    const TChildRun run = Join({"--mode", "copy", "-o", output, a, b});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::vector<int32_t> first = DisplayMatrixOf(a), joined = DisplayMatrixOf(output);
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(joined, first);
}

TEST_F(JoinCopyTest, AnInvalidModeIsAUsageError) {
    const TChildRun run = Join({"--mode", "fast", Media().File("plain.mkv")});
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Err.find("invalid mode 'fast', it should be encode, copy or auto"), std::string::npos) << run.Err;
}

// The library: a joiner in copying mode as the input of an encoder task that copies its
// streams, with the encoder's progress and terminate events.
TEST_F(JoinCopyTest, AnEncoderTaskCopiesTheJoinersPackets) {
    InitMainThread();
    TVEDazode joiner;
    for (const char* name : {"a.mp4", "b.mp4"}) ASSERT_GE(joiner.Add(Media().File(name)), 0) << joiner.LastErrMsg();
    ASSERT_TRUE(joiner.CheckCopy().CanCopy()) << joiner.CheckCopy().RefusalText();
    joiner.SetStreamCopy(true);
    const std::string output = Dir.File("library.mp4");
    TRURorerev encoder;
    std::vector<TProgressInfo> progress;
    TTerminateInfo taskEnd;
    encoder.SetOnProgress([&](TObject*, PProgressInfo AInfo) { progress.push_back(*AInfo); });
    encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
        if (AInfo.TaskIndex >= 0) taskEnd = AInfo;
    });
    ASSERT_EQ(encoder.AddTask("-f ffjoin -i " + std::to_string(joiner.Identity()) + " -map 0 -c copy \"" + output + "\""),
              0)
        << encoder.LastErrMsg();
    encoder.Start(0);
    EXPECT_TRUE(taskEnd.Finished) << taskEnd.ExceptionMsg;
    EXPECT_FALSE(taskEnd.Exception) << taskEnd.ExceptionMsg;
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().TotalDuration, joiner.Duration());
    EXPECT_GT(progress.back().CurrentDuration, joiner.Duration() / 2);
    std::vector<int> indices = IndexRange(1000, 25);
    const std::vector<int> second = IndexRange(2000, 20);
    indices.insert(indices.end(), second.begin(), second.end());
    ExpectJoinedCopy({Media().File("a.mp4"), Media().File("b.mp4")}, output, indices);
    EXPECT_FALSE(joiner.Locked());
}

// Stopped on the way, the copying task ends with a readable file that holds the pictures
// copied so far, in order.
TEST_F(JoinCopyTest, AStoppedCopyingTaskLeavesAReadableFileOfWhatWasCopied) {
    InitMainThread();
    TVEDazode joiner;
    for (const char* name : {"long1.mkv", "long2.mkv"}) ASSERT_GE(joiner.Add(Media().File(name)), 0);
    joiner.SetStreamCopy(true);
    const std::string output = Dir.File("stopped.mkv");
    TRURorerev encoder;
    std::atomic<int64_t> done{0};
    std::atomic<int> ended{0};
    encoder.SetOnProgress([&](TObject*, PProgressInfo AInfo) { done = AInfo->CurrentDuration; });
    encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
        if (AInfo.TaskIndex < 0) ++ended;
    });
    ASSERT_EQ(encoder.AddTask("-f ffjoin -i " + std::to_string(joiner.Identity()) + " -map 0 -c copy \"" + output + "\""),
              0)
        << encoder.LastErrMsg();
    // Read at the files' own rate, so that the copy lasts as long as they play.
    encoder.SetFrameRateEmulation(true);
    encoder.Start(1);
    ASSERT_TRUE(WaitUntil([&] { return done.load() > 1000000; }));
    encoder.Stop(true);
    ASSERT_TRUE(WaitUntil([&] { return ended.load() == 1; }));
    const std::vector<int> indices = ReadBack(output).FrameIndices;
    ASSERT_GT(indices.size(), 10u);
    ASSERT_LT(indices.size(), 200u);
    EXPECT_EQ(indices, IndexRange(2000, static_cast<int>(indices.size())));
}

// Copies of the clips a.mp4 and b.mp4 in ADir, whose openings a watch of ADir counts.
std::vector<std::string> CopiesOfTheClips(const TempDir& ADir) {
    std::vector<std::string> files;
    for (const char* name : {"a.mp4", "b.mp4"}) {
        files.push_back(ADir.File(name));
        std::filesystem::copy_file(Media().File(name), files.back());
    }
    return files;
}

// A copy join opens each of two files once: the check opens it, the output's check of the
// streams takes the first file's codecs from it, the joiner's Add takes its description
// and the reading takes the file as the check left it.
TEST_F(JoinCopyTest, EachFileIsOpenedOnceForTheWholeJoin) {
    TempDir clips;
    const std::vector<std::string> files = CopiesOfTheClips(clips);
    TOpenWatch watch(clips.Path().string());
    std::vector<std::string> args = {"--mode", "copy", "-o", Dir.File("joined.mp4")};
    args.insert(args.end(), files.begin(), files.end());
    const TChildRun run = Join(args);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const TOpenTally tally = watch.Tally();
    for (const char* name : {"a.mp4", "b.mp4"}) {
        ASSERT_EQ(tally.Opens.count(name), 1u) << name;
        EXPECT_EQ(tally.Opens.at(name), 1) << name;
    }
    std::vector<int> indices = IndexRange(1000, 25);
    const std::vector<int> second = IndexRange(2000, 20);
    indices.insert(indices.end(), second.begin(), second.end());
    ExpectJoinedCopy(files, Dir.File("joined.mp4"), indices);
}

// The verdict of a check is kept for the join that follows it; a file replaced in between
// is checked again, and the join refuses it before writing.
TEST_F(JoinCopyTest, AFileReplacedAfterItsCheckIsCheckedAgain) {
    InitMainThread();
    const std::string first = Dir.File("first.mkv"), second = Dir.File("second.mkv");
    std::filesystem::copy_file(Media().File("plain.mkv"), first);
    std::filesystem::copy_file(Media().File("wide.mkv"), second);
    TVEDazode joiner;
    ASSERT_GE(joiner.Add(first), 0) << joiner.LastErrMsg();
    ASSERT_GE(joiner.Add(second), 0) << joiner.LastErrMsg();
    EXPECT_EQ(joiner.CheckCopy().FirstRefusal(), second + ": video 80x48, the first file 64x48");
    std::filesystem::copy_file(Media().File("rate.mkv"), second, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(joiner.CheckCopy().FirstRefusal(), second + ": sound 48000 Hz, the first file 44100 Hz");
    joiner.SetStreamCopy(true);
    TRURorerev encoder;
    const std::string output = Dir.File("never.mkv");
    TAvLogCapture log;
    std::filesystem::copy_file(Media().File("mono.mkv"), second, std::filesystem::copy_options::overwrite_existing);
    EXPECT_LT(encoder.AddTask("-f ffjoin -i " + std::to_string(joiner.Identity()) + " -c copy \"" + output + "\""), 0);
    EXPECT_TRUE(log.Contains(AV_LOG_ERROR, "sound mono, the first file stereo")) << log.Text();
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(JoinCopyTest, ACopyingJoinerRefusesFilesThatCannotBeCopied) {
    InitMainThread();
    TVEDazode joiner;
    ASSERT_GE(joiner.Add(Media().File("plain.mkv")), 0);
    ASSERT_GE(joiner.Add(Media().File("mono.mkv")), 0);
    const TCopyCheck check = joiner.CheckCopy();
    ASSERT_EQ(check.Files.size(), 2u);
    EXPECT_TRUE(check.Files[0].CanCopy());
    EXPECT_EQ(check.FirstRefusal(), Media().File("mono.mkv") + ": sound mono, the first file stereo");
    joiner.SetStreamCopy(true);
    TRURorerev encoder;
    const std::string output = Dir.File("never.mkv");
    TAvLogCapture log;
    EXPECT_LT(encoder.AddTask("-f ffjoin -i " + std::to_string(joiner.Identity()) + " -c copy \"" + output + "\""), 0);
    EXPECT_TRUE(log.Contains(AV_LOG_ERROR, "sound mono, the first file stereo")) << log.Text();
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_FALSE(joiner.Locked());
}

} // namespace

// The picture index of APath's last key frame at or before ASeconds (25 pictures a second),
// as the encoder placed them; -1 when there is none.
int KeyFrameIndexAtOrBefore(const std::string& APath, double ASeconds) {
    const TFilePackets packets = ReadPackets(APath);
    const TPacketTimes* source = packets.Of(AVMEDIA_TYPE_VIDEO);
    if (!source) return -1;
    int key = -1;
    for (size_t i = 0; i < source->Pts.size(); ++i)
        if (source->Key[i] && source->Pts[i] <= ASeconds + 1e-6 && (key < 0 || source->Pts[i] > source->Pts[key]))
            key = static_cast<int>(i);
    return key < 0 ? -1 : static_cast<int>(std::lround(source->Pts[key] * 25));
}

TEST_F(JoinCopyTest, ATrimmedFileIsCopiedFromTheKeyFrameAtOrBeforeItsStartAndTheCheckSaysWhere) {
    const std::string a = Media().File("a.mp4"), b = Media().File("b.mp4");
    // The first clip's last key frame at or before 0.6 s (its picture 15).
    const int keyIndex = KeyFrameIndexAtOrBefore(a, 0.6);
    ASSERT_GE(keyIndex, 0);
    ASSERT_LT(keyIndex, 15) << "the start falls on a key frame: nothing to show";
    char note[512];
    std::snprintf(note, sizeof note, "%s: copied from the key frame at 00:00:00.%03d, 0.%03d s before its start 00:00:00.600",
                  a.c_str(), keyIndex * 40, (15 - keyIndex) * 40);

    const std::vector<std::string> files = {a, "--from", "0.6", "--to", "0.88", b, "--to", "0.4"};
    std::vector<std::string> check = {"--check", "--mode", "copy"};
    check.insert(check.end(), files.begin(), files.end());
    const TChildRun checked = Join(check);
    EXPECT_EQ(checked.ExitCode, 0) << checked.Err;
    EXPECT_NE(checked.Out.find(note + a.size() + 2), std::string::npos) << note << "\n" << checked.Out;

    const std::string output = Dir.File("trimmed.mp4");
    std::vector<std::string> join = {"--mode", "copy", "-o", output};
    join.insert(join.end(), files.begin(), files.end());
    const TChildRun run = Join(join);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Err.find(std::string("vexmo join: ") + note), std::string::npos) << note << "\n" << run.Err;

    // Every picture from the key frame up to the end, and as many more as were decoded
    // before the end (the clips have two reordered pictures at most); then the second
    // clip's first 0.4 s.
    const std::vector<int> indices = ReadBack(output).FrameIndices;
    const auto second = std::find_if(indices.begin(), indices.end(), [](int AIndex) { return AIndex >= 2000; });
    const std::vector<int> first(indices.begin(), second), rest(second, indices.end());
    ASSERT_GE(first.size(), static_cast<size_t>(22 - keyIndex));
    ASSERT_LE(first.size(), static_cast<size_t>(24 - keyIndex));
    EXPECT_EQ(first, IndexRange(1000 + keyIndex, static_cast<int>(first.size())));
    ASSERT_GE(rest.size(), 10u);
    ASSERT_LE(rest.size(), 12u);
    EXPECT_EQ(rest, IndexRange(2000, static_cast<int>(rest.size())));

    // The joiner's copying input lasts as long as what it copies: the trimmed file from its
    // key frame.
    TVEDazode joiner;
    for (const std::string& file : {a, b}) ASSERT_GE(joiner.Add(file), 0) << joiner.LastErrMsg();
    ASSERT_TRUE(joiner.SetTrim(0, {600000, 880000})) << joiner.LastErrMsg();
    joiner.SetStreamCopy(true);
    EXPECT_EQ(joiner.Duration(), 280000 + joiner.Files(1)->FileStreamInfo().Duration);
    AVFormatContext* raw = nullptr;
    ASSERT_EQ(av::format.avformat_open_input(&raw, std::to_string(joiner.Identity()).c_str(),
                                             FindCustomInputFormat("ffjoin"), nullptr),
              0);
    const TInputFormatPtr input(raw);
    EXPECT_EQ(input->duration, 880000 - keyIndex * 40000 + joiner.Files(1)->FileStreamInfo().Duration);
}

// A trimmed file is copied from the same key frame wherever it stands in the list: the
// files the check keeps open for the reading (the first two) and those read after them,
// which are opened again and placed at the key frame the check found.
TEST_F(JoinCopyTest, ATrimmedFileStartsAtItsKeyFrameWhereverItStands) {
    const std::string a = Media().File("a.mp4"), b = Media().File("b.mp4");
    const int keyIndex = KeyFrameIndexAtOrBefore(a, 0.6);
    ASSERT_GE(keyIndex, 0);
    ASSERT_LT(keyIndex, 15) << "the start falls on a key frame: nothing to show";
    for (size_t trimmed : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE("the trimmed file is file " + std::to_string(trimmed + 1));
        const std::vector<std::string> list = {a, b, a};
        std::vector<std::string> args = {"--mode", "copy", "-y", "-o", Dir.File("trimmed.mp4")};
        for (size_t i = 0; i < list.size(); ++i) {
            args.push_back(list[i]);
            if (i == trimmed) args.insert(args.end(), {"--from", "0.6"});
        }
        const TChildRun run = Join(args);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        std::vector<int> expected;
        for (size_t i = 0; i < list.size(); ++i) {
            const std::vector<int> part = i == 1 ? IndexRange(2000, 20)
                                        : i == trimmed ? IndexRange(1000 + keyIndex, 25 - keyIndex)
                                                       : IndexRange(1000, 25);
            expected.insert(expected.end(), part.begin(), part.end());
        }
        EXPECT_EQ(ReadBack(Dir.File("trimmed.mp4")).FrameIndices, expected);
    }
}

// A copying joiner takes a file the check has just described without opening it, and the
// file then answers as an opened one does; it is opened when it is read.  A file changed
// since the check is opened as usual.
TEST_F(JoinCopyTest, ACopyingJoinerTakesTheFilesTheCheckDescribed) {
    TempDir clips;
    const std::vector<std::string> files = CopiesOfTheClips(clips);
    std::vector<std::string> opened;  // FileInfoText of each file, added by a joiner that opens it
    {
        TVEDazode joiner;
        for (const std::string& file : files) ASSERT_GE(joiner.Add(file), 0) << joiner.LastErrMsg();
        for (int i = 0; i < joiner.FileCount(); ++i) opened.push_back(joiner.Files(i)->FileInfoText());
    }
    ASSERT_TRUE(CheckToCopy(files, files, {}).CanCopy());
    TOpenWatch watch(clips.Path().string());
    TVEDazode joiner;
    joiner.SetStreamCopy(true);
    for (const std::string& file : files) ASSERT_GE(joiner.Add(file), 0) << joiner.LastErrMsg();
    EXPECT_TRUE(watch.Tally().Opens.empty());
    for (int i = 0; i < joiner.FileCount(); ++i) {
        EXPECT_TRUE(joiner.Files(i)->FileReleased()) << i;
        EXPECT_EQ(joiner.Files(i)->FileInfoText(), opened[static_cast<size_t>(i)]) << i;
    }
    TDERevedor* first = joiner.Files(0);
    ASSERT_GE(first->FirstVideoStreamIndex(), 0);
    EXPECT_TRUE(first->Decode(first->FirstVideoStreamIndex())) << first->LastErrMsg();
    EXPECT_EQ(watch.Tally().Opens["a.mp4"], 1);

    // The second file, checked first in a new list, replaced by the first one's content.
    const std::vector<std::string> reversed = {files[1], files[0]};
    ASSERT_TRUE(CheckToCopy(reversed, reversed, {}).CanCopy());
    ASSERT_NE(joiner.Files(1)->FileStreamInfo().Duration, joiner.Files(0)->FileStreamInfo().Duration);
    std::filesystem::remove(files[1]);
    std::filesystem::copy_file(Media().File("a.mp4"), files[1]);
    TVEDazode late;
    late.SetStreamCopy(true);
    ASSERT_GE(late.Add(files[1]), 0) << late.LastErrMsg();
    EXPECT_FALSE(late.Files(0)->FileReleased());
    EXPECT_EQ(late.Files(0)->FileStreamInfo().Duration, joiner.Files(0)->FileStreamInfo().Duration);
}

// A copy join passes through no filter and reads no device: the program never loads those
// two libraries, while an encoding join of the same files loads the filter library when it
// makes its filters.
TEST_F(JoinCopyTest, ACopyJoinLoadsNeitherTheFilterNorTheDeviceLibrary) {
    const struct {
        const char* mode;
        bool filters;
    } cases[] = {{"copy", false}, {"encode", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The dynamic linker names every library it loads on stderr.
        const std::vector<std::string> args = {"/usr/bin/env", "LD_DEBUG=files", VEXMO_BIN_DIR "/vexmo", "join",
                                               "--mode", c.mode, "-y", "-o", Dir.File("joined.mp4"),
                                               Media().File("a.mp4"), Media().File("b.mp4")};
        const TChildRun run = TChildProcess(args).Wait();
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        ASSERT_NE(run.Err.find("file=libavformat.so"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("file=libavfilter.so") != std::string::npos, c.filters);
        EXPECT_EQ(run.Err.find("file=libavdevice.so"), std::string::npos);
    }
}
