#pragma once
// Plays 16-bit PCM through the sound device.  The device asks for its buffers through a
// fill callback (on the sound library's own thread), which must fill the whole buffer.
// The sound library (SDL2) is loaded at run time by the loader; without it, or without a
// playing device, Open fails with the reason in LastErrMsg.
//
// Open, Close, Pause and Resume may be called from any thread; they are serialised.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/FFLoader.h"

namespace vexmo {

// Fills ALen bytes at AStream.
using TFF_AudioSpecCallback = void (*)(void* AUserData, uint8_t* AStream, int ALen);

struct TFF_AudioSpec {
    int freq = 0;            // samples per second
    uint16_t format = 0;     // low byte: bits per sample; 0x8010 = signed 16-bit little-endian
    uint8_t channels = 0;
    uint8_t silence = 0;
    uint16_t samples = 0;    // samples per buffer
    uint16_t padding = 0;
    uint32_t size = 0;       // bytes per buffer
    TFF_AudioSpecCallback callback = nullptr;
    void* userdata = nullptr;
    // Called with userdata when Pause or Close starts to wait for a running fill
    // callback: a callback waiting for data is woken here and gives up (Interrupting).
    void (*interrupt)(void* AUserData) = nullptr;
};

class TWavePlayer {
public:
    static constexpr uint16_t FormatS16LE = 0x8010;

    TWavePlayer() = default;
    ~TWavePlayer();
    TWavePlayer(const TWavePlayer&) = delete;
    TWavePlayer& operator=(const TWavePlayer&) = delete;

    // Opens the default playing device, paused.  Zero fields of ADesired take the defaults
    // (22050 Hz, 0x8010, 2 channels; buffers of about 46 ms); AObtained receives the format
    // in use.  False with the reason in LastErrMsg.
    bool Open(TFF_AudioSpec* ADesired, TFF_AudioSpec* AObtained);
    void Close();
    void Pause();
    void Resume();

    bool Opened() const { return FDevice.load() != 0; }
    bool Paused() const { return FPaused.load(); }
    // True while Pause or Close waits for the device: a fill callback that is waiting for
    // data must give up and return.
    bool Interrupting() const { return FInterrupting.load(); }
    std::string LastErrMsg() const;
    void SetLastErrMsg(const std::string& AValue);

private:
    static void AudioCallback(void* AUserData, uint8_t* AStream, int ALen);
    void CloseLocked();
    bool Fail(const std::string& AMessage);

    std::mutex FLock;  // serialises Open, Close, Pause and Resume
    mutable std::mutex FErrLock;
    std::string FLastErrMsg;
    bool FAudioInitialized = false;
    std::atomic<uint32_t> FDevice{0};
    std::atomic<bool> FPaused{false};
    std::atomic<bool> FInterrupting{false};
    // Sets FInterrupting and wakes a fill callback that waits.
    void BeginInterrupt();

    TFF_AudioSpecCallback FReadBuffer = nullptr;
    void (*FInterrupt)(void* AUserData) = nullptr;
    void* FUserData = nullptr;
};

} // namespace vexmo
