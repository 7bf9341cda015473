#include "runtime/DynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vexmo {

namespace {

// Sanitizer builds keep unloaded modules mapped, so that leak reports at exit can still
// name the library that allocated (an unmapped module shows as "<unknown module>").
#ifdef VEXMO_KEEP_MODULES_RESIDENT
constexpr int ResidentFlag = RTLD_NODELETE;
#else
constexpr int ResidentFlag = 0;
#endif

std::string LastDlError() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}

// dlopen reports no error number; a missing file is recognised by the C library's own
// text for ENOENT inside the message.
int ErrorCodeOf(const std::string& AText) {
    if (AText.find(std::strerror(ENOENT)) != std::string::npos)
        return ENOENT;
    return 0;
}

} // namespace

TLoadResult LoadLibraryFromFolder(const std::string& AFolder, const std::string& AName) {
    TLoadResult r;
    std::error_code ec;
    const bool inFolder =
        !AFolder.empty() && std::filesystem::exists(std::filesystem::path(AFolder + AName), ec);
    const std::string target = inFolder ? AFolder + AName : AName;
    dlerror();
    r.Handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL | ResidentFlag);
    if (!r.Handle) {
        r.ErrorText = LastDlError();
        r.ErrorCode = ErrorCodeOf(r.ErrorText);
    }
    return r;
}

void* ResolveEntryPoint(const std::string& ALibName, void* AModule, const char* AEntryName,
                        bool AOptional) {
    dlerror();
    void* p = dlsym(AModule, AEntryName);
    if (!p && !AOptional) {
        throw ELoadFunctionError("Load function " + std::string(AEntryName) + "@" + ALibName +
                                 " error: " + LastDlError());
    }
    return p;
}

std::string ModuleFileName(void* AModule) {
    link_map* map = nullptr;
    if (!AModule || dlinfo(AModule, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) return {};
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::weakly_canonical(map->l_name, ec);
    return ec ? std::string(map->l_name) : path.string();
}

void FreeLibraryModule(void* AModule) {
    if (AModule)
        dlclose(AModule);
}

std::string BuildEnvironmentText() {
    std::string compiler;
#if defined(__clang__)
    compiler = "clang " __clang_version__;
#elif defined(__GNUC__)
    compiler = "gcc " __VERSION__;
#else
    compiler = "unknown compiler";
#endif
#if defined(__x86_64__)
    const char* arch = "x86_64";
#elif defined(__aarch64__)
    const char* arch = "aarch64";
#else
    const char* arch = "unknown";
#endif
    return "built with " + compiler + " (C++" + std::to_string(__cplusplus / 100 % 100) +
           ") for Linux " + arch;
}

} // namespace vexmo
