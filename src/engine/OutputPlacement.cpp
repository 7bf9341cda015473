#include "engine/OutputPlacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "runtime/FFHeaders.h"

namespace vexmo {

namespace {

// The file a path finally names: links are followed so that the new file is made
// beside the file they point to and the link itself stays.
std::string ResolvedPath(const std::string& APath) {
    std::error_code ec;
    const auto path = std::filesystem::u8path(APath);
    if (!std::filesystem::is_symlink(path, ec)) return APath;
    const auto resolved = std::filesystem::canonical(path, ec);
    return ec ? APath : resolved.string();
}

// A new empty file beside APath with APath's permissions; its name, or the error.
int MakeFileBeside(const std::string& APath, mode_t AMode, std::string& AName) {
    const std::filesystem::path path = std::filesystem::u8path(APath);
    const std::filesystem::path folder = path.parent_path();
    // The name is cut so that the new file's name stays within the file system's limit
    // for a target that reaches it.
    std::string pattern = (folder.empty() ? std::string() : folder.string() + "/") + "." +
                          path.filename().string().substr(0, 200) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return AVERROR(errno);
    ::fchmod(fd, AMode & 07777);
    ::close(fd);
    AName = name.data();
    return 0;
}

} // namespace

int TOutputPlacement::Prepare(const std::string& ATarget, bool AReplace) {
    Abandon(false);
    FTarget = ResolvedPath(ATarget);
    FWritePath = ATarget;
    struct stat st {};
    if (::stat(FTarget.c_str(), &st) != 0) {
        if (errno != ENOENT) return AVERROR(errno);
        const int fd = ::open(FTarget.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return AVERROR(errno);
        ::close(fd);
        FKind = TKind::Created;
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        FKind = TKind::InPlace;
        return 0;
    }
    if (!AReplace) return AVERROR(EEXIST);
    const int ret = MakeFileBeside(FTarget, st.st_mode, FWritePath);
    if (ret < 0) {
        FWritePath = ATarget;
        return ret;
    }
    FKind = TKind::Beside;
    return 0;
}

int TOutputPlacement::Commit() {
    const TKind kind = FKind;
    FKind = TKind::None;
    if (kind != TKind::Beside) return 0;
    if (std::rename(FWritePath.c_str(), FTarget.c_str()) == 0) return 0;
    const int ret = AVERROR(errno);
    std::remove(FWritePath.c_str());
    return ret;
}

void TOutputPlacement::Abandon(bool AHadHeader) {
    const TKind kind = FKind;
    FKind = TKind::None;
    std::error_code ec;
    const auto path = std::filesystem::u8path(FWritePath);
    if (kind == TKind::Beside) {
        std::filesystem::remove(path, ec);
    } else if (kind == TKind::Created && std::filesystem::is_regular_file(path, ec)) {
        if (!AHadHeader || std::filesystem::file_size(path, ec) == 0) std::filesystem::remove(path, ec);
    }
}

} // namespace vexmo
