#include "LibrarySources.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace vexmo::cli {

void WarnAboutLibrarySources(const char* ACommand, const TFFLoader& ALoader, TLibraries ASet,
                             const std::string& ALibDir) {
    if (!ALibDir.empty()) {
        std::error_code ec;
        const std::filesystem::path dir = std::filesystem::weakly_canonical(ALibDir, ec);
        // The media libraries only: the C library's routines always come from the system.
        for (int i = avUtil; i <= avDevice; ++i) {
            const auto lib = static_cast<TLibrary>(i);
            if (!ASet.Contains(lib)) continue;
            const std::filesystem::path file = ALoader.LoadedFileName(lib);
            if (file.parent_path() != dir)
                std::fprintf(stderr, "vexmo %s: warning: %s is not in %s; loaded from %s\n", ACommand,
                             ALoader.LibraryNames(lib).c_str(), ALibDir.c_str(), file.c_str());
        }
    }
    const std::vector<TPathFileName> folders = ALoader.LoadedFolders(ASet);
    if (folders.size() > 1) {
        std::string list;
        for (const TPathFileName& f : folders) list += (list.empty() ? "" : ", ") + f;
        std::fprintf(stderr,
                     "vexmo %s: warning: the libraries come from more than one folder (%s); "
                     "they may not work together\n",
                     ACommand, list.c_str());
    }
}

} // namespace vexmo::cli
