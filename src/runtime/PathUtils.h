#pragma once
// File and folder names: the long-path prefix helpers (pure text functions kept for
// names that come from other systems), full paths, opening files by UTF-8 name, the
// environment, file sizes and the program's own path.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace vexmo {

// Starts with the extended-length prefix "\\?\" or the object-manager form "\??\".
bool IsLongPathPrefixed(const std::string& APath);
// Starts with the device namespace "\\.\".
bool IsDevicePath(const std::string& APath);
// Adds "\\?\" ("\\?\UNC\" for \\server\share paths) unless the path is shorter than two
// characters, already prefixed or a device path.
std::string AddLongPathPrefix(const std::string& APath);

// Replaces APath by its absolute, normalised form; -1 on failure (APath unchanged).
int ExpandFullPath(std::string& APath);
// UTF-8 name to UTF-16: a prefixed name unchanged, otherwise its full path, prefixed when
// it has 260 characters or more.  Returns the length, or 0/-1 on failure (AOut empty).
int Utf8PathToWide(const std::string& APath, std::u16string& AOut);

// Opens a file by its UTF-8 name; nullptr when the name is not valid UTF-8 or the file
// cannot be opened (errno tells why).
FILE* FOpenUtf8(const std::string& APath, const char* AMode);

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> GetEnvUtf8(const std::string& AName);

// The size of the file, or -1 when it does not exist or cannot be examined.
int64_t GetFileSizeByName(const std::string& APath);

// The full path of the running program, and its folder with a trailing '/'.
std::string ExeName();
std::string ExePath();

} // namespace vexmo
