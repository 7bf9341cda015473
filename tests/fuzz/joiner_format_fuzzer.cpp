// Fuzzes the "ffjoin" input: its input text and the joiner settings it is opened with.
// The input is the text of the input up to the first line feed, in which '@' stands for
// the identity of a joiner holding two generated files and '#' for that of an empty
// joiner; the bytes after the line feed choose the joiner's settings (picture size and
// format, channels, sample rate and format, what is disabled, aspect keeping, pad colour)
// and what is done with the open input (packets read, a seek).  A crash, a leak,
// undefined behaviour or a hang is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "components/FFJoin.h"
#include "options/FFUtils.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLoader.h"
#include "support/MediaGenerator.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

std::string Folder;

// The settings bytes, read one after another; zeros once they run out.
class TBytes {
public:
    TBytes(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}
    uint8_t Next() { return FPos < FSize ? FData[FPos++] : 0; }
    std::string Rest() { return std::string(reinterpret_cast<const char*>(FData + FPos), FSize - FPos); }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

std::string Substituted(const std::string& AText, uint64_t AFull, uint64_t AEmpty) {
    std::string text;
    for (char c : AText) {
        if (c == '@')
            text += std::to_string(AFull);
        else if (c == '#')
            text += std::to_string(AEmpty);
        else
            text += c;
    }
    return text;
}

void Configure(TVEDazode& AJoiner, TBytes& ABytes) {
    const uint8_t flags = ABytes.Next();
    AJoiner.SetDisableAudio(flags & 1);
    AJoiner.SetDisableVideo(flags & 2);
    AJoiner.SetKeepAspect(!(flags & 4));
    AJoiner.SetDesireVideoWidth(static_cast<int8_t>(ABytes.Next()));
    AJoiner.SetDesireVideoHeight(static_cast<int8_t>(ABytes.Next()));
    const int format = static_cast<int8_t>(ABytes.Next());
    if (format >= -1 && format < AV_PIX_FMT_NB) AJoiner.SetDesireVideoFormat(static_cast<AVPixelFormat>(format));
    AJoiner.SetDesireAudioChannels(static_cast<int8_t>(ABytes.Next()) % 16);
    // No rates of a few hertz: the resampler's filter for 44100 Hz to 1 Hz alone takes
    // seconds and a gigabyte to build, which hides everything else.
    const int rates[] = {0, -1, 8000, 22050, 44100, 48000, 96000, 4000};
    AJoiner.SetDesireAudioSampleRate(rates[ABytes.Next() % 8]);
    // Every sample format, interleaved and planar, and values that name none.
    AJoiner.SetDesireAudioSampleFormat(
        static_cast<AVSampleFormat>(static_cast<int8_t>(ABytes.Next()) % (AV_SAMPLE_FMT_NB + 1)));
    if (flags & 8) {
        try {
            AJoiner.SetPadColor(ABytes.Rest().substr(0, 16));
        } catch (const std::exception&) {
        }
    }
}

void ReadAndSeek(AVFormatContext* AInput, uint8_t AActions) {
    TPacketPtr packet(av::codec.av_packet_alloc());
    const int reads = AActions & 7;
    for (int i = 0, again = 0; i < reads && again < 50;) {
        const int ret = av::format.av_read_frame(AInput, packet.get());
        av::codec.av_packet_unref(packet.get());
        if (ret == AVERROR(EAGAIN)) {
            ++again;
            continue;
        }
        if (ret < 0) break;
        ++i;
    }
    if (AActions & 8) {
        const int64_t targets[] = {0, 300000, 1000000, 5000000, -1, INT64_MAX / 2};
        const int flags[] = {0, AVSEEK_FLAG_BACKWARD, AVSEEK_FLAG_BYTE, AVSEEK_FLAG_FRAME, AVSEEK_FLAG_ANY};
        av::format.avformat_seek_file(AInput, -1, INT64_MIN, targets[(AActions >> 4) % 6], INT64_MAX,
                                      flags[(AActions >> 4) % 5]);
        if (av::format.av_read_frame(AInput, packet.get()) >= 0) av::codec.av_packet_unref(packet.get());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!FFLoader().Load(EngineLibraries)) __builtin_trap();
    av::util.av_log_set_level(AV_LOG_QUIET);
    RegisterJoinerFormat();
    char pattern[] = "/tmp/vexmo-joinfuzz-XXXXXX";
    if (!mkdtemp(pattern)) __builtin_trap();
    Folder = pattern;
    TMediaSpec first;  // pictures and sound
    first.FrameCount = 6;
    MakeMedia(Folder + "/a.mkv", first);
    TMediaSpec second;  // another size, rate and sound, no sound
    second.Width = 48;
    second.Height = 64;
    second.FrameRate = {30, 1};
    second.FrameCount = 5;
    second.Audio.clear();
    MakeMedia(Folder + "/b.mp4", second);
    TMediaSpec sound;
    sound.Video = false;
    sound.AudioSeconds = 0.2;
    sound.Audio[0].SampleRate = 22050;
    sound.Audio[0].Channels = 1;
    MakeMedia(Folder + "/c.wav", sound);
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(Folder, error);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const std::string data(reinterpret_cast<const char*>(AData), ASize);
    const size_t line = data.find('\n');
    const std::string text = data.substr(0, line);
    TBytes bytes(AData + (line == std::string::npos ? ASize : line + 1),
                 line == std::string::npos ? 0 : ASize - line - 1);

    TVEDazode full, empty;
    const uint8_t files = bytes.Next();
    if (files & 1) full.Add(Folder + "/a.mkv");
    if (files & 2) full.Add(Folder + "/b.mp4");
    if (files & 4) full.Add(Folder + "/c.wav");
    if (files & 8) full.Add(Folder + "/a.mkv");
    Configure(full, bytes);
    const uint8_t actions = bytes.Next();

    const std::string url = Substituted(text, full.Identity(), empty.Identity());
    AVFormatContext* context = nullptr;
    if (av::format.avformat_open_input(&context, url.c_str(), FindCustomInputFormat("ffjoin"), nullptr) < 0)
        return 0;
    TInputFormatPtr input(context);
    // A second open of the same joiner while the first holds it is refused.
    if (actions & 0x80) {
        AVFormatContext* second = nullptr;
        if (av::format.avformat_open_input(&second, url.c_str(), FindCustomInputFormat("ffjoin"), nullptr) >= 0)
            __builtin_trap();
    }
    ReadAndSeek(input.get(), actions);
    // Now and then the joiner is reset while its input is open.
    if (actions & 0x40) full.Reset();
    ReadAndSeek(input.get(), actions & 7);
    return 0;
}
