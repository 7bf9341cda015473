#pragma once
// The process-wide loader of the media libraries and the auxiliary libraries.
//
// Libraries are loaded on request with dlopen, from LibraryPath when the file is there,
// else through the system search; their entry points are resolved into the typed
// tables of runtime/LibEntries.h.  A library whose required entries cannot all be
// resolved is unloaded again, and loading a set stops and unloads the whole set at its
// first failure.  Failures never raise: they return false and leave LastErrMsg.
#include <array>
#include <cstdint>
#include <string>

#include "runtime/LibEntries.h"

namespace vexmo {

using TPathFileName = std::string;

enum TLibrary : int {
    avUtil,
    swScale,
    swResample,
    avCodec,
    avFormat,
    avFilter,
    avDevice,
    myUtil,
    SDL2,
    libSoundTouch,
};
constexpr int LibraryCount = 10;

// A set of libraries: bit n stands for the library of ordinal n.
class TLibraries {
public:
    constexpr TLibraries() = default;
    constexpr TLibraries(std::initializer_list<TLibrary> ALibs) {
        for (TLibrary l : ALibs) FBits |= Bit(l);
    }
    constexpr bool Contains(TLibrary ALib) const { return (FBits & Bit(ALib)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr uint16_t Bits() const { return FBits; }
    static constexpr TLibraries Range(TLibrary AFirst, TLibrary ALast) {
        TLibraries r;
        for (int i = AFirst; i <= ALast; ++i) r.FBits |= Bit(static_cast<TLibrary>(i));
        return r;
    }

private:
    static constexpr uint16_t Bit(TLibrary l) { return static_cast<uint16_t>(1u << l); }
    uint16_t FBits = 0;
};

// The libraries the engine and the encoder need (the listings need the same set).
constexpr TLibraries EngineLibraries = TLibraries::Range(avUtil, myUtil);
// The decoder needs the same without the device library.
constexpr TLibraries DecoderLibraries{avUtil, swScale, swResample, avCodec, avFormat, avFilter,
                                      myUtil};

class TFFLoader {
public:
    TFFLoader();
    ~TFFLoader();
    TFFLoader(const TFFLoader&) = delete;
    TFFLoader& operator=(const TFFLoader&) = delete;

    bool Load(TLibrary ALibrary);
    bool Load(TLibraries ALibraries);
    bool Loaded(TLibrary ALibrary) const;
    bool Loaded(TLibraries ALibraries) const;
    // Raises "Library %s not loaded." for the first library of the set that is not loaded.
    void CheckLibAV(TLibraries ALibraries) const;
    void Unload(TLibrary ALibrary);
    void Unload(TLibraries ALibraries);

    const TPathFileName& LibraryPath() const { return FLibraryPath; }
    void SetLibraryPath(const TPathFileName& APath) { FLibraryPath = APath; }
    const std::string& LastErrMsg() const { return FLastErrMsg; }
    bool InstallLogger() const { return FInstallLogger; }
    void SetInstallLogger(bool AValue) { FInstallLogger = AValue; }

    // The file name the library is loaded by: the override when one is set, else
    // "lib" + base name + ".so" + "." + major version (when it has one).
    TPathFileName LibraryNames(TLibrary ALibrary) const;
    // Unloads the library, then stores the override (empty = the default name).
    void SetLibraryNames(TLibrary ALibrary, const TPathFileName& AName);

    static std::string LibraryBaseName(TLibrary ALibrary);
    static int GetLibBuildVer(TLibrary ALibrary);
    static std::string GetLibBuildVerStr(TLibrary ALibrary);
    int GetLibFileVer(TLibrary ALibrary) const;
    std::string GetLibFileVerStr(TLibrary ALibrary) const;
    std::string GetLibLicense(TLibrary ALibrary) const;
    std::string GetLibConfiguration(TLibrary ALibrary) const;
    bool CheckLibConfigurations() const;

    // Hooks of the logging pipeline: installs its callback when the utility library has
    // been loaded (and InstallLogger is on), and takes it out before that library goes.
    static void (*OnAvUtilLoaded)();
    static void (*OnAvUtilUnloading)();

    // The module handle (nullptr when not loaded); for diagnostics and tests.
    void* Handle(TLibrary ALibrary) const { return FStatus[ALibrary].Handle; }

private:
    struct TLibraryStatus {
        std::string Name; // override file name, empty when none
        void* Handle = nullptr;
        bool Fixuped = false;
    };
    std::array<TLibraryStatus, LibraryCount> FStatus{};
    TPathFileName FLibraryPath;
    std::string FLastErrMsg;
    bool FInstallLogger = true;
};

// The process-wide loader.
TFFLoader& FFLoader();

// "%d.%d.%d" of a version word major*65536 + minor*256 + micro.
std::string VersionWordText(int AVersion);

} // namespace vexmo
