#include "runtime/FFLoader.h"

#include <algorithm>

#include <cstdio>
#include <stdexcept>

#include "runtime/Assert.h"
#include "runtime/DynamicLibrary.h"
#include "runtime/LibEntries.h"
#include "runtime/SDLEntries.h"

namespace vexmo {

namespace av {
// These tables are filled by the Fixup routines below and put back to their default state by
// UnfixOf; code elsewhere calls the libraries through them.
TAvUtilEntries util;
TSwScaleEntries sws;
TSwResampleEntries swr;
TAvCodecEntries codec;
TAvFormatEntries format;
TAvFilterEntries filter;
TAvDeviceEntries device;
TMyUtilEntries libc;
TSDL2Entries sdl;
TSoundTouchEntries soundtouch;
} // namespace av

namespace {

// Fn is deduced from the table field, so the cast takes the field's own type. A missing required
// entry throws out of here; a missing optional one stores null.
template <typename Fn>
void Resolve(const std::string& ALib, void* AModule, const char* AName, Fn& ATarget,
             bool AOptional = false) {
    ATarget = reinterpret_cast<Fn>(ResolveEntryPoint(ALib, AModule, AName, AOptional));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// One name serves as both the text looked up and the field filled. The expansion uses ALib,
// AModule and ATable, so the Fixup routines must keep these parameter names.
#define VX_ENTRY(name) Resolve(ALib, AModule, #name, ATable.name);

void FixupUtil(const std::string& ALib, void* AModule, av::TAvUtilEntries& ATable) {
#include "runtime/entries/avutil.inc"
}
void FixupSwScale(const std::string& ALib, void* AModule, av::TSwScaleEntries& ATable) {
#include "runtime/entries/swscale.inc"
}
void FixupSwResample(const std::string& ALib, void* AModule, av::TSwResampleEntries& ATable) {
#include "runtime/entries/swresample.inc"
}
void FixupCodec(const std::string& ALib, void* AModule, av::TAvCodecEntries& ATable) {
#include "runtime/entries/avcodec.inc"
}
void FixupFormat(const std::string& ALib, void* AModule, av::TAvFormatEntries& ATable) {
#include "runtime/entries/avformat.inc"
    // Optional entries: a library without them still loads and the fields stay null, so test them
    // before a call.
    Resolve(ALib, AModule, "av_set_memory_protocol_callback",
            ATable.av_set_memory_protocol_callback, true);
    Resolve(ALib, AModule, "av_reset_memory_protocol_callback",
            ATable.av_reset_memory_protocol_callback, true);
    // Comes last because it is called through the table just filled; it runs once for each fresh
    // load.
    ATable.avformat_network_init();
}
void FixupFilter(const std::string& ALib, void* AModule, av::TAvFilterEntries& ATable) {
#include "runtime/entries/avfilter.inc"
}
void FixupDevice(const std::string& ALib, void* AModule, av::TAvDeviceEntries& ATable) {
#include "runtime/entries/avdevice.inc"
    ATable.avdevice_register_all();
}
void FixupMyUtil(const std::string& ALib, void* AModule, av::TMyUtilEntries& ATable) {
#include "runtime/entries/myutil.inc"
}
void FixupSDL2(const std::string& ALib, void* AModule, av::TSDL2Entries& ATable) {
#include "runtime/entries/sdl2.inc"
}

#undef VX_ENTRY
#pragma GCC diagnostic pop

struct TLibraryItem {
    TLibrary Lib;
    const char* Name;     // base name
    const char* FileStem; // file name without "lib" and ".so"
    bool SysLib;          // always from the system search, never from LibraryPath
    int Version;          // major version in the file name; -1 = none
    int BuildVersion;     // version of the headers built against; -1 = none
    void (*Fixup)(const std::string&, void*);
    void (*Unfix)();
    TLibraries Needs;     // what must stay while this library is there
};

// The table is a template argument, which turns a typed Fixup routine into the common signature
// that TLibraryItem stores.
template <typename T, T& Table, void (*Fix)(const std::string&, void*, T&)>
void FixupOf(const std::string& ALib, void* AModule) {
    Fix(ALib, AModule, Table);
}
template <typename T, T& Table>
void UnfixOf() {
    // Drops the resolved addresses, which would point into an unmapped module once the library is
    // closed.
    Table = T{};
}

// Lets a library without an entry list pass through the same load and free steps as the others.
void FixupNothing(const std::string&, void*) {}
void UnfixNothing() {}

const TLibraryItem LibraryItems[LibraryCount] = {
    {avUtil, "avutil", "avutil", false, LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_INT,
     FixupOf<av::TAvUtilEntries, av::util, FixupUtil>, UnfixOf<av::TAvUtilEntries, av::util>, {}},
    {swScale, "swscale", "swscale", false, LIBSWSCALE_VERSION_MAJOR, LIBSWSCALE_VERSION_INT,
     FixupOf<av::TSwScaleEntries, av::sws, FixupSwScale>, UnfixOf<av::TSwScaleEntries, av::sws>,
     {avUtil}},
    {swResample, "swresample", "swresample", false, LIBSWRESAMPLE_VERSION_MAJOR,
     LIBSWRESAMPLE_VERSION_INT, FixupOf<av::TSwResampleEntries, av::swr, FixupSwResample>,
     UnfixOf<av::TSwResampleEntries, av::swr>, {avUtil}},
    {avCodec, "avcodec", "avcodec", false, LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_INT,
     FixupOf<av::TAvCodecEntries, av::codec, FixupCodec>, UnfixOf<av::TAvCodecEntries, av::codec>,
     {avUtil, swResample}},
    {avFormat, "avformat", "avformat", false, LIBAVFORMAT_VERSION_MAJOR, LIBAVFORMAT_VERSION_INT,
     FixupOf<av::TAvFormatEntries, av::format, FixupFormat>,
     // The device library registers its devices into the format library's lists.
     UnfixOf<av::TAvFormatEntries, av::format>, {avUtil, avCodec, avDevice}},
    {avFilter, "avfilter", "avfilter", false, LIBAVFILTER_VERSION_MAJOR, LIBAVFILTER_VERSION_INT,
     FixupOf<av::TAvFilterEntries, av::filter, FixupFilter>,
     UnfixOf<av::TAvFilterEntries, av::filter>, {avUtil, swScale, swResample, avCodec, avFormat}},
    {avDevice, "avdevice", "avdevice", false, LIBAVDEVICE_VERSION_MAJOR, LIBAVDEVICE_VERSION_INT,
     FixupOf<av::TAvDeviceEntries, av::device, FixupDevice>,
     UnfixOf<av::TAvDeviceEntries, av::device>, {avUtil, avCodec, avFormat, avFilter}},
    {myUtil, "c", "c", true, 6, -1, FixupOf<av::TMyUtilEntries, av::libc, FixupMyUtil>,
     UnfixOf<av::TMyUtilEntries, av::libc>, {}},
    {SDL2, "SDL2", "SDL2-2.0", false, 0, -1, FixupOf<av::TSDL2Entries, av::sdl, FixupSDL2>,
     UnfixOf<av::TSDL2Entries, av::sdl>, {}},
    {libSoundTouch, "SoundTouch", "SoundTouch", false, 1, -1, FixupNothing, UnfixNothing, {}},
};

std::string WithTrailingDelimiter(const std::string& AFolder) {
    // An empty folder stays empty, since adding the delimiter would turn it into the root folder.
    if (AFolder.empty() || AFolder.back() == '/')
        return AFolder;
    return AFolder + '/';
}

// The folder part of a file name, with its trailing delimiter; empty when there is none.
std::string FolderOf(const std::string& AFileName) {
    const auto pos = AFileName.rfind('/');
    return pos == std::string::npos ? std::string() : AFileName.substr(0, pos + 1);
}

// The counterpart of FolderOf: "/opt/av/libx.so" splits into "/opt/av/" and "libx.so", and the two
// parts joined give the name back.
std::string FileOf(const std::string& AFileName) {
    const auto pos = AFileName.rfind('/');
    return pos == std::string::npos ? AFileName : AFileName.substr(pos + 1);
}

// Relies on the order of TLibrary: the media libraries come first and avDevice is the last of
// them.
bool IsMediaLibrary(TLibrary ALibrary) { return ALibrary <= avDevice; }

[[noreturn]] void RaiseNotLoaded(TLibrary ALibrary) {
    throw std::runtime_error("Library " + TFFLoader::LibraryBaseName(ALibrary) + " not loaded.");
}

// The first library of a set that is not empty, in enumeration order.
TLibrary FirstOf(TLibraries ALibraries) {
    int i = 0;
    while (!ALibraries.Contains(static_cast<TLibrary>(i))) ++i;
    return static_cast<TLibrary>(i);
}

} // namespace

// The version is packed as major, minor and micro, with 8 bits for each of the lower two: 0x3B2764
// gives "59.39.100", and 0 gives "0.0.0".
std::string VersionWordText(int AVersion) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d.%d.%d", AVersion >> 16, (AVersion >> 8) & 0xFF,
                  AVersion & 0xFF);
    return buf;
}

// Both hooks run while FLock is held, so they must not call a loader method that takes the lock.
// Null means no hook.
void (*TFFLoader::OnAvUtilLoaded)() = nullptr;
void (*TFFLoader::OnAvUtilUnloading)() = nullptr;

TFFLoader::TFFLoader() = default;

TFFLoader::~TFFLoader() {
    // The process ends: whatever is still held goes, dependants first.
    std::lock_guard<std::mutex> guard(FLock);
    // FreeLocked ignores the user counts, where ReleaseLocked would only take one hold away.
    for (int i = LibraryCount - 1; i >= 0; --i)
        FreeLocked(static_cast<TLibrary>(i));
}

// A name set by the user wins and is returned as it stands, folder included; otherwise the name is
// built from the library's row. The caller holds FLock.
TPathFileName TFFLoader::NameLocked(TLibrary ALibrary) const {
    if (!FStatus[ALibrary].Name.empty())
        return FStatus[ALibrary].Name;
    const TLibraryItem& item = LibraryItems[ALibrary];
    std::string name = std::string("lib") + item.FileStem + ".so";
    if (item.Version >= 0)
        name += "." + std::to_string(item.Version);
    return name;
}

TPathFileName TFFLoader::LibraryNames(TLibrary ALibrary) const {
    std::lock_guard<std::mutex> guard(FLock);
    return NameLocked(ALibrary);
}

// Takes effect at the next fresh load, as a library already in use keeps its module. An empty name
// brings back the default one.
void TFFLoader::SetLibraryNames(TLibrary ALibrary, const TPathFileName& AName) {
    std::lock_guard<std::mutex> guard(FLock);
    FStatus[ALibrary].Name = AName;
}

TPathFileName TFFLoader::LibraryPath() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FLibraryPath;
}

void TFFLoader::SetLibraryPath(const TPathFileName& APath) {
    std::lock_guard<std::mutex> guard(FLock);
    FLibraryPath = APath;
}

std::string TFFLoader::LastErrMsg() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FLastErrMsg;
}

TPathFileName TFFLoader::LoadedFileName(TLibrary ALibrary) const {
    std::lock_guard<std::mutex> guard(FLock);
    return ModuleFileName(FStatus[ALibrary].Handle);
}

// Lists each folder once, in order of library number, and skips libraries that are not loaded.
// FLock is taken anew for each library inside LoadedFileName, so it must not be held here.
std::vector<TPathFileName> TFFLoader::LoadedFolders(TLibraries ALibraries) const {
    std::vector<TPathFileName> folders;
    for (int i = 0; i < LibraryCount; ++i) {
        const auto lib = static_cast<TLibrary>(i);
        if (!ALibraries.Contains(lib)) continue;
        const TPathFileName file = LoadedFileName(lib);
        if (file.empty()) continue;
        const TPathFileName folder = FolderOf(file);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    return folders;
}

// The handle still belongs to the loader and is good only while someone holds the library.
void* TFFLoader::Handle(TLibrary ALibrary) const {
    std::lock_guard<std::mutex> guard(FLock);
    return FStatus[ALibrary].Handle;
}

int TFFLoader::Users(TLibrary ALibrary) const {
    std::lock_guard<std::mutex> guard(FLock);
    return FStatus[ALibrary].Users;
}

std::string TFFLoader::LibraryBaseName(TLibrary ALibrary) { return LibraryItems[ALibrary].Name; }

namespace {

// The libraries opened on first use, a choice of the whole process (bits of TLibraries).
std::atomic<uint16_t> OnDemandBits{0};

TLibraries LibrariesOfBits(uint16_t ABits) {
    TLibraries set;
    for (int i = 0; i < LibraryCount; ++i)
        if (ABits & (1u << i)) set.Include(static_cast<TLibrary>(i));
    return set;
}

} // namespace

void TFFLoader::SetLoadOnDemand(TLibraries ALibraries) { OnDemandBits.store(ALibraries.Bits()); }

TLibraries TFFLoader::LoadOnDemand() { return LibrariesOfBits(OnDemandBits.load()); }

bool TFFLoader::LoadLocked(TLibrary ALibrary) {
    TLibraryStatus& status = FStatus[ALibrary];
    // Loaded already, or unloaded but still there for its users; or noted, to be opened
    // when it is needed.
    if (status.Fixuped || (!status.Handle && LoadOnDemand().Contains(ALibrary))) {
        status.Wanted = true;
        return true;
    }
    return OpenLocked(ALibrary);
}

bool TFFLoader::PendingLocked(TLibrary ALibrary) const {
    const TLibraryStatus& status = FStatus[ALibrary];
    return !status.Fixuped && (status.Wanted || status.Users > 0);
}

bool TFFLoader::NeedLocked(TLibrary ALibrary) {
    if (FStatus[ALibrary].Fixuped) return true;
    if (!PendingLocked(ALibrary)) {
        FLastErrMsg = "Library " + LibraryBaseName(ALibrary) + " not loaded.";
        return false;
    }
    // What it links to first (the libraries of lower order), as Load opens them.
    for (int i = 0; i < ALibrary; ++i) {
        const auto lib = static_cast<TLibrary>(i);
        if (LibraryItems[ALibrary].Needs.Contains(lib) && PendingLocked(lib) && !NeedLocked(lib)) return false;
    }
    if (OpenLocked(ALibrary)) return true;
    // Not there: reported once, by this failure; it is no longer loaded for anybody.
    FStatus[ALibrary].Wanted = false;
    FStatus[ALibrary].Users = 0;
    return false;
}

bool TFFLoader::Need(TLibrary ALibrary) {
    std::lock_guard<std::mutex> guard(FLock);
    return NeedLocked(ALibrary);
}

bool TFFLoader::Opened(TLibrary ALibrary) const {
    // Reading what a library says of itself opens it when it was left to be opened on
    // demand; the caller sees a loaded library either way.
    return const_cast<TFFLoader*>(this)->Need(ALibrary);
}

bool TFFLoader::OpenLocked(TLibrary ALibrary) {
    TLibraryStatus& status = FStatus[ALibrary];
    const TLibraryItem& item = LibraryItems[ALibrary];
    const std::string fileName = NameLocked(ALibrary);
    if (!status.Handle) {
        std::string folder = FolderOf(fileName);
        if (folder.empty() && !FLibraryPath.empty() && !item.SysLib)
            folder = WithTrailingDelimiter(FLibraryPath);
        TLoadResult r = LoadLibraryFromFolder(folder, FileOf(fileName));
        if (!r.Handle) {
            FLastErrMsg = "Load library " + folder + FileOf(fileName) + " error(#" +
                          std::to_string(r.ErrorCode) + "): " + r.ErrorText;
            return false;
        }
        status.Handle = r.Handle;
    }
    VX_ASSERT(item.Fixup != nullptr);
    try {
        item.Fixup(fileName, status.Handle);
        status.Fixuped = true;
    } catch (const std::exception& e) {
        if (item.Unfix)
            item.Unfix();
        FLastErrMsg = e.what();
    }
    if (!status.Fixuped) {
        FreeLocked(ALibrary);
        return false;
    }
    status.Wanted = true;
    // Only a fresh load installs the logging callback: a library still there keeps the
    // callback its users arranged (a report, a help capture).
    if (ALibrary == avUtil && FInstallLogger.load() && OnAvUtilLoaded)
        OnAvUtilLoaded();
    return true;
}

bool TFFLoader::LoadedLocked(TLibrary ALibrary) const {
    // Without Fixuped, a wanted library is one left to be opened on demand.
    return FStatus[ALibrary].Wanted;
}

void TFFLoader::CollectLocked() {
    TLibraries going;
    for (int i = 0; i < LibraryCount; ++i) {
        const TLibraryStatus& status = FStatus[i];
        if (status.Handle && !status.Wanted && status.Users == 0)
            going.Include(static_cast<TLibrary>(i));
    }
    // A library that a staying one needs stays too, and may keep others in turn.
    for (bool kept = true; kept;) {
        kept = false;
        for (int i = 0; i < LibraryCount; ++i) {
            const auto lib = static_cast<TLibrary>(i);
            if (!going.Contains(lib))
                continue;
            for (int j = 0; j < LibraryCount; ++j) {
                const auto other = static_cast<TLibrary>(j);
                if (FStatus[j].Handle && !going.Contains(other) &&
                    LibraryItems[j].Needs.Contains(lib)) {
                    going.Exclude(lib);
                    kept = true;
                    break;
                }
            }
        }
    }
    // Dependants first.  The device library goes before the format library that lists its
    // devices; nothing reads those lists in between, as nobody uses either.
    for (int i = LibraryCount - 1; i >= 0; --i)
        if (going.Contains(static_cast<TLibrary>(i)))
            FreeLocked(static_cast<TLibrary>(i));
}

void TFFLoader::FreeLocked(TLibrary ALibrary) {
    TLibraryStatus& status = FStatus[ALibrary];
    status.Users = 0;
    status.Wanted = false;
    if (status.Fixuped) {
        if (ALibrary == avUtil && OnAvUtilUnloading)
            OnAvUtilUnloading();
        LibraryItems[ALibrary].Unfix();
        status.Fixuped = false;
    }
    if (status.Handle) {
        FreeLibraryModule(status.Handle);
        status.Handle = nullptr;
    }
}

bool TFFLoader::Load(TLibrary ALibrary) {
    std::lock_guard<std::mutex> guard(FLock);
    return LoadLocked(ALibrary);
}

bool TFFLoader::Load(TLibraries ALibraries) {
    VX_ASSERT(!ALibraries.Empty());
    std::lock_guard<std::mutex> guard(FLock);
    TLibraries loadedNow;
    for (int i = 0; i < LibraryCount; ++i) {
        const auto lib = static_cast<TLibrary>(i);
        if (!ALibraries.Contains(lib))
            continue;
        const bool before = LoadedLocked(lib);
        if (!LoadLocked(lib)) {
            // What was loaded before this call stays loaded for whoever loaded it.
            for (int j = 0; j < i; ++j)
                if (loadedNow.Contains(static_cast<TLibrary>(j)))
                    FStatus[j].Wanted = false;
            CollectLocked();
            return false;
        }
        if (!before)
            loadedNow.Include(lib);
    }
    return true;
}

bool TFFLoader::Loaded(TLibrary ALibrary) const {
    std::lock_guard<std::mutex> guard(FLock);
    return LoadedLocked(ALibrary);
}

bool TFFLoader::Loaded(TLibraries ALibraries) const {
    VX_ASSERT(!ALibraries.Empty());
    std::lock_guard<std::mutex> guard(FLock);
    for (int i = 0; i < LibraryCount; ++i) {
        const auto lib = static_cast<TLibrary>(i);
        if (ALibraries.Contains(lib) && !LoadedLocked(lib))
            return false;
    }
    return true;
}

void TFFLoader::CheckLibAV(TLibraries ALibraries) const {
    for (int i = 0; i < LibraryCount; ++i) {
        const auto lib = static_cast<TLibrary>(i);
        if (ALibraries.Contains(lib) && !Loaded(lib))
            RaiseNotLoaded(lib);
    }
}

void TFFLoader::Unload(TLibrary ALibrary) { Unload(TLibraries{ALibrary}); }

void TFFLoader::Unload(TLibraries ALibraries) {
    VX_ASSERT(!ALibraries.Empty());
    std::lock_guard<std::mutex> guard(FLock);
    for (int i = 0; i < LibraryCount; ++i)
        if (ALibraries.Contains(static_cast<TLibrary>(i)))
            FStatus[i].Wanted = false;
    CollectLocked();
}

TLibraries TFFLoader::Retain(TLibraries ALibraries) {
    std::lock_guard<std::mutex> guard(FLock);
    TLibraries held;
    for (int i = 0; i < LibraryCount; ++i) {
        const auto lib = static_cast<TLibrary>(i);
        if (ALibraries.Contains(lib) && LoadedLocked(lib)) {
            ++FStatus[lib].Users;
            held.Include(lib);
        }
    }
    return held;
}

void TFFLoader::Release(TLibraries ALibraries) {
    std::lock_guard<std::mutex> guard(FLock);
    for (int i = 0; i < LibraryCount; ++i)
        if (ALibraries.Contains(static_cast<TLibrary>(i)) && FStatus[i].Users > 0)
            --FStatus[i].Users;
    CollectLocked();
}

// ---- holds ---------------------------------------------------------------------------

void TLibraryHold::Keep(TLibraries ALibraries) {
    const TLibraries missing = ALibraries.Without(FHeld);
    // Libraries that nobody has loaded are left out of FHeld, so Keep can end up holding fewer
    // than asked.
    if (!missing.Empty())
        FHeld.Include(FFLoader().Retain(missing));
}

void TLibraryHold::Require(TLibraries ALibraries) {
    Keep(ALibraries);
    const TLibraries missing = ALibraries.Without(FHeld);
    if (!missing.Empty())
        RaiseNotLoaded(FirstOf(missing));
}

void TLibraryHold::Release() {
    if (FHeld.Empty())
        return;
    const TLibraries held = FHeld;
    FHeld = TLibraries();
    FFLoader().Release(held);
}

// The version of the headers this program was built with, known without loading anything; -1
// outside the media libraries.
int TFFLoader::GetLibBuildVer(TLibrary ALibrary) {
    return IsMediaLibrary(ALibrary) ? LibraryItems[ALibrary].BuildVersion : -1;
}

std::string TFFLoader::GetLibBuildVerStr(TLibrary ALibrary) {
    return IsMediaLibrary(ALibrary) ? VersionWordText(GetLibBuildVer(ALibrary)) : "N/A";
}

int TFFLoader::GetLibFileVer(TLibrary ALibrary) const {
    if (!Loaded(ALibrary) || !Opened(ALibrary))
        return 0;
    switch (ALibrary) {
    case avUtil: return static_cast<int>(av::util.avutil_version());
    case swScale: return static_cast<int>(av::sws.swscale_version());
    case swResample: return static_cast<int>(av::swr.swresample_version());
    case avCodec: return static_cast<int>(av::codec.avcodec_version());
    case avFormat: return static_cast<int>(av::format.avformat_version());
    case avFilter: return static_cast<int>(av::filter.avfilter_version());
    case avDevice: return static_cast<int>(av::device.avdevice_version());
    default: return 0;
    }
}

std::string TFFLoader::GetLibFileVerStr(TLibrary ALibrary) const {
    return IsMediaLibrary(ALibrary) ? VersionWordText(GetLibFileVer(ALibrary)) : "N/A";
}

namespace {

struct TLibraryTexts {
    const char* (*License)();
    const char* (*Configuration)();
};

// Reads the pointers out of the tables at the time of the call, so callers test Loaded first.
TLibraryTexts TextsOf(TLibrary ALibrary) {
    switch (ALibrary) {
    case avUtil: return {av::util.avutil_license, av::util.avutil_configuration};
    case swScale: return {av::sws.swscale_license, av::sws.swscale_configuration};
    case swResample: return {av::swr.swresample_license, av::swr.swresample_configuration};
    case avCodec: return {av::codec.avcodec_license, av::codec.avcodec_configuration};
    case avFormat: return {av::format.avformat_license, av::format.avformat_configuration};
    case avFilter: return {av::filter.avfilter_license, av::filter.avfilter_configuration};
    case avDevice: return {av::device.avdevice_license, av::device.avdevice_configuration};
    default: return {nullptr, nullptr};
    }
}

std::string TextOf(const char* (*AEntry)()) {
    // A missing entry and a null text both come out as an empty string.
    if (!AEntry)
        return {};
    const char* s = AEntry();
    return s ? s : "";
}

} // namespace

std::string TFFLoader::GetLibLicense(TLibrary ALibrary) const {
    return Loaded(ALibrary) && Opened(ALibrary) ? TextOf(TextsOf(ALibrary).License) : std::string();
}

std::string TFFLoader::GetLibConfiguration(TLibrary ALibrary) const {
    return Loaded(ALibrary) && Opened(ALibrary) ? TextOf(TextsOf(ALibrary).Configuration) : std::string();
}

// Tells whether the loaded media libraries report the same build configuration. The first text
// that is not empty becomes the reference for the rest; libraries not loaded give an empty text
// and are passed over, so with none loaded the answer is true.
bool TFFLoader::CheckLibConfigurations() const {
    static const TLibrary order[] = {avUtil, avCodec, avFormat, avDevice,
                                     avFilter, swScale, swResample};
    std::string reference;
    for (TLibrary lib : order) {
        reference = GetLibConfiguration(lib);
        if (!reference.empty())
            break;
    }
    if (reference.empty())
        return true;
    for (TLibrary lib : order) {
        const std::string c = GetLibConfiguration(lib);
        if (!c.empty() && c != reference)
            return false;
    }
    return true;
}

TFFLoader& FFLoader() {
    // Built on first use, once even when several threads arrive together, and destroyed at process
    // exit, which frees the libraries still held.
    static TFFLoader instance;
    return instance;
}

} // namespace vexmo
