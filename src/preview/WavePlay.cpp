#include "preview/WavePlay.h"

#include <cstring>

#include "runtime/LibEntries.h"
#include "runtime/SDLEntries.h"

namespace vexmo {

namespace {

// The smallest power of two not below AValue.
int PowerOfTwoAtLeast(int AValue) {
    int result = 1;
    while (result < AValue) result <<= 1;
    return result;
}

std::string SDLError() {
    const char* text = av::sdl.SDL_GetError ? av::sdl.SDL_GetError() : nullptr;
    return text && *text ? text : "unknown sound library error";
}

// A player loads the sound library when it opens (again after an unload), and the
// library then stays in the process whoever unloads it: players use it on their own
// threads, and it keeps per-thread state (its error texts) whose clean-up at thread exit
// must find the library still there.
bool HoldSoundLibrary() {
    static std::mutex lock;
    static TLibraryHold use;
    std::lock_guard<std::mutex> guard(lock);
    if (!FFLoader().Load(SDL2)) return false;
    use.Keep({SDL2});
    return true;
}

// The sound library's audio subsystem is one for the process and its set-up is not safe
// from several threads at once (two tasks previewing their sound open their players
// together on their conversion threads): its start, the device list, the opening and
// closing of devices and its end are made one at a time.
std::mutex& SoundSystemLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

TWavePlayer::~TWavePlayer() { Close(); }

std::string TWavePlayer::LastErrMsg() const {
    std::lock_guard<std::mutex> lock(FErrLock);
    return FLastErrMsg;
}

void TWavePlayer::SetLastErrMsg(const std::string& AValue) {
    std::lock_guard<std::mutex> lock(FErrLock);
    FLastErrMsg = AValue;
}

bool TWavePlayer::Fail(const std::string& AMessage) {
    SetLastErrMsg(AMessage);
    return false;
}

bool TWavePlayer::Open(TFF_AudioSpec* ADesired, TFF_AudioSpec* AObtained) {
    std::lock_guard<std::mutex> lock(FLock);
    CloseLocked();
    if (!HoldSoundLibrary()) return Fail(FFLoader().LastErrMsg());

    if (ADesired->freq == 0) ADesired->freq = 22050;
    if (ADesired->format == 0) ADesired->format = FormatS16LE;
    if (ADesired->channels == 0) ADesired->channels = 2;
    const int channels = ADesired->channels;
    if (channels != 1 && channels != 2 && channels != 4 && channels != 6)
        return Fail(std::to_string(channels) + " channels not support.");
    if (ADesired->samples == 0)
        ADesired->samples = static_cast<uint16_t>(PowerOfTwoAtLeast(ADesired->freq / 1000 * 46));
    ADesired->silence = 0;
    const int bits = ADesired->format & 0xFF;
    ADesired->size = static_cast<uint32_t>(bits / 8 * channels * ADesired->samples);
    if (AObtained) *AObtained = *ADesired;
    FReadBuffer = ADesired->callback;
    FInterrupt = ADesired->interrupt;
    FUserData = ADesired->userdata;

    std::unique_lock<std::mutex> system(SoundSystemLock());
    if (av::sdl.SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Fail(SDLError());
    FAudioInitialized = true;
    if (av::sdl.SDL_GetNumAudioDevices(0) == 0) {
        system.unlock();
        CloseLocked();
        return Fail("No wave audio playing devices found.");
    }
    SDL_AudioSpec want{};
    want.freq = ADesired->freq;
    want.format = ADesired->format;
    want.channels = ADesired->channels;
    want.silence = 0;
    want.samples = ADesired->samples;
    want.callback = &TWavePlayer::AudioCallback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: the sound library converts to what the device takes.
    const SDL_AudioDeviceID device = av::sdl.SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        const std::string reason = SDLError();
        system.unlock();
        CloseLocked();
        return Fail(reason);
    }
    // A new device starts paused and plays silence until Resume.
    FPaused = true;
    FDevice = device;
    return true;
}

void TWavePlayer::AudioCallback(void* AUserData, uint8_t* AStream, int ALen) {
    auto* self = static_cast<TWavePlayer*>(AUserData);
    // Zeros first, so a missing callback or one that writes too little leaves silence for signed
    // samples.
    std::memset(AStream, 0, static_cast<size_t>(ALen));
    if (self->FReadBuffer) self->FReadBuffer(self->FUserData, AStream, ALen);
}

void TWavePlayer::BeginInterrupt() {
    FInterrupting = true;
    if (FInterrupt) FInterrupt(FUserData);
}

void TWavePlayer::Close() {
    std::lock_guard<std::mutex> lock(FLock);
    CloseLocked();
}

void TWavePlayer::CloseLocked() {
    std::lock_guard<std::mutex> system(SoundSystemLock());
    const uint32_t device = FDevice.exchange(0);
    if (device != 0) {
        // Closing waits for a running fill callback, which ends once it sees this flag.
        BeginInterrupt();
        av::sdl.SDL_CloseAudioDevice(device);
        FInterrupting = false;
    }
    if (FAudioInitialized) {
        av::sdl.SDL_QuitSubSystem(SDL_INIT_AUDIO);
        FAudioInitialized = false;
    }
    FPaused = false;
}

void TWavePlayer::Pause() {
    std::lock_guard<std::mutex> lock(FLock);
    const uint32_t device = FDevice.load();
    if (device == 0 || FPaused) return;
    BeginInterrupt();
    av::sdl.SDL_PauseAudioDevice(device, 1);
    FInterrupting = false;
    FPaused = true;
}

void TWavePlayer::Resume() {
    std::lock_guard<std::mutex> lock(FLock);
    const uint32_t device = FDevice.load();
    if (device == 0 || !FPaused) return;
    av::sdl.SDL_PauseAudioDevice(device, 0);
    FPaused = false;
}

} // namespace vexmo
