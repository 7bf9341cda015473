// The library loader against the real media libraries and a fixture library that lacks
// its entry points.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "components/FFDecode.h"
#include "components/FFEncode.h"
#include "components/FFJoin.h"
#include "engine/CustomFFmpeg.h"
#include "runtime/Assert.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"
#include "support/ChildProcess.h"
#include "support/LogSink.h"
#include "support/TempDir.h"

using namespace vexmo;

namespace {

const std::string FixtureFolder = std::string(VEXMO_TEST_BIN_DIR) + "/fixtures/lacking_entry/";

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // Every test starts with nothing loaded (its objects, the only users, are gone).
    static void Reset() {
        FFLoader().Unload(TLibraries::Range(avUtil, libSoundTouch));
        TFFLoader::SetLoadOnDemand({});
        FFLoader().SetLibraryPath("");
        for (int i = 0; i < LibraryCount; ++i)
            FFLoader().SetLibraryNames(static_cast<TLibrary>(i), "");
    }

    static std::vector<int> UsersOf(TLibraries ALibs) {
        std::vector<int> users;
        for (int i = 0; i < LibraryCount; ++i)
            if (ALibs.Contains(static_cast<TLibrary>(i)))
                users.push_back(FFLoader().Users(static_cast<TLibrary>(i)));
        return users;
    }

    static void ExpectUnloaded(TLibraries ALibs) {
        for (int i = 0; i < LibraryCount; ++i) {
            const auto lib = static_cast<TLibrary>(i);
            if (!ALibs.Contains(lib))
                continue;
            EXPECT_FALSE(FFLoader().Loaded(lib)) << TFFLoader::LibraryBaseName(lib);
            EXPECT_EQ(FFLoader().Users(lib), 0) << TFFLoader::LibraryBaseName(lib);
            EXPECT_EQ(FFLoader().Handle(lib), nullptr) << TFFLoader::LibraryBaseName(lib);
        }
    }
};

// A one-second mono 16-bit PCM WAV file of a rising ramp, written without the libraries.
std::string WriteWav(const test::TempDir& ADir) {
    constexpr uint32_t rate = 8000, samples = 8000, dataBytes = samples * 2;
    std::string wav;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [&](uint16_t v) {
        wav += static_cast<char>(v & 0xFF);
        wav += static_cast<char>(v >> 8);
    };
    wav += "RIFF";
    put32(36 + dataBytes);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    wav += "data";
    put32(dataBytes);
    for (uint32_t i = 0; i < samples; ++i) put16(static_cast<uint16_t>(i * 7));
    return ADir.WriteFile("ramp.wav", wav);
}

} // namespace

TEST(LoaderNames, FileNamesFollowTheLinuxScheme) {
    const struct {
        TLibrary lib;
        const char* file;
        const char* base;
    } cases[] = {
        {avUtil, "libavutil.so.57", "avutil"},
        {swScale, "libswscale.so.6", "swscale"},
        {swResample, "libswresample.so.4", "swresample"},
        {avCodec, "libavcodec.so.59", "avcodec"},
        {avFormat, "libavformat.so.59", "avformat"},
        {avFilter, "libavfilter.so.8", "avfilter"},
        {avDevice, "libavdevice.so.59", "avdevice"},
        {myUtil, "libc.so.6", "c"},
        {SDL2, "libSDL2-2.0.so.0", "SDL2"},
        {libSoundTouch, "libSoundTouch.so.1", "SoundTouch"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FFLoader().LibraryNames(c.lib), c.file);
        EXPECT_EQ(TFFLoader::LibraryBaseName(c.lib), c.base);
    }
}

TEST(LoaderVersions, BuildVersionsComeFromTheHeaders) {
    EXPECT_EQ(TFFLoader::GetLibBuildVer(avUtil), LIBAVUTIL_VERSION_INT);
    EXPECT_EQ(TFFLoader::GetLibBuildVerStr(avFilter),
              std::to_string(LIBAVFILTER_VERSION_MAJOR) + "." +
                  std::to_string(LIBAVFILTER_VERSION_MINOR) + "." +
                  std::to_string(LIBAVFILTER_VERSION_MICRO));
    EXPECT_EQ(TFFLoader::GetLibBuildVer(myUtil), -1);
    EXPECT_EQ(TFFLoader::GetLibBuildVerStr(SDL2), "N/A");
    EXPECT_EQ(FFLoader().GetLibFileVerStr(SDL2), "N/A");
    EXPECT_EQ(VersionWordText(3801700), "58.2.100");
}

TEST_F(LoaderTest, FolderWithoutTheLibrariesFallsBackToTheSystemSearch) {
    test::TempDir empty;
    FFLoader().SetLibraryPath(empty.Path().string());
    ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastErrMsg();
    EXPECT_TRUE(FFLoader().Loaded(EngineLibraries));
    for (int i = avUtil; i <= avDevice; ++i) {
        const auto lib = static_cast<TLibrary>(i);
        EXPECT_EQ(FFLoader().GetLibFileVer(lib), TFFLoader::GetLibBuildVer(lib))
            << TFFLoader::LibraryBaseName(lib);
        EXPECT_FALSE(FFLoader().GetLibLicense(lib).empty());
    }
    EXPECT_TRUE(FFLoader().CheckLibConfigurations());
    // Entry points are resolved and callable.
    ASSERT_NE(av::codec.avcodec_find_encoder_by_name, nullptr);
    EXPECT_NE(av::codec.avcodec_find_encoder_by_name("mpeg4"), nullptr);
    EXPECT_NO_THROW(FFLoader().CheckLibAV(EngineLibraries));
}

TEST_F(LoaderTest, MissingLibraryNamesTheFolderAndFileInItsError) {
    test::TempDir empty;
    FFLoader().SetLibraryPath(empty.Path().string());
    FFLoader().SetLibraryNames(SDL2, "libvexmo-not-there.so.3");
    EXPECT_FALSE(FFLoader().Load(SDL2));
    EXPECT_FALSE(FFLoader().Loaded(SDL2));
    const std::string msg = FFLoader().LastErrMsg();
    EXPECT_EQ(msg.rfind("Load library " + empty.Folder() + "libvexmo-not-there.so.3 error(#2): ", 0),
              0u)
        << msg;
}

TEST_F(LoaderTest, FileThatIsNoLibraryFailsWithTheLinkersText) {
    test::TempDir dir;
    dir.WriteFile("libavutil.so.57", "this is not a shared object");
    FFLoader().SetLibraryPath(dir.Path().string());
    EXPECT_FALSE(FFLoader().Load(avUtil));
    const std::string msg = FFLoader().LastErrMsg();
    EXPECT_EQ(msg.rfind("Load library " + dir.Folder() + "libavutil.so.57 error(#0): ", 0), 0u)
        << msg;
    EXPECT_NE(msg.find("libavutil.so.57"), std::string::npos);
}

TEST_F(LoaderTest, LibraryLackingARequiredEntryUnloadsTheWholeSet) {
    ASSERT_TRUE(std::filesystem::exists(FixtureFolder + "libavformat.so.59"));
    FFLoader().SetLibraryPath(FixtureFolder);
    EXPECT_FALSE(FFLoader().Load(EngineLibraries));
    const std::string msg = FFLoader().LastErrMsg();
    // The first entry of the format library's table, named with the library file.
    EXPECT_EQ(msg.rfind("Load function av_", 0), 0u) << msg;
    EXPECT_NE(msg.find("@libavformat.so.59 error: "), std::string::npos) << msg;
    EXPECT_NE(msg.find("undefined symbol"), std::string::npos) << msg;
    for (int i = avUtil; i <= myUtil; ++i) {
        const auto lib = static_cast<TLibrary>(i);
        EXPECT_FALSE(FFLoader().Loaded(lib)) << TFFLoader::LibraryBaseName(lib);
        EXPECT_EQ(FFLoader().Handle(lib), nullptr) << TFFLoader::LibraryBaseName(lib);
    }
    EXPECT_EQ(av::util.av_malloc, nullptr);
    EXPECT_EQ(av::format.avformat_open_input, nullptr);
}

TEST_F(LoaderTest, CheckLibAVNamesTheFirstMissingLibrary) {
    ASSERT_TRUE(FFLoader().Load(avUtil));
    try {
        FFLoader().CheckLibAV(EngineLibraries);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Library swscale not loaded.");
    }
}

TEST_F(LoaderTest, EmptySetsAreRejected) {
    EXPECT_THROW(FFLoader().Load(TLibraries{}), EAssertionFailed);
    EXPECT_THROW(FFLoader().Unload(TLibraries{}), EAssertionFailed);
    EXPECT_THROW(FFLoader().Loaded(TLibraries{}), EAssertionFailed);
}

// A library still in use stays for its users; the new name is used by the first load
// after it has gone.
TEST_F(LoaderTest, OverridingANameTakesEffectWhenTheLibraryIsLoadedAgain) {
    ASSERT_TRUE(FFLoader().Load(avUtil));
    void* const module = FFLoader().Handle(avUtil);
    FFLoader().SetLibraryNames(avUtil, "libvexmo-not-there.so.1");
    EXPECT_EQ(FFLoader().LibraryNames(avUtil), "libvexmo-not-there.so.1");
    EXPECT_TRUE(FFLoader().Loaded(avUtil));
    {
        TLibraryHold use;
        use.Keep({avUtil});
        FFLoader().Unload(avUtil);
        ASSERT_TRUE(FFLoader().Load(avUtil));  // the module in use is loaded again
        EXPECT_EQ(FFLoader().Handle(avUtil), module);
        FFLoader().Unload(avUtil);
    }
    ExpectUnloaded({avUtil});
    EXPECT_FALSE(FFLoader().Load(avUtil));
    EXPECT_EQ(FFLoader().LastErrMsg().rfind("Load library libvexmo-not-there.so.1 error(#", 0), 0u)
        << FFLoader().LastErrMsg();
    FFLoader().SetLibraryNames(avUtil, "");
    EXPECT_TRUE(FFLoader().Load(avUtil));
}

// Loading is not counted: one Unload ends it, whoever loaded.  Uses are counted: an
// Unload is done for new users at once (no new use is granted) and the library goes with
// its last use; surplus unloads and releases change nothing.
TEST_F(LoaderTest, LoadsAreNotCountedButUsesAre) {
    const TLibraries set{avUtil, swResample};
    TLibraryHold first, second;
    const struct {
        const char* step;
        std::function<void()> act;
        int users;
        bool loaded;
        bool there;  // module mapped and entry points resolved
    } steps[] = {
        {"load", [&] { ASSERT_TRUE(FFLoader().Load(set)); }, 0, true, true},
        {"load again", [&] { ASSERT_TRUE(FFLoader().Load(set)); }, 0, true, true},
        {"one unload", [&] { FFLoader().Unload(set); }, 0, false, false},
        {"surplus unload", [&] { FFLoader().Unload(set); }, 0, false, false},
        {"use without a load", [&] { first.Keep(set); }, 0, false, false},
        {"load", [&] { ASSERT_TRUE(FFLoader().Load(set)); }, 0, true, true},
        {"first use", [&] { first.Keep(set); }, 1, true, true},
        {"second use", [&] { second.Keep(set); }, 2, true, true},
        {"same use again", [&] { second.Keep(set); }, 2, true, true},
        {"unload in use", [&] { FFLoader().Unload(set); }, 2, false, true},
        {"no new use", [&] { TLibraryHold late; late.Keep(set); }, 2, false, true},
        {"first use ends", [&] { first.Release(); }, 1, false, true},
        {"load while in use", [&] { ASSERT_TRUE(FFLoader().Load(set)); }, 1, true, true},
        {"unload in use", [&] { FFLoader().Unload(set); }, 1, false, true},
        {"last use ends", [&] { second.Release(); }, 0, false, false},
        {"surplus release", [&] { second.Release(); FFLoader().Release(set); }, 0, false, false},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(UsersOf(set), (std::vector<int>{s.users, s.users})) << s.step;
        EXPECT_EQ(FFLoader().Loaded(set), s.loaded) << s.step;
        EXPECT_EQ(FFLoader().Handle(avUtil) != nullptr, s.there) << s.step;
        EXPECT_EQ(av::util.av_malloc != nullptr, s.there) << s.step;
        EXPECT_EQ(av::swr.swr_alloc != nullptr, s.there) << s.step;
    }
}

// Holds of an owner: Keep holds only what is loaded and not held yet, Require raises for
// what it could not hold, Release lets go of exactly what is held.
TEST_F(LoaderTest, HoldsOfAnOwner) {
    {
        TLibraryHold hold;
        hold.Keep({avUtil});
        EXPECT_TRUE(hold.Held().Empty());  // nothing loaded, nothing kept
        ASSERT_TRUE(FFLoader().Load({avUtil, swScale, myUtil}));
        hold.Keep({avUtil, myUtil});
        hold.Keep({avUtil, myUtil, swScale});
        EXPECT_EQ(UsersOf({avUtil, swScale, myUtil}), (std::vector<int>{1, 1, 1}));
        TLibraryHold other;
        try {
            other.Require({avUtil, swResample});
            ADD_FAILURE() << "held a library that is not loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Library swresample not loaded.");
        }
        EXPECT_EQ(other.Held(), (TLibraries{avUtil}));
        EXPECT_EQ(FFLoader().Users(avUtil), 2);
        FFLoader().Unload({avUtil, swScale, myUtil});
        hold.Release();
        EXPECT_TRUE(hold.Held().Empty());
        EXPECT_NE(FFLoader().Handle(avUtil), nullptr);  // other keeps it
        ExpectUnloaded({swScale, myUtil});
    }
    ExpectUnloaded({avUtil});
}

// A library stays while another library that is still there needs it: the ones each
// links to, and the device library for the format library that lists its devices.  It is
// unloaded for new users all the same, and goes with the last library that needed it.
TEST_F(LoaderTest, ALibraryStaysWhileALibraryThatNeedsItIsThere) {
    const struct {
        const char* name;
        TLibraries unloaded;
        TLibraries stay;  // of the unloaded ones
    } cases[] = {
        {"device library", {avDevice}, {avDevice}},
        {"format library", {avFormat}, {avFormat}},
        {"utility library", {avUtil}, {avUtil}},
        {"the decoder's set", DecoderLibraries,
         {avUtil, swScale, swResample, avCodec, avFormat, avFilter}},
        {"the filter and device libraries", {avFilter, avDevice}, {avFilter, avDevice}},
        {"with the format library", {avFormat, avFilter, avDevice}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastErrMsg();
        FFLoader().Unload(c.unloaded);
        for (int i = 0; i < LibraryCount; ++i) {
            const auto lib = static_cast<TLibrary>(i);
            if (!EngineLibraries.Contains(lib)) continue;
            const bool unloaded = c.unloaded.Contains(lib);
            EXPECT_EQ(FFLoader().Loaded(lib), !unloaded) << TFFLoader::LibraryBaseName(lib);
            EXPECT_EQ(FFLoader().Handle(lib) != nullptr, !unloaded || c.stay.Contains(lib))
                << TFFLoader::LibraryBaseName(lib);
        }
        if (c.unloaded.Contains(avUtil)) {
            EXPECT_NE(av::util.av_malloc, nullptr);  // still callable for the codec library
            try {
                FFLoader().CheckLibAV(EngineLibraries);
                ADD_FAILURE() << "no exception";
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), "Library avutil not loaded.");
            }
        }
        FFLoader().Unload(EngineLibraries);
        ExpectUnloaded(EngineLibraries);
    }
}

// Uses taken and let go on several threads while another thread unloads and loads the
// libraries again: a thread that holds a use can always call them, and every library is
// gone after the last use of an unloaded set.  The unloading thread waits for a use after
// each load, so that every worker gets its uses however the threads are scheduled.
TEST_F(LoaderTest, UsesFromSeveralThreadsWhileTheLibrariesAreUnloaded) {
    const TLibraries set{avUtil, swResample};
    constexpr int threads = 4, rounds = 40;
    std::atomic<int> failures{0};
    std::mutex lock;
    std::condition_variable changed;
    int used = 0;
    bool done = false;
    ASSERT_TRUE(FFLoader().Load(set));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int r = 0; r < rounds;) {
                TLibraryHold use;
                use.Keep(set);
                if (use.Held() != set) {
                    std::this_thread::yield();
                    continue;
                }
                ++r;
                if (av::util.avutil_version() != LIBAVUTIL_VERSION_INT ||
                    av::swr.swresample_version() != LIBSWRESAMPLE_VERSION_INT)
                    ++failures;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    ++used;
                }
                changed.notify_all();
                std::this_thread::yield();
            }
        });
    std::thread toggler([&] {
        std::unique_lock<std::mutex> guard(lock);
        while (!done) {
            const int seen = used;
            guard.unlock();
            FFLoader().Unload(set);
            if (!FFLoader().Load(set)) ++failures;
            guard.lock();
            changed.wait(guard, [&] { return done || used > seen; });
        }
    });
    for (auto& w : workers) w.join();
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    changed.notify_all();
    toggler.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(used, threads * rounds);
    FFLoader().Unload(set);
    ExpectUnloaded(set);
}

// The decoder's objects keep its libraries: unloading them under an open file leaves the
// decoder working, even opening its file again, while a new decoder is refused; they go
// when the decoder does.
TEST_F(LoaderTest, DecoderKeepsItsLibrariesUntilItIsGone) {
    test::TempDir dir;
    const std::string wav = WriteWav(dir);
    auto decoder = std::make_unique<TDERevedor>();
    ASSERT_TRUE(decoder->LoadAVLib("")) << decoder->LastErrMsg();
    ASSERT_TRUE(decoder->LoadFile(wav)) << decoder->LastErrMsg();
    ASSERT_TRUE(decoder->DecodeAudio()) << decoder->LastErrMsg();
    decoder->UnloadAVLib();
    decoder->UnloadAVLib();  // unloaded already: nothing changes
    EXPECT_FALSE(FFLoader().Loaded(DecoderLibraries));
    EXPECT_TRUE(decoder->DecodeAudio()) << decoder->LastErrMsg();
    EXPECT_GT(decoder->WaveInfo().Size, 0);
    ASSERT_TRUE(decoder->Rewind()) << decoder->LastErrMsg();
    EXPECT_TRUE(decoder->DecodeAudio()) << decoder->LastErrMsg();
    TDERevedor late;
    EXPECT_FALSE(late.AVLibLoaded());
    try {
        late.LoadFile(wav);
        ADD_FAILURE() << "a new decoder opened a file after the unload";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Library avutil not loaded.");
    }
    decoder.reset();
    ExpectUnloaded(DecoderLibraries);
}

// An engine keeps the libraries its records need until it is gone: the option values it
// stored are freed by the library after the libraries were unloaded.
TEST_F(LoaderTest, EngineKeepsItsLibrariesUntilItIsGone) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastErrMsg();
    auto engine = std::make_unique<TCustomFFmpeg>();
    engine->ParseOptions("-sdp_file s.sdp -filter_threads 2 -vstats_file v.log");
    ASSERT_NE(engine->Fsdp_filename, nullptr);
    FFLoader().Unload(EngineLibraries);
    EXPECT_FALSE(FFLoader().Loaded(EngineLibraries));
    EXPECT_NE(FFLoader().Handle(avDevice), nullptr);
    engine.reset();
    ExpectUnloaded(EngineLibraries);
}

// A set that fails to load unloads only what that call loaded: the libraries a working
// component loaded stay loaded and the component keeps decoding.
TEST_F(LoaderTest, FailedLoadLeavesOtherUsersAlone) {
    test::TempDir dir;
    const std::string wav = WriteWav(dir);
    TDERevedor decoder;
    ASSERT_TRUE(decoder.LoadAVLib("")) << decoder.LastErrMsg();
    ASSERT_TRUE(decoder.LoadFile(wav)) << decoder.LastErrMsg();
    const std::vector<int> before = UsersOf(DecoderLibraries);

    // The device library, the only one the decoder does not use, lacks its entries.
    ASSERT_TRUE(std::filesystem::exists(FixtureFolder + "libavformat.so.59"));
    FFLoader().SetLibraryNames(avDevice, FixtureFolder + "libavformat.so.59");
    EXPECT_FALSE(FFLoader().Load(EngineLibraries));
    const std::string msg = FFLoader().LastErrMsg();
    EXPECT_EQ(msg.rfind("Load function av_input_audio_device_next@", 0), 0u) << msg;
    EXPECT_NE(msg.find("@" + FixtureFolder + "libavformat.so.59 error: "), std::string::npos) << msg;

    EXPECT_EQ(UsersOf(DecoderLibraries), before);
    EXPECT_TRUE(FFLoader().Loaded(DecoderLibraries));
    ExpectUnloaded({avDevice});
    EXPECT_TRUE(decoder.DecodeAudio()) << decoder.LastErrMsg();
    decoder.UnloadAVLib();
    EXPECT_TRUE(decoder.DecodeAudio()) << decoder.LastErrMsg();
}

// Libraries loaded on demand count as loaded from the Load on, and are opened by the first
// Need: the device library after the filter library it links to, its devices then listed
// by the format library.
TEST_F(LoaderTest, LibrariesLoadedOnDemandAreOpenedByTheirFirstNeed) {
    TFFLoader::SetLoadOnDemand({avFilter, avDevice});
    ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastErrMsg();
    EXPECT_TRUE(FFLoader().Loaded(EngineLibraries));
    EXPECT_NO_THROW(FFLoader().CheckLibAV(EngineLibraries));
    EXPECT_NE(FFLoader().Handle(avFormat), nullptr);
    for (TLibrary lib : {avFilter, avDevice}) {
        EXPECT_EQ(FFLoader().Handle(lib), nullptr) << TFFLoader::LibraryBaseName(lib);
        EXPECT_EQ(FFLoader().LoadedFileName(lib), "") << TFFLoader::LibraryBaseName(lib);
    }
    EXPECT_EQ(av::filter.avfilter_graph_alloc, nullptr);
    {
        TLibraryHold hold;
        EXPECT_NO_THROW(hold.Require(EngineLibraries));
        EXPECT_EQ(UsersOf({avFilter, avDevice}), (std::vector<int>{1, 1}));
        ASSERT_TRUE(FFLoader().Need(avDevice)) << FFLoader().LastErrMsg();
        for (TLibrary lib : {avFilter, avDevice}) EXPECT_NE(FFLoader().Handle(lib), nullptr);
        EXPECT_NE(av::filter.avfilter_graph_alloc, nullptr);
        EXPECT_NE(av::format.av_find_input_format("lavfi"), nullptr);
        EXPECT_TRUE(FFLoader().Need(avDevice));  // open already
    }
    EXPECT_EQ(FFLoader().GetLibFileVer(avFilter), TFFLoader::GetLibBuildVer(avFilter));
    FFLoader().Unload(EngineLibraries);
    ExpectUnloaded(EngineLibraries);
    EXPECT_FALSE(FFLoader().Need(avFilter));
    EXPECT_EQ(FFLoader().LastErrMsg(), "Library avfilter not loaded.");
}

// A library that a version or licence query reads is opened for it, as a banner reads
// them all.
TEST_F(LoaderTest, WhatALibrarySaysOfItselfOpensItWhenLoadedOnDemand) {
    TFFLoader::SetLoadOnDemand({avFilter, avDevice});
    ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastErrMsg();
    const struct {
        TLibrary lib;
        std::function<bool()> read;
    } cases[] = {
        {avFilter, [] { return FFLoader().GetLibFileVer(avFilter) == TFFLoader::GetLibBuildVer(avFilter); }},
        {avDevice, [] { return !FFLoader().GetLibLicense(avDevice).empty(); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FFLoader().Handle(c.lib), nullptr) << TFFLoader::LibraryBaseName(c.lib);
        EXPECT_TRUE(c.read()) << TFFLoader::LibraryBaseName(c.lib);
        EXPECT_NE(FFLoader().Handle(c.lib), nullptr) << TFFLoader::LibraryBaseName(c.lib);
    }
}

// A job that needs no filter leaves the filter library unopened; one that filters opens
// it, and when it cannot be opened the task fails with the loader's reason, said once.
TEST_F(LoaderTest, AJobOpensTheFilterLibraryOnlyWhenItFilters) {
    test::TempDir dir;
    const std::string wav = WriteWav(dir);
    const std::string missing = "libvexmo-not-there.so.8";
    const struct {
        const char* name;
        std::string output;  // the options after the input
        bool filterMissing;
        bool finished;
        bool filterOpen;  // after the task
    } cases[] = {
        {"a copy", "-c copy", false, true, false},
        {"a copy, the filter library missing", "-c copy", true, true, false},
        {"a resampling", "-ar 4000", false, true, true},
        {"a resampling, the filter library missing", "-ar 4000", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        TFFLoader::SetLoadOnDemand({avFilter, avDevice});
        if (c.filterMissing) FFLoader().SetLibraryNames(avFilter, missing);
        test::TLogSink sink;
        FFLogger().SetOnLog(sink.Handler());
        const std::string out = dir.File("out.wav");
        std::filesystem::remove(out);
        TTerminateInfo end;
        {
            TRURorerev encoder;
            ASSERT_TRUE(encoder.LoadAVLib("")) << encoder.LastErrMsg();
            encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
                if (AInfo.TaskIndex >= 0) end = AInfo;
            });
            ASSERT_EQ(encoder.AddTask("-hide_banner -i \"" + wav + "\" " + c.output + " -y \"" + out + "\""), 0)
                << encoder.LastErrMsg();
            encoder.Start(0);
        }
        const std::vector<std::string> logged = sink.Barrier();
        FFLogger().SetOnLog(nullptr);
        EXPECT_EQ(end.Finished, c.finished) << end.ExceptionMsg;
        EXPECT_EQ(std::filesystem::exists(out), c.finished);
        EXPECT_EQ(FFLoader().Handle(avFilter) != nullptr, c.filterOpen);
        if (!c.finished) {
            EXPECT_EQ(end.ExceptionMsg.rfind("Load library " + missing + " error(#2): ", 0), 0u) << end.ExceptionMsg;
            int said = 0;
            for (const std::string& line : logged) said += line.find("Load library " + missing) != std::string::npos;
            EXPECT_EQ(said, 1);
        }
    }
}

// Where each library came from, for `vexmo version` (a program of its own, so that a
// second copy of a library never enters this process).
TEST_F(LoaderTest, LoadedFilesAreNamedAndAMixedSetIsReported) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastErrMsg();
    const std::string systemUtil = FFLoader().LoadedFileName(avUtil);
    ASSERT_FALSE(systemUtil.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(systemUtil)) << systemUtil;
    EXPECT_EQ(FFLoader().LoadedFolders(EngineLibraries).size(), 1u);
    Reset();
    EXPECT_EQ(FFLoader().LoadedFileName(avUtil), "");

    test::TempDir empty, onlyUtil;
    const std::string copy = onlyUtil.File(FFLoader().LibraryNames(avUtil));
    std::filesystem::copy_file(systemUtil, copy);
    const std::string copyFolder = std::filesystem::weakly_canonical(onlyUtil.Path()).string() + "/";
    const struct {
        std::string libdir;
        int notInFolder;  // warnings about libraries not in the folder
        bool mixed;
        std::string utilFrom;
    } cases[] = {
        {"", 0, false, systemUtil},
        {empty.Path().string(), 7, false, systemUtil},
        {onlyUtil.Path().string(), 6, true, std::filesystem::weakly_canonical(copy).string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.libdir);
        const std::string out = empty.File("out.txt"), err = empty.File("err.txt");
        std::string command = "\"" VEXMO_BIN_DIR "/vexmo\" version";
        if (!c.libdir.empty()) command += " --libdir \"" + c.libdir + "\"";
        command += " >\"" + out + "\" 2>\"" + err + "\"";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string text = test::ReadFile(out), warnings = test::ReadFile(err);
        EXPECT_NE(text.find("avutil      build "), std::string::npos) << text;
        EXPECT_NE(text.find("\n            from " + c.utilFrom + "\n"), std::string::npos) << text;
        int notIn = 0;
        for (size_t at = 0; (at = warnings.find(" is not in " + c.libdir + "; loaded from ", at)) != std::string::npos; ++at)
            ++notIn;
        EXPECT_EQ(notIn, c.notInFolder) << warnings;
        const bool mixed = warnings.find("the libraries come from more than one folder (" + copyFolder) != std::string::npos;
        EXPECT_EQ(mixed, c.mixed) << warnings;
    }
}

// ---- the libraries' lifetime as a program using the components meets it ----------------
//
// Each order of loading, destroying and unloading runs in a process of its own (this
// program again, with only that case enabled), starting with nothing loaded; a fault
// that crashes the process then fails the case that shows it instead of ending the run.

namespace {

void ExpectNothingLeftOf(TLibraries ALibs) {
    for (int i = 0; i < LibraryCount; ++i) {
        const auto lib = static_cast<TLibrary>(i);
        if (ALibs.Contains(lib)) {
            EXPECT_EQ(FFLoader().Handle(lib), nullptr) << TFFLoader::LibraryBaseName(lib);
        }
    }
}

// A task that reads the file and writes it again: opening it probes the input through
// every demuxer the format library lists, the devices' ones included.
int AddCopyTask(TCustomEncoder& AEncoder, const test::TempDir& ADir, const std::string& AInput) {
    return AEncoder.AddTask("-i \"" + AInput + "\" -y \"" + ADir.File("copy.wav") + "\"");
}

// A program's run, with a file to read.
class LibraryLifetimeChild : public ::testing::Test {
protected:
    test::TempDir dir;
    const std::string wav = WriteWav(dir);
};

} // namespace

TEST_F(LibraryLifetimeChild, DISABLED_ComponentsAfterTheLoadingEncoderIsGone) {
    {
        TRURorerev first;
        ASSERT_TRUE(first.LoadAVLib("")) << first.LastErrMsg();
    }
    TRURorerev second;
    EXPECT_TRUE(second.AVLibLoaded());
    TDERevedor decoder;
    EXPECT_TRUE(decoder.AVLibLoaded());
    ASSERT_TRUE(decoder.LoadFile(wav)) << decoder.LastErrMsg();
    EXPECT_TRUE(decoder.DecodeAudio()) << decoder.LastErrMsg();
    EXPECT_EQ(AddCopyTask(second, dir, wav), 0) << second.LastErrMsg();
}

// The joiner's decoders use fewer libraries than the encoder loaded (not the device
// library, whose devices the format library lists once loaded).
TEST_F(LibraryLifetimeChild, DISABLED_JoinerAddsAfterTheEncoderIsGone) {
    TVEDazode joiner;
    {
        TRURorerev encoder;
        ASSERT_TRUE(encoder.LoadAVLib("")) << encoder.LastErrMsg();
        ASSERT_EQ(joiner.Add(wav), 0) << joiner.LastErrMsg();
    }
    EXPECT_EQ(joiner.Add(wav), 1) << joiner.LastErrMsg();
    EXPECT_TRUE(joiner.Prepare()) << joiner.LastErrMsg();
}

// An unload while the joiner's files use the libraries: the files keep working, a new
// file is refused with a clear message, and the unload is done when the joiner is gone.
TEST_F(LibraryLifetimeChild, DISABLED_JoinerAfterAnUnload) {
    TRURorerev encoder;
    ASSERT_TRUE(encoder.LoadAVLib("")) << encoder.LastErrMsg();
    {
        TVEDazode joiner;
        ASSERT_EQ(joiner.Add(wav), 0) << joiner.LastErrMsg();
        encoder.UnloadAVLib();
        EXPECT_FALSE(encoder.AVLibLoaded());
        EXPECT_EQ(joiner.Add(wav), -1);
        EXPECT_EQ(joiner.LastErrMsg(), "Library avutil not loaded.");
        EXPECT_TRUE(joiner.Prepare()) << joiner.LastErrMsg();
        EXPECT_TRUE(joiner.Files(0)->DecodeAudio()) << joiner.Files(0)->LastErrMsg();
    }
    ExpectNothingLeftOf(EngineLibraries);
    ASSERT_TRUE(encoder.LoadAVLib("")) << encoder.LastErrMsg();
    TVEDazode joiner;
    EXPECT_EQ(joiner.Add(wav), 0) << joiner.LastErrMsg();
    EXPECT_EQ(joiner.Add(wav), 1) << joiner.LastErrMsg();
}

TEST_F(LibraryLifetimeChild, DISABLED_UnloadThenLoadAgain) {
    TRURorerev encoder;
    ASSERT_TRUE(encoder.LoadAVLib("")) << encoder.LastErrMsg();
    ASSERT_EQ(AddCopyTask(encoder, dir, wav), 0) << encoder.LastErrMsg();
    encoder.ClearTasks();
    encoder.UnloadAVLib();
    ExpectNothingLeftOf(EngineLibraries);
    try {
        AddCopyTask(encoder, dir, wav);
        ADD_FAILURE() << "a task without the libraries";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "FFmpeg libraries not loaded.");
    }
    ASSERT_TRUE(encoder.LoadAVLib("")) << encoder.LastErrMsg();
    EXPECT_EQ(AddCopyTask(encoder, dir, wav), 0) << encoder.LastErrMsg();
    TDERevedor decoder;
    ASSERT_TRUE(decoder.LoadFile(wav)) << decoder.LastErrMsg();
    EXPECT_TRUE(decoder.DecodeAudio()) << decoder.LastErrMsg();
}

TEST(LibraryLifetime, OrdersOfLoadingDestroyingAndUnloading) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* order : {"ComponentsAfterTheLoadingEncoderIsGone",
                              "JoinerAddsAfterTheEncoderIsGone", "JoinerAfterAnUnload",
                              "UnloadThenLoadAgain"}) {
        SCOPED_TRACE(order);
        const test::TChildRun run = test::RunChild(
            {self, "--gtest_also_run_disabled_tests",
             std::string("--gtest_filter=LibraryLifetimeChild.DISABLED_") + order},
            240);
        EXPECT_EQ(run.ExitCode, 0) << run.Outcome() << "\n" << run.Out << run.Err;
        EXPECT_NE(run.Out.find("[  PASSED  ] 1 test"), std::string::npos);
        EXPECT_FALSE(test::HasSanitizerReport(run.Err)) << run.Err;
    }
}
