// Fuzzes the option strings of a task as far as they reach the openers: an engine parses
// the string, applies the options and opens the inputs and outputs it names, without
// running the conversion.  The task runs in a folder of its own that holds generated
// inputs (a.mp4: pictures and sound; b.wav: sound; c.mkv: pictures, two sounds and
// subtitles).  Strings that could reach outside that folder (paths with '/', protocol
// prefixes, stdin and stdout, capture devices, hardware devices) are skipped.  Any failure
// the engine reports is an expected outcome; a crash, a leak, undefined behaviour or a
// hang is a finding.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "options/OptionTokenizer.h"
#include "runtime/FFLoader.h"
#include "support/MediaGenerator.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

namespace fs = std::filesystem;

const char* const Inputs[] = {"a.mp4", "b.wav", "c.mkv"};
fs::path Folder, Pristine;
std::vector<std::string> Protocols;
std::set<std::string> Devices;
unsigned Runs = 0;

void MakeInputs() {
    TMediaSpec av;
    av.FrameCount = 5;
    MakeMedia((Pristine / "a.mp4").string(), av);
    TMediaSpec sound;
    sound.Video = false;
    sound.AudioSeconds = 0.2;
    MakeMedia((Pristine / "b.wav").string(), sound);
    TMediaSpec mkv;
    mkv.FrameCount = 5;
    mkv.Audio.push_back({});
    mkv.Audio.back().Channels = 1;
    mkv.Subtitle = true;
    MakeMedia((Pristine / "c.mkv").string(), mkv);
}

// Puts the inputs back as made and removes what the tasks wrote.
void RestoreFolder() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Folder, error)) fs::remove_all(entry.path(), error);
    for (const char* name : Inputs) fs::copy_file(Pristine / name, Folder / name, error);
}

void ListProtocolsAndDevices() {
    for (int output = 0; output < 2; ++output) {
        void* opaque = nullptr;
        while (const char* name = av::format.avio_enum_protocols(&opaque, output)) Protocols.push_back(name);
    }
    // Capture and playback devices (the filter-graph source is no device: it stays).
    const AVInputFormat* in = nullptr;
    while ((in = av::device.av_input_audio_device_next(in))) Devices.insert(in->name);
    in = nullptr;
    while ((in = av::device.av_input_video_device_next(in))) Devices.insert(in->name);
    const AVOutputFormat* out = nullptr;
    while ((out = av::device.av_output_audio_device_next(out))) Devices.insert(out->name);
    out = nullptr;
    while ((out = av::device.av_output_video_device_next(out))) Devices.insert(out->name);
    Devices.erase("lavfi");
}

bool SafeArgument(const std::string& AArg) {
    if (AArg == "-" || AArg.find('/') != std::string::npos) return false;
    if (AArg.rfind("-init_hw_device", 0) == 0 || AArg.rfind("-hwaccel", 0) == 0 ||
        AArg.rfind("-filter_hw_device", 0) == 0 || AArg.rfind("-vaapi_device", 0) == 0 ||
        AArg.rfind("-qsv_device", 0) == 0)
        return false;
    for (const std::string& protocol : Protocols)
        if (AArg.find(protocol + ":") != std::string::npos) return false;
    // A device named anywhere, also inside a format list such as "alsa,wav".
    for (const std::string& device : Devices)
        if (AArg.find(device) != std::string::npos) return false;
    return true;
}

bool SafeOptions(const std::string& AText) {
    std::unique_ptr<char[]> buffer;
    return TokenizeOptionString(AText, buffer, [](int argc, char** argv) {
               for (int i = 0; i < argc; ++i)
                   if (!SafeArgument(argv[i])) return 0;
               return 1;
           }) == 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!FFLoader().Load(EngineLibraries)) __builtin_trap();
    av::util.av_log_set_level(AV_LOG_QUIET);
    char pattern[] = "/tmp/vexmo-taskfuzz-XXXXXX";
    if (!mkdtemp(pattern)) __builtin_trap();
    Pristine = fs::path(pattern) / "inputs";
    Folder = fs::path(pattern) / "task";
    fs::create_directories(Pristine);
    fs::create_directories(Folder);
    MakeInputs();
    RestoreFolder();
    ListProtocolsAndDevices();
    // Help and listings go to stdout; nothing reads stdin.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    close(null);
    if (chdir(Folder.c_str()) != 0) __builtin_trap();
    std::atexit([] {
        std::error_code error;
        fs::remove_all(Folder.parent_path(), error);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const std::string text(reinterpret_cast<const char*>(AData), ASize);
    if (!SafeOptions(text)) return 0;
    {
        TCustomFFmpeg engine;
        engine.ParseOptions(text);
    }
    // A task may have written over an input or left files: every so often, and whenever
    // an input changed, the folder is put back.
    bool changed = ++Runs % 256 == 0;
    for (const char* name : Inputs) {
        std::error_code error;
        changed = changed || fs::file_size(Folder / name, error) != fs::file_size(Pristine / name, error) || error;
    }
    if (changed) RestoreFolder();
    return 0;
}
