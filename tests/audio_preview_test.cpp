// The sound preview: the wave player on the sound library's disk driver (which writes
// what it plays into a file), and the engine's audio preview over real conversions: the
// bytes played are the job's sound in order, other channel counts are converted, the
// backlog stays short when converting faster than real time, pausing the task pauses the
// player, a fill callback waiting for sound that does not come gives up at a pause, a stop
// or the preview switched off, and without the sound library or a device the conversion
// goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "components/FFEncode.h"
#include "components/FFmpegTask.h"
#include "engine/AudioPreview.h"
#include "preview/WavePlay.h"
#include "runtime/FFLoader.h"
#include "runtime/SDLEntries.h"
#include "runtime/MainThread.h"
#include "support/WaitUntil.h"
#include "support/EngineTaskSupport.h"
#include "support/FifoFeed.h"
#include "support/MediaReadBack.h"
#include "support/Watchdog.h"

using namespace vexmo;
using namespace vexmo::test;
using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> ReadAll(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AudioPreviewTest : public TEngineTest {
protected:
    void SetUp() override {
        TEngineTest::SetUp();
        InitMainThread();
        Played = Dir.File("played.raw");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", Played.c_str(), 1);
        // Faster than real time; tests that pause use the driver's real-time pace.
        setenv("SDL_DISKAUDIODELAY", "0", 1);
    }
    bool Logged(const std::string& AText) {
        for (const std::string& m : Sink.Messages())
            if (m.find(AText) != std::string::npos) return true;
        return false;
    }
    std::string In(const std::string& AName) { return "-i " + Quoted(Media().File(AName)) + " "; }
    static TMediaSet& Media() {
        static TMediaSet* media = [] {
            auto* set = new TMediaSet();
            TMediaSpec tone;
            tone.Video = false;
            tone.AudioSeconds = 2;
            set->Add("tone.wav", tone);
            TMediaSpec longTone = tone;
            longTone.AudioSeconds = 12;
            set->Add("long.wav", longTone);
            return set;
        }();
        return *media;
    }

    TempDir Dir;
    std::string Played;
};

TEST_F(AudioPreviewTest, PlayerOpensWithItsDefaultsOrReportsWhy) {
    struct TCase {
        int freq;
        int channels;
        bool opens;
        int samples;  // per buffer, when opened
        const char* error;
    } cases[] = {
        {0, 0, true, 1024, ""},  // 22050 Hz stereo
        {44100, 2, true, 2048, ""},
        {48000, 1, true, 4096, ""},
        {44100, 6, true, 2048, ""},
        {44100, 3, false, 0, "3 channels not support."},
        {44100, 5, false, 0, "5 channels not support."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.channels);
        TWavePlayer player;
        TFF_AudioSpec desired, obtained;
        desired.freq = c.freq;
        desired.channels = static_cast<uint8_t>(c.channels);
        ASSERT_EQ(player.Open(&desired, &obtained), c.opens) << player.LastErrMsg();
        EXPECT_EQ(player.Opened(), c.opens);
        if (!c.opens) {
            EXPECT_EQ(player.LastErrMsg(), c.error);
            continue;
        }
        EXPECT_TRUE(player.Paused());
        EXPECT_EQ(obtained.freq, c.freq ? c.freq : 22050);
        EXPECT_EQ(obtained.format, 0x8010);
        EXPECT_EQ(obtained.channels, c.channels ? c.channels : 2);
        EXPECT_EQ(obtained.samples, c.samples);
        EXPECT_EQ(obtained.size, static_cast<uint32_t>(2 * obtained.channels * c.samples));
        player.Close();
        EXPECT_FALSE(player.Opened());
    }
}

// Fills the device buffers with a 16-bit counter that runs from 1 to 65535 and starts
// again at 1: 0 is the silence of a paused device and never a counter value.
struct TCounterSource {
    static void Fill(void* AUser, uint8_t* AStream, int ALen) {
        auto* self = static_cast<TCounterSource*>(AUser);
        for (int i = 0; i + 1 < ALen; i += 2) {
            if (++self->Next == 0) self->Next = 1;
            const uint16_t v = self->Next;
            std::memcpy(AStream + i, &v, 2);
        }
        ++self->Fills;
    }
    uint16_t Next = 0;
    std::atomic<int> Fills{0};
};

TEST_F(AudioPreviewTest, PlayerPlaysWhatTheCallbackGivesInOrderAndPauses) {
    setenv("SDL_DISKAUDIODELAY", "2", 1);
    TCounterSource source;
    TWavePlayer player;
    TFF_AudioSpec desired;
    desired.freq = 44100;
    desired.callback = &TCounterSource::Fill;
    desired.userdata = &source;
    ASSERT_TRUE(player.Open(&desired, nullptr)) << player.LastErrMsg();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(source.Fills.load(), 0);  // opened paused
    player.Resume();
    EXPECT_FALSE(player.Paused());
    ASSERT_TRUE(WaitUntil([&] { return source.Fills >= 5; }));
    player.Pause();
    EXPECT_TRUE(player.Paused());
    const int fills = source.Fills;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(source.Fills.load(), fills);
    player.Resume();
    ASSERT_TRUE(WaitUntil([&] { return source.Fills >= fills + 3; }));
    player.Close();

    // Silence while paused, otherwise the counter without a gap.
    const std::vector<uint8_t> bytes = ReadAll(Played);
    std::vector<uint16_t> values;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint16_t v;
        std::memcpy(&v, &bytes[i], 2);
        if (v != 0) values.push_back(v);
    }
    ASSERT_GE(values.size(), static_cast<size_t>((fills + 3) * 2048 * 2 - 2048 * 2));
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], static_cast<uint16_t>(i % 65535 + 1)) << i;
}

// An unload of the sound library while a player plays leaves it to the player, and the
// next player loads it again.
TEST_F(AudioPreviewTest, AnUnloadLeavesTheSoundLibraryToThePlayers) {
    TCounterSource source;
    TFF_AudioSpec desired;
    desired.freq = 44100;
    desired.callback = &TCounterSource::Fill;
    desired.userdata = &source;
    {
        TWavePlayer player;
        ASSERT_TRUE(player.Open(&desired, nullptr)) << player.LastErrMsg();
        player.Resume();
        FFLoader().Unload(SDL2);
        EXPECT_FALSE(FFLoader().Loaded(SDL2));
        const int fills = source.Fills;
        EXPECT_TRUE(WaitUntil([&] { return source.Fills >= fills + 3; }));
        player.Close();
        EXPECT_FALSE(player.Opened());
    }
    TWavePlayer next;
    ASSERT_TRUE(next.Open(&desired, nullptr)) << next.LastErrMsg();
    EXPECT_TRUE(FFLoader().Loaded(SDL2));
    next.Close();
}

TEST_F(AudioPreviewTest, ThePlayedBytesAreTheJobsSoundInOrder) {
    TRURorerev encoder;
    encoder.SetTriggerEventInMainThread(false);
    encoder.SetPreviewAudio(true);
    std::vector<uint8_t> sound;
    encoder.SetOnOutputAudioHook([&](TObject*, int, int64_t, const uint8_t* AFrame, int ASize, int, int, AVSampleFormat) {
        sound.insert(sound.end(), AFrame, AFrame + ASize);
    });
    TEventOptions options;
    options.AudioOutputHook = true;
    // Native rate: the conversion keeps pace with the device, so every block is played.
    ASSERT_EQ(encoder.AddTask("-re " + In("tone.wav") + "-c:a pcm_s16le -ar 44100 -ac 2 -y " + Quoted(Dir.File("o.wav")),
                              &options),
              0)
        << encoder.LastErrMsg();
    encoder.SetFrameRateEmulation(true);
    encoder.Start(0);
    EXPECT_FALSE(Logged("WaveOpen() failed"));
    EXPECT_FALSE(Logged("need resample"));  // the device takes the output's format as it is

    ASSERT_EQ(sound.size(), 2u * 44100 * 4);
    const std::vector<uint8_t> played = ReadAll(Played);
    const auto nonZero = [](uint8_t b) { return b != 0; };
    const auto firstPlayed = std::find_if(played.begin(), played.end(), nonZero);
    const auto lastPlayed = std::find_if(played.rbegin(), played.rend(), nonZero).base();
    const auto firstSound = std::find_if(sound.begin(), sound.end(), nonZero);
    ASSERT_NE(firstPlayed, played.end()) << "only silence was played";
    const size_t length = static_cast<size_t>(lastPlayed - firstPlayed);
    // All but what was still buffered at the end of the run.
    EXPECT_GT(length, sound.size() * 8 / 10);
    ASSERT_LE(length, static_cast<size_t>(sound.end() - firstSound));
    EXPECT_TRUE(std::equal(firstPlayed, lastPlayed, firstSound)) << "the played bytes differ from the sound";
}

// Tasks that run at once open their players together on their conversion threads: the
// sound library's start and the opening of its devices, which it cannot make on several
// threads at once, are made one at a time, whether a device opens (the disk driver) or the
// driver finds no sound server or device (the machine has none).
TEST_F(AudioPreviewTest, TasksRunningAtOnceOpenTheirPlayersTogether) {
    // The disk driver at its real-time pace: a player that hung with its device open
    // would otherwise fill the disk as fast as it can write.
    setenv("SDL_DISKAUDIODELAY", "20", 1);
    for (const char* driver : {"disk", "pulseaudio", "dsp"}) {
        SCOPED_TRACE(driver);
        setenv("SDL_AUDIODRIVER", driver, 1);
        TRURorerev encoder;
        encoder.SetTriggerEventInMainThread(false);
        encoder.SetPreviewAudio(true);
        std::mutex lock;
        std::vector<int> finished;
        std::atomic<bool> ended{false};
        encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
            std::lock_guard<std::mutex> guard(lock);
            if (AInfo.TaskIndex >= 0 && AInfo.Finished) finished.push_back(AInfo.TaskIndex);
            if (AInfo.TaskIndex == -1) ended = true;
        });
        const int tasks = 3;
        for (int i = 0; i < tasks; ++i)
            ASSERT_EQ(encoder.AddTask(In("tone.wav") + "-c:a pcm_s16le -y " +
                                      Quoted(Dir.File("o" + std::to_string(i) + ".wav"))),
                      i)
                << encoder.LastErrMsg();
        encoder.Start(tasks);
        ASSERT_TRUE(WaitUntil([&] { return ended.load(); }));
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(finished.size(), static_cast<size_t>(tasks));
        for (int i = 0; i < tasks; ++i)
            EXPECT_EQ(ReadBack(Dir.File("o" + std::to_string(i) + ".wav")).AudioSamples, 2 * 44100) << "task " << i;
    }
}

TEST_F(AudioPreviewTest, OtherChannelCountsAreConverted) {
    struct TCase {
        const char* outputOptions;
        const char* logged;  // the conversion the preview reports; empty: none
    } cases[] = {
        {"-c:a pcm_s16le -ac 5", "need resample 44100 Hz s16 5 channels to 44100 Hz s16 2 channels"},
        {"-c:a pcm_s16le -ac 6", ""},
        {"-c:a pcm_f32le -ac 1", "need resample 44100 Hz flt 1 channels to 44100 Hz s16 1 channels"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.outputOptions);
        Sink.Clear();
        std::remove(Played.c_str());
        TRURorerev encoder;
        encoder.SetTriggerEventInMainThread(false);
        encoder.SetPreviewAudio(true);
        ASSERT_EQ(encoder.AddTask("-re " + In("tone.wav") + c.outputOptions + " -y " + Quoted(Dir.File("o.wav"))), 0)
            << encoder.LastErrMsg();
        encoder.SetFrameRateEmulation(true);
        encoder.Start(0);
        EXPECT_FALSE(Logged("WaveOpen() failed"));
        EXPECT_FALSE(Logged("Can not resample"));
        if (*c.logged)
            EXPECT_TRUE(Logged(c.logged));
        else
            EXPECT_FALSE(Logged("need resample"));
        const std::vector<uint8_t> played = ReadAll(Played);
        EXPECT_GT(std::count_if(played.begin(), played.end(), [](uint8_t b) { return b != 0; }), 44100);
    }
}

TEST_F(AudioPreviewTest, FasterThanRealTimeOldSoundIsDropped) {
    // The device plays a 46 ms buffer every 20 ms while the conversion runs about twenty
    // times faster than real time (12 s of sound in about 0.6 s).
    setenv("SDL_DISKAUDIODELAY", "20", 1);
    TRURorerev encoder;
    encoder.SetTriggerEventInMainThread(false);
    encoder.SetPreviewAudio(true);
    std::vector<ptrdiff_t> backlog;
    int64_t produced = 0;
    int64_t written = 0;
    encoder.SetOnOutputAudioHook([&](TObject*, int, int64_t, const uint8_t*, int ASize, int, int, AVSampleFormat) {
        produced += ASize;
        TCircularBuffer& ring = encoder.FFmpegs(0)->AudioPreview().Buffer();
        backlog.push_back(ring.DataSize());
        written = ring.WriteCount();
        std::this_thread::sleep_for(1ms);
    });
    TEventOptions options;
    options.AudioOutputHook = true;
    ASSERT_EQ(encoder.AddTask(In("long.wav") + "-c:a pcm_s16le -y " + Quoted(Dir.File("o.wav")), &options), 0)
        << encoder.LastErrMsg();
    encoder.Start(0);
    EXPECT_FALSE(Logged("WaveOpen() failed"));
    EXPECT_EQ(produced, 12 * 44100 * 4);
    // Blocks are written only while the device has caught up...
    EXPECT_GT(written, 0);
    EXPECT_LT(written, produced / 2);
    // ...and a lasting backlog is thrown away: after the start the preview stays within
    // about a second of the conversion, never the seconds the conversion is ahead.
    ASSERT_GT(backlog.size(), 400u);
    const ptrdiff_t late = *std::max_element(backlog.begin() + 300, backlog.end());
    EXPECT_LT(late, 176400);
}

TEST_F(AudioPreviewTest, PausingTheTaskPausesThePlayer) {
    setenv("SDL_DISKAUDIODELAY", "20", 1);
    TRURorerev encoder;
    encoder.SetTriggerEventInMainThread(false);
    encoder.SetPreviewAudio(true);
    ASSERT_EQ(encoder.AddTask("-re " + In("long.wav") + "-c:a pcm_s16le -y " + Quoted(Dir.File("o.wav"))), 0)
        << encoder.LastErrMsg();
    std::atomic<bool> ended{false};
    encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
        if (AInfo.TaskIndex == -1) ended = true;
    });
    encoder.Start(1);
    TWavePlayer& player = encoder.FFmpegs(0)->AudioPreview().Player();
    ASSERT_TRUE(WaitUntil([&] { return player.Opened() && !player.Paused(); }));
    for (int round = 0; round < 2; ++round) {
        encoder.Pause();
        EXPECT_TRUE(player.Paused());
        EXPECT_EQ(av::sdl.SDL_GetAudioDeviceStatus(2), SDL_AUDIO_PAUSED);
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(player.Paused());  // the paused conversion does not restart it
        encoder.Resume();
        EXPECT_FALSE(player.Paused());
        EXPECT_EQ(av::sdl.SDL_GetAudioDeviceStatus(2), SDL_AUDIO_PLAYING);
        std::this_thread::sleep_for(100ms);
    }
    encoder.Stop(true);
    ASSERT_TRUE(WaitUntil([&] { return ended.load(); }));
    EXPECT_FALSE(player.Opened());  // closed at the end of the run
}

// The task reads a live source that gives its first quarter, then nothing: the device
// plays what came, then its fill callback waits on the empty ring.  A pause, a stop and
// the preview switched off end that wait (without it the pause and the stop would wait
// for the device for ever, and a preview switched off would leave the device silent
// instead of going on).
TEST_F(AudioPreviewTest, AFillWaitingForSoundGivesUpAtAPauseAStopOrThePreviewSwitchedOff) {
    enum TAction { acPause, acStop, acSwitchOff };
    // Real-time pace: a device that goes on writes silence at its rate, not as fast as it can.
    setenv("SDL_DISKAUDIODELAY", "20", 1);
    const std::string wav = ReadFile(Media().File("tone.wav"));
    TWatchdog watchdog;
    for (const TAction action : {acPause, acStop, acSwitchOff}) {
        const char* name = action == acPause ? "pause" : action == acStop ? "stop" : "switched off";
        SCOPED_TRACE(name);
        std::remove(Played.c_str());
        TFifoFeed feed(Dir.File(std::string("live-") + name), wav, wav.size() / 4);
        TRURorerev encoder;
        encoder.SetTriggerEventInMainThread(false);
        encoder.SetPreviewAudio(true);
        std::atomic<bool> ended{false};
        encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
            if (AInfo.TaskIndex == -1) ended = true;
        });
        ASSERT_EQ(encoder.AddTask("-probesize 32 -analyzeduration 0 -f wav -i " + Quoted(Dir.File(std::string("live-") + name)) +
                                  " -c:a pcm_s16le -y " + Quoted(Dir.File("o.wav"))),
                  0)
            << encoder.LastErrMsg();
        encoder.Start(1);
        TAudioPreview& preview = encoder.FFmpegs(0)->AudioPreview();
        ASSERT_TRUE(WaitUntil([&] {
            return feed.Held() && preview.Player().Opened() && !preview.Player().Paused() &&
                   preview.Buffer().ReadCount() > 0 && preview.Buffer().IsEmpty();
        }));
        std::this_thread::sleep_for(100ms);  // the callback is in its wait by now
        watchdog.Arm(std::string("the preview's wait for sound at: ") + name, 20s);
        if (action == acPause) {
            encoder.Pause();
            EXPECT_TRUE(preview.Player().Paused());
        } else if (action == acSwitchOff) {
            const auto playedSize = [&] { return ReadAll(Played).size(); };
            const size_t before = playedSize();
            encoder.SetPreviewAudio(false);
            EXPECT_TRUE(WaitUntil([&] { return playedSize() > before; })) << "the device stays held";
        }
        encoder.Stop(true);
        watchdog.Disarm();
        ASSERT_TRUE(WaitUntil([&] { return ended.load(); }));
        EXPECT_FALSE(preview.Player().Opened());
    }
}

TEST_F(AudioPreviewTest, WithoutTheSoundLibraryOrADeviceTheConversionGoesOn) {
    if (FFLoader().Loaded(SDL2)) GTEST_SKIP() << "the sound library is already in this process";
    // In this order: once loaded, the sound library stays in the process.
    struct TCase {
        const char* name;
        std::function<void()> arrange;
        const char* logged;
    } cases[] = {
        {"no library", [] { FFLoader().SetLibraryNames(SDL2, "libSDL2-not-here.so.0"); },
         "WaveOpen() failed: Load library "},
        {"no device",
         [] {
             FFLoader().SetLibraryNames(SDL2, "");
             setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
         },
         "WaveOpen() failed: "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sink.Clear();
        c.arrange();
        TRURorerev encoder;
        encoder.SetTriggerEventInMainThread(false);
        encoder.SetPreviewAudio(true);
        bool finished = false;
        encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
            if (AInfo.TaskIndex == 0) finished = AInfo.Finished;
        });
        ASSERT_EQ(encoder.AddTask(In("tone.wav") + "-c:a pcm_s16le -y " + Quoted(Dir.File("o.wav"))), 0)
            << encoder.LastErrMsg();
        encoder.Start(0);
        EXPECT_TRUE(finished);
        EXPECT_TRUE(Logged(c.logged)) << testing::PrintToString(Sink.Messages());
        EXPECT_FALSE(encoder.FFmpegs(0)->FPreviewAudio);  // switched off for the rest of the run
        EXPECT_EQ(ReadBack(Dir.File("o.wav")).AudioSamples, 2 * 44100);
    }
    FFLoader().SetLibraryNames(SDL2, "");
}

} // namespace
