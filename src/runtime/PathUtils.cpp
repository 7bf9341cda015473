/*
 * Handles file names as UTF-8 text and turns them into full, prefixed or UTF-16 forms where
 * needed. The prefix functions look only at characters, while the others ask the file system, the
 * environment or the kernel. Utf8PathToWide joins both halves: it checks the encoding, expands the
 * path and prefixes it when it is long.
 */
#include "runtime/PathUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "runtime/LibEntries.h"
#include "runtime/TextUtils.h"

namespace vexmo {

namespace {
constexpr size_t MaxClassicPath = 260;
}

bool IsLongPathPrefixed(const std::string& APath) {
    return APath.size() >= 4 && APath[0] == '\\' && (APath[1] == '\\' || APath[1] == '?') &&
           APath[2] == '?' && APath[3] == '\\';
}

bool IsDevicePath(const std::string& APath) { return APath.rfind("\\\\.\\", 0) == 0; }

std::string AddLongPathPrefix(const std::string& APath) {
    // Device paths also begin with two backslashes, so they have to be ruled out before the
    // server-share test below.
    if (APath.size() < 2 || IsLongPathPrefixed(APath) || IsDevicePath(APath))
        return APath;
    // The two leading backslashes are replaced, not kept: \\srv\data becomes \\?\UNC\srv\data.
    if (APath[0] == '\\' && APath[1] == '\\')
        return "\\\\?\\UNC\\" + APath.substr(2);
    return "\\\\?\\" + APath;
}

int ExpandFullPath(std::string& APath) {
    std::error_code ec;
    const auto full = std::filesystem::absolute(std::filesystem::path(APath), ec);
    if (ec || APath.empty())
        return -1;
    APath = full.lexically_normal().string();
    return static_cast<int>(APath.size());
}

int Utf8PathToWide(const std::string& APath, std::u16string& AOut) {
    // Serves as validity check for every path and already yields the result for a prefixed one; an
    // empty path gives 0 here.
    if (Utf8ToWide(APath, AOut) <= 0)
        return 0;
    if (IsLongPathPrefixed(APath))
        return static_cast<int>(AOut.size());
    std::string full = APath;
    if (ExpandFullPath(full) < 0) {
        AOut.clear();
        return -1;
    }
    if (full.size() >= MaxClassicPath)
        full = AddLongPathPrefix(full);
    return Utf8ToWide(full, AOut);
}

FILE* FOpenUtf8(const std::string& APath, const char* AMode) {
    std::u16string wide;
    // The UTF-16 text is not used further; converting it only rejects empty or ill-formed names
    // before the original bytes go to fopen.
    if (Utf8ToWide(APath, wide) <= 0)
        return nullptr;
    return av::libc.fopen ? av::libc.fopen(APath.c_str(), AMode) : std::fopen(APath.c_str(), AMode);
}

std::optional<std::string> GetEnvUtf8(const std::string& AName) {
    const char* v = av::libc.getenv ? av::libc.getenv(AName.c_str()) : std::getenv(AName.c_str());
    if (!v)
        return std::nullopt;
    return std::string(v);
}

int64_t GetFileSizeByName(const std::string& APath) {
    struct stat st;
    if (APath.empty() || ::stat(APath.c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

std::string ExeName() {
    std::error_code ec;
    const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string ExePath() {
    const std::string name = ExeName();
    const auto pos = name.rfind('/');
    // The slash is kept, so /opt/app/run gives /opt/app/ and a file name can be appended directly.
    return pos == std::string::npos ? std::string() : name.substr(0, pos + 1);
}

} // namespace vexmo
