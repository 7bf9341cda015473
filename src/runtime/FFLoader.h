#pragma once
// The process-wide loader of the media libraries and the auxiliary libraries.
//
// Libraries are loaded on request with dlopen, from LibraryPath when the file is there,
// else through the system search; their entry points are resolved into the typed
// tables of runtime/LibEntries.h.  A library whose required entries cannot all be
// resolved is unloaded again.  Failures never raise: they return false and leave
// LastErrMsg.
//
// Every successful Load is a hold on the library, and every Unload lets one hold go: a
// library is unloaded when its last holder lets go, so one component's unload cannot
// pull the libraries from under another component or from objects that still use them
// (TLibraryHold below).  Loading a set stops at its first failure and lets go only of
// the holds that call took.  The loader may be used from several threads.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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
    constexpr void Include(TLibrary ALib) { FBits |= Bit(ALib); }
    constexpr void Include(TLibraries ALibs) { FBits |= ALibs.FBits; }
    // The members of this set that are not in ALibs.
    constexpr TLibraries Without(TLibraries ALibs) const {
        TLibraries r;
        r.FBits = static_cast<uint16_t>(FBits & ~ALibs.FBits);
        return r;
    }
    constexpr bool operator==(const TLibraries&) const = default;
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

    // Takes one hold on the library, loading it when nobody holds it yet.
    bool Load(TLibrary ALibrary);
    // Takes one hold on every library of the set, in enumeration order; at the first
    // failure lets go of the holds this call took and returns false.
    bool Load(TLibraries ALibraries);
    bool Loaded(TLibrary ALibrary) const;
    bool Loaded(TLibraries ALibraries) const;
    // Raises "Library %s not loaded." for the first library of the set that is not loaded.
    void CheckLibAV(TLibraries ALibraries) const;
    // Lets go of one hold on the library (nothing when none is held); the last one
    // unloads it.
    void Unload(TLibrary ALibrary);
    void Unload(TLibraries ALibraries);
    // Takes one hold on each library of the set that is loaded now, loading nothing;
    // returns the libraries it holds.
    TLibraries Retain(TLibraries ALibraries);
    // The number of holds on the library (0 when it is not loaded).
    int Users(TLibrary ALibrary) const;

    TPathFileName LibraryPath() const;
    void SetLibraryPath(const TPathFileName& APath);
    std::string LastErrMsg() const;
    bool InstallLogger() const { return FInstallLogger.load(); }
    void SetInstallLogger(bool AValue) { FInstallLogger.store(AValue); }

    // The file name the library is loaded by: the override when one is set, else
    // "lib" + base name + ".so" + "." + major version (when it has one).
    TPathFileName LibraryNames(TLibrary ALibrary) const;
    // Stores the override (empty = the default name).  It takes effect the next time the
    // library is loaded: a library in use stays loaded for its holders.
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
    void* Handle(TLibrary ALibrary) const;
    // The file the library was loaded from (absolute, links resolved); empty when it is
    // not loaded.
    TPathFileName LoadedFileName(TLibrary ALibrary) const;
    // The folders the loaded libraries of the set come from, each once, in the order of
    // the libraries: more than one means a mixed set (a folder lacking some libraries
    // that the system search then supplied), whose parts may not fit together.
    std::vector<TPathFileName> LoadedFolders(TLibraries ALibraries) const;

private:
    struct TLibraryStatus {
        std::string Name; // override file name, empty when none
        void* Handle = nullptr;
        bool Fixuped = false;
        int Users = 0;    // holds; the library is loaded exactly while this is above 0
    };
    TPathFileName NameLocked(TLibrary ALibrary) const;
    bool LoadLocked(TLibrary ALibrary);
    void ReleaseLocked(TLibrary ALibrary);
    void FreeLocked(TLibrary ALibrary);

    // Guards everything below; the log hooks run under it.
    mutable std::mutex FLock;
    std::array<TLibraryStatus, LibraryCount> FStatus{};
    TPathFileName FLibraryPath;
    std::string FLastErrMsg;
    std::atomic<bool> FInstallLogger{true};
};

// A hold of its owner on a set of libraries: while held they stay loaded, whoever else
// lets them go.  A component holds what its LoadAVLib loaded; an object that owns library
// objects (an engine, a decoder with its file) holds the libraries those need until it
// has freed them.  Released on destruction.
class TLibraryHold {
public:
    TLibraryHold() = default;
    ~TLibraryHold() { Release(); }
    TLibraryHold(const TLibraryHold&) = delete;
    TLibraryHold& operator=(const TLibraryHold&) = delete;

    // Holds the whole set, loading what is missing; false when a library fails to load
    // (LastErrMsg of the loader tells why), and then nothing more is held.
    bool Load(TLibraries ALibraries);
    // Holds those libraries of the set that are loaded now, loading nothing.
    void Keep(TLibraries ALibraries);
    // Lets go of everything held.
    void Release();
    TLibraries Held() const { return FHeld; }

private:
    TLibraries FHeld;
};

// The process-wide loader.
TFFLoader& FFLoader();

// "%d.%d.%d" of a version word major*65536 + minor*256 + micro.
std::string VersionWordText(int AVersion);

} // namespace vexmo
