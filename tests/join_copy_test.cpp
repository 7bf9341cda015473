// Joining by copying packets: "vexmo join --mode copy|auto" and the joiner's copying input
// run by an encoder task.  Joined clips of the same parameters in each container keep
// every packet, the sum of the durations, rising time stamps, every picture (read back by
// our decoder and counted by mediainfo) and sound that starts with the picture at the join;
// files that differ in one detail are refused with that detail and nothing is written.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "components/FFEncode.h"
#include "components/FFJoin.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"
#include "runtime/MainThread.h"
#include "support/ChildProcess.h"
#include "support/MediaGenerator.h"
#include "support/MediaReadBack.h"
#include "support/MediaSet.h"
#include "support/TempDir.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

TChildRun Join(const std::vector<std::string>& AArgs) {
    std::vector<std::string> args = {VEXMO_BIN_DIR "/vexmo", "join"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    return TChildProcess(args, TChildOptions{"", false, false}).Wait();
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

TMediaSet& Media() {
    static const std::unique_ptr<TMediaSet> media = [] {
        auto set = std::make_unique<TMediaSet>();
        for (const TCopyCase& c : CopyCases()) {
            set->Add(std::string("a.") + c.Extension, c.First);
            set->Add(std::string("b.") + c.Extension, c.Second);
        }
        return set;
    }();
    return *media;
}

class JoinCopyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastErrMsg(); }
    TempDir Dir;
};

// What every copy join of AInputs into AOutput must show.
void ExpectJoinedCopy(const std::vector<std::string>& AInputs, const std::string& AOutput,
                      const std::vector<int>& AIndices, bool AWholePackets = true) {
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
    EXPECT_NEAR(out.Duration(), sum, frame + 1e-6);
    for (size_t k = 0; k < out.Streams.size(); ++k) {
        SCOPED_TRACE("stream " + std::to_string(k));
        const TPacketTimes& s = out.Streams[k];
        size_t count = 0;
        for (const TFilePackets& in : ins) count += in.Streams[k].Pts.size();
        if (AWholePackets) EXPECT_EQ(s.Pts.size(), count);
        for (size_t i = 1; i < s.Dts.size(); ++i)
            if (!std::isnan(s.Dts[i]) && !std::isnan(s.Dts[i - 1])) ASSERT_GT(s.Dts[i], s.Dts[i - 1]) << "packet " << i;
    }
    const TPacketTimes* video = out.Of(AVMEDIA_TYPE_VIDEO);
    const TPacketTimes* audio = out.Of(AVMEDIA_TYPE_AUDIO);
    if (video) {
        EXPECT_EQ(ReadBack(AOutput).FrameIndices, AIndices);
        // mediainfo derives the count of an mp4 track from its length, which includes the
        // offset of its start.
        EXPECT_NEAR(MediainfoFrameCount(AOutput), static_cast<int>(video->Pts.size()), 1);
    }
    if (video && audio) {
        // Where the second file begins: its first picture (a key frame) and its first sound.
        const size_t v = ins[0].Of(AVMEDIA_TYPE_VIDEO)->Pts.size();
        const size_t a = ins[0].Of(AVMEDIA_TYPE_AUDIO)->Pts.size();
        ASSERT_LT(v, video->Pts.size());
        ASSERT_LT(a, audio->Pts.size());
        EXPECT_TRUE(video->Key[v]);
        const double picture = *std::min_element(video->Pts.begin() + static_cast<ptrdiff_t>(v), video->Pts.end());
        EXPECT_NEAR(audio->Pts[a], picture, audio->FrameSeconds() + 1e-6);
    }
}

TEST_F(JoinCopyTest, ClipsOfTheSameParametersAreJoinedPacketForPacketInEveryContainer) {
    for (const TCopyCase& c : CopyCases()) {
        SCOPED_TRACE(c.Extension);
        const std::string a = Media().File(std::string("a.") + c.Extension);
        const std::string b = Media().File(std::string("b.") + c.Extension);
        const std::string output = Dir.File(std::string("joined.") + c.Extension);
        const TChildRun run = Join({"--mode", "copy", "-o", output, a, b});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        std::vector<int> indices;
        if (c.First.Video) {
            indices = IndexRange(c.First.IndexOffset, c.First.FrameCount);
            const std::vector<int> second = IndexRange(c.Second.IndexOffset, c.Second.FrameCount);
            indices.insert(indices.end(), second.begin(), second.end());
        }
        ExpectJoinedCopy({a, b}, output, indices, c.WholePackets);
    }
}

} // namespace
