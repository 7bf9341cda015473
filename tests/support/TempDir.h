#pragma once
// A temporary folder removed with everything in it when the object goes.
#include <filesystem>
#include <string>

namespace vexmo::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    // The folder with a trailing '/'.
    std::string Folder() const { return FPath.string() + "/"; }
    std::string File(const std::string& AName) const { return (FPath / AName).string(); }
    // Writes AContent into the file AName inside the folder; returns its path.
    std::string WriteFile(const std::string& AName, const std::string& AContent) const;

private:
    std::filesystem::path FPath;
};

std::string ReadFile(const std::string& APath);

} // namespace vexmo::test
