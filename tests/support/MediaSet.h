#pragma once
// A set of named test media in one temporary folder, each file made on its first use.
// Test suites describe all their media up front and pay only for the files a test
// touches (every test case runs in its own process under ctest).
#include <map>
#include <string>

#include "support/MediaGenerator.h"
#include "support/TempDir.h"

namespace vexmo::test {

class TMediaSet {
public:
    // Registers AName (a file name whose extension chooses the container).
    void Add(const std::string& AName, const TMediaSpec& ASpec = {});
    // The path of AName, made now when it does not exist yet.  Names never added are
    // plain paths in the folder (for files a test writes itself).
    std::string File(const std::string& AName);
    const TempDir& Dir() const { return FDir; }

private:
    TempDir FDir;
    std::map<std::string, TMediaSpec> FSpecs;
    std::map<std::string, bool> FMade;
};

} // namespace vexmo::test
