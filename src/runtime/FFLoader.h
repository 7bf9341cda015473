#pragma once
// The process-wide loader of the media libraries and the auxiliary libraries.
//
// Libraries are loaded on request with dlopen, from LibraryPath when the file is there,
// else through the system search; their entry points are resolved into the typed
// tables of runtime/LibEntries.h (SDL's in runtime/SDLEntries.h).  A library whose required entries cannot all be
// resolved is unloaded again.  Failures never raise: they return false and leave
// LastErrMsg.
//
// Loading is process-wide and not counted: what Load loaded stays loaded until an Unload
// of it or the end of the process, whoever loaded it; destroying a component unloads
// nothing.  Objects that own library objects (an engine, a decoder with its file) hold a
// use of the libraries those need (TLibraryHold below).  An Unload is done at once for
// new users (Loaded turns false and no new use is granted), but a library goes only when
// its last use is let go and no library still there needs it: the ones it links to, and
// the device library for the format library, which lists the devices once they are
// registered.  Loading a set stops at its first failure and unloads only what that call
// loaded.  The loader may be used from several threads.
//
// A program may have some libraries opened on first use (SetLoadOnDemand): Load then
// only notes them as loaded, and they are opened when code that calls into them asks
// for them (Need).  Until then they count as loaded for Loaded, CheckLibAV and the holds,
// and a library that cannot be opened is reported by that Need.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>


namespace vexmo {

/// A file or folder name.
using TPathFileName = std::string;

/// A library the loader can load.
enum TLibrary : int {
    avUtil,         ///< libavutil
    swScale,        ///< libswscale
    swResample,     ///< libswresample
    avCodec,        ///< libavcodec
    avFormat,       ///< libavformat
    avFilter,       ///< libavfilter
    avDevice,       ///< libavdevice
    myUtil,         ///< the C library's routines the engine calls (always the system's)
    SDL2,           ///< SDL2, for the sound preview
    libSoundTouch,  ///< SoundTouch
};
/// The number of TLibrary values.
constexpr int LibraryCount = 10;

/// A set of libraries: bit n stands for the library of ordinal n.
class TLibraries {
public:
    /// The empty set.
    constexpr TLibraries() = default;
    /// The set of the listed libraries.
    constexpr TLibraries(std::initializer_list<TLibrary> ALibs) {
        for (TLibrary l : ALibs) FBits |= Bit(l);
    }
    /// True when ALib is in the set.
    constexpr bool Contains(TLibrary ALib) const { return (FBits & Bit(ALib)) != 0; }
    /// True when no library is in the set.
    constexpr bool Empty() const { return FBits == 0; }
    /// The set as a bit word.
    constexpr uint16_t Bits() const { return FBits; }
    /// Adds ALib.
    constexpr void Include(TLibrary ALib) { FBits |= Bit(ALib); }
    /// Adds the libraries of ALibs.
    constexpr void Include(TLibraries ALibs) { FBits |= ALibs.FBits; }
    /// Takes ALib out.
    constexpr void Exclude(TLibrary ALib) { FBits = static_cast<uint16_t>(FBits & ~Bit(ALib)); }
    /// The members of this set that are not in ALibs.
    constexpr TLibraries Without(TLibraries ALibs) const {
        TLibraries r;
        r.FBits = static_cast<uint16_t>(FBits & ~ALibs.FBits);
        return r;
    }
    /// Two sets are equal when they hold the same libraries.
    constexpr bool operator==(const TLibraries&) const = default;
    /// The libraries from AFirst to ALast in enumeration order.
    static constexpr TLibraries Range(TLibrary AFirst, TLibrary ALast) {
        TLibraries r;
        for (int i = AFirst; i <= ALast; ++i) r.FBits |= Bit(static_cast<TLibrary>(i));
        return r;
    }

private:
    static constexpr uint16_t Bit(TLibrary l) { return static_cast<uint16_t>(1u << l); }
    uint16_t FBits = 0;
};

/// The libraries the engine and the encoder need (the listings need the same set).
constexpr TLibraries EngineLibraries = TLibraries::Range(avUtil, myUtil);
/// The decoder needs the same without the device library.
constexpr TLibraries DecoderLibraries{avUtil, swScale, swResample, avCodec, avFormat, avFilter,
                                      myUtil};

/// The loader of the media libraries: one for the process, FFLoader().  Every member
/// may be called from any thread.
class TFFLoader {
public:
    /// Loads nothing; use the process's loader, FFLoader().
    TFFLoader();
    /// Frees every library still there, dependants first (the process's loader: at exit).
    ~TFFLoader();
    TFFLoader(const TFFLoader&) = delete;
    TFFLoader& operator=(const TFFLoader&) = delete;

    /// Loads the library (and resolves its entry points) unless it is loaded; false with
    /// the reason in LastErrMsg.
    bool Load(TLibrary ALibrary);
    /// Loads every library of the set in enumeration order; at the first failure unloads
    /// those this call loaded and returns false.
    bool Load(TLibraries ALibraries);
    /// Loaded and not unloaded since: available to new users.
    bool Loaded(TLibrary ALibrary) const;
    /// True when every library of the set is Loaded.
    bool Loaded(TLibraries ALibraries) const;
    /// Raises "Library %s not loaded." for the first library of the set that is not loaded.
    void CheckLibAV(TLibraries ALibraries) const;
    /// Opens the library now when it was loaded to be opened on demand and is not open
    /// yet (with any such library it needs first); true when it is open, false with the
    /// reason in LastErrMsg when it is not loaded or cannot be opened (it is then no
    /// longer loaded).
    bool Need(TLibrary ALibrary);
    /// The libraries that Load notes without opening them, to be opened by Need: a choice
    /// of the whole process, empty at first (every library opened by Load).  A program
    /// sets it before it loads anything; a library already open stays open.
    ///@{
    static void SetLoadOnDemand(TLibraries ALibraries);
    static TLibraries LoadOnDemand();
    ///@}
    /// Unloads for new users at once; the library goes when its last use is let go and no
    /// library still there needs it.
    ///@{
    void Unload(TLibrary ALibrary);
    void Unload(TLibraries ALibraries);
    ///@}
    /// Takes one use of each library of the set that is loaded now, loading nothing;
    /// returns the libraries it took.
    TLibraries Retain(TLibraries ALibraries);
    /// Lets go of one use of each library of the set.
    void Release(TLibraries ALibraries);
    /// The number of uses of the library.
    int Users(TLibrary ALibrary) const;

    /// The folder libraries are loaded from when their file is there (else the system's
    /// search); empty: the system's search only.
    ///@{
    TPathFileName LibraryPath() const;
    void SetLibraryPath(const TPathFileName& APath);
    ///@}
    /// The reason of the last failure.
    std::string LastErrMsg() const;
    /// On (at first): loading the utility library installs the log pipeline's callback.
    ///@{
    bool InstallLogger() const { return FInstallLogger.load(); }
    void SetInstallLogger(bool AValue) { FInstallLogger.store(AValue); }
    ///@}

    /// The file name the library is loaded by: the override when one is set, else
    /// "lib" + base name + ".so" + "." + major version (when it has one).
    TPathFileName LibraryNames(TLibrary ALibrary) const;
    /// Stores the override (empty = the default name).  It takes effect the next time the
    /// library is loaded: a library in use stays loaded for its holders.
    void SetLibraryNames(TLibrary ALibrary, const TPathFileName& AName);

    /// The library's base name ("avutil", "swscale", ...).
    static std::string LibraryBaseName(TLibrary ALibrary);
    /// The version word (major*65536 + minor*256 + micro) of the headers Vexmo was built
    /// with; -1 for a library other than the seven media libraries.
    static int GetLibBuildVer(TLibrary ALibrary);
    /// GetLibBuildVer as text ("N/A" for another library).
    static std::string GetLibBuildVerStr(TLibrary ALibrary);
    /// The version word of the loaded library (opened when it is loaded on demand); 0
    /// when it is not loaded.
    int GetLibFileVer(TLibrary ALibrary) const;
    /// GetLibFileVer as text ("N/A" for a library other than the media libraries).
    std::string GetLibFileVerStr(TLibrary ALibrary) const;
    /// The loaded media library's licence text; empty when it is not loaded.
    std::string GetLibLicense(TLibrary ALibrary) const;
    /// The loaded media library's build configuration; empty when it is not loaded.
    std::string GetLibConfiguration(TLibrary ALibrary) const;
    /// True when the loaded media libraries were all built with one configuration.
    bool CheckLibConfigurations() const;

    /// Hooks of the logging pipeline: installs its callback when the utility library has
    /// been loaded (and InstallLogger is on), and takes it out before that library goes.
    static void (*OnAvUtilLoaded)();     ///< after the utility library has loaded
    static void (*OnAvUtilUnloading)();  ///< before the utility library goes

    /// The module handle (nullptr when the library is gone; it may still be there after an
    /// Unload, for its users); for diagnostics and tests.
    void* Handle(TLibrary ALibrary) const;
    /// The file the library was loaded from (absolute, links resolved); empty when it is
    /// not loaded.
    TPathFileName LoadedFileName(TLibrary ALibrary) const;
    /// The folders the loaded libraries of the set come from, each once, in the order of
    /// the libraries: more than one means a mixed set (a folder lacking some libraries
    /// that the system search then supplied), whose parts may not fit together.
    std::vector<TPathFileName> LoadedFolders(TLibraries ALibraries) const;

private:
    struct TLibraryStatus {
        std::string Name; // override file name, empty when none
        void* Handle = nullptr;
        bool Fixuped = false;
        bool Wanted = false;  // loaded and not unloaded since (without Fixuped: not opened yet)
        int Users = 0;        // uses by library objects
    };
    TPathFileName NameLocked(TLibrary ALibrary) const;
    bool LoadLocked(TLibrary ALibrary);
    bool OpenLocked(TLibrary ALibrary);
    bool NeedLocked(TLibrary ALibrary);
    // Loaded and not opened yet: to be opened by Need.
    bool PendingLocked(TLibrary ALibrary) const;
    // Need for the members that only read what a loaded library says of itself.
    bool Opened(TLibrary ALibrary) const;
    bool LoadedLocked(TLibrary ALibrary) const;
    // Frees every library that nobody wants or uses any more and that no library still
    // there needs.
    void CollectLocked();
    void FreeLocked(TLibrary ALibrary);

    // Guards everything below; the log hooks run under it.
    mutable std::mutex FLock;
    std::array<TLibraryStatus, LibraryCount> FStatus{};
    TPathFileName FLibraryPath;
    std::string FLastErrMsg;
    std::atomic<bool> FInstallLogger{true};
};

/// The use of a set of libraries by an object that owns library objects (an engine, a
/// decoder with its file), from its first library object until it has freed them all:
/// while held the libraries stay, whoever unloads them.  Released on destruction.
class TLibraryHold {
public:
    /// Holds nothing.
    TLibraryHold() = default;
    ~TLibraryHold() { Release(); }
    TLibraryHold(const TLibraryHold&) = delete;
    TLibraryHold& operator=(const TLibraryHold&) = delete;

    /// Holds those libraries of the set that are loaded now, loading nothing.
    void Keep(TLibraries ALibraries);
    /// Keep, then raises "Library %s not loaded." for the first library of the set that
    /// is not held.
    void Require(TLibraries ALibraries);
    /// Lets go of everything held.
    void Release();
    /// The libraries held.
    TLibraries Held() const { return FHeld; }

private:
    TLibraries FHeld;
};

/// The process-wide loader.
TFFLoader& FFLoader();

/// "%d.%d.%d" of a version word major*65536 + minor*256 + micro.
std::string VersionWordText(int AVersion);

} // namespace vexmo
