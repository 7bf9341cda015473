// The library loader against the real media libraries and a fixture library that lacks
// its entry points.
#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/Assert.h"
#include "runtime/FFLoader.h"
#include "support/TempDir.h"

using namespace vexmo;

namespace {

const std::string FixtureFolder = std::string(VEXMO_TEST_BIN_DIR) + "/fixtures/lacking_entry/";

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        FFLoader().Unload(TLibraries::Range(avUtil, libSoundTouch));
        FFLoader().SetLibraryPath("");
        for (int i = 0; i < LibraryCount; ++i)
            FFLoader().SetLibraryNames(static_cast<TLibrary>(i), "");
    }
};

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

TEST_F(LoaderTest, OverridingANameUnloadsThatLibrary) {
    ASSERT_TRUE(FFLoader().Load(avUtil));
    FFLoader().SetLibraryNames(avUtil, "libavutil.so.57");
    EXPECT_FALSE(FFLoader().Loaded(avUtil));
    EXPECT_EQ(FFLoader().LibraryNames(avUtil), "libavutil.so.57");
    EXPECT_TRUE(FFLoader().Load(avUtil));
}
