#pragma once
// Dynamic library routines: loading a module from a folder or through the system
// search, resolving entry points and releasing modules.
#include <stdexcept>
#include <string>

namespace vexmo {

// Raised when a required entry point is missing: "Load function %s@%s error: %s".
class ELoadFunctionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TLoadResult {
    void* Handle = nullptr;
    int ErrorCode = 0;      // errno-style number when known (2 = missing file), else 0
    std::string ErrorText;  // dlerror()'s text
};

// When AFolder is not empty and AFolder + AName exists, loads that file; otherwise
// loads AName through the system search.
TLoadResult LoadLibraryFromFolder(const std::string& AFolder, const std::string& AName);

// Looks up AEntryName in AModule.  A missing entry that is not optional raises
// ELoadFunctionError naming the entry, the library and the system's text.
void* ResolveEntryPoint(const std::string& ALibName, void* AModule, const char* AEntryName,
                        bool AOptional);

void FreeLibraryModule(void* AModule);

// The file a loaded module came from, as an absolute path with symbolic links resolved
// (the system search's choice included); empty when unknown.
std::string ModuleFileName(void* AModule);

// A short text naming the compiler and the target platform (used by the banner).
std::string BuildEnvironmentText();

} // namespace vexmo
