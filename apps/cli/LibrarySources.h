#pragma once
#include <string>

#include "runtime/FFLoader.h"

namespace vexmo::cli {

// Warnings on stderr ("vexmo COMMAND: warning: ..."), once the media libraries of ASet
// are loaded: a folder given with --libdir (ALibDir, empty: none) that lacks some of
// them silently gets them from the system search, and libraries of different builds
// then share one process, so each that came from elsewhere is named, and a set loaded
// from more than one folder is warned about.
void WarnAboutLibrarySources(const char* ACommand, const TFFLoader& ALoader, TLibraries ASet,
                             const std::string& ALibDir);

} // namespace vexmo::cli
