/*
 * Makes a registered file when its path is first asked for and notes that in FMade.
 */
#include "support/MediaSet.h"

namespace vexmo::test {

// A new spec for a file already made does not remake it.
void TMediaSet::Add(const std::string& AName, const TMediaSpec& ASpec) { FSpecs[AName] = ASpec; }

std::string TMediaSet::File(const std::string& AName) {
    const std::string path = FDir.File(AName);
    const auto spec = FSpecs.find(AName);
    if (spec != FSpecs.end() && !FMade[AName]) {
        MakeMedia(path, spec->second);
        FMade[AName] = true;
    }
    return path;
}

} // namespace vexmo::test
