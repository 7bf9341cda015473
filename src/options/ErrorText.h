#pragma once
// Texts of error codes: the media library's text when it knows the code, else a built-in
// table of socket, library and C run-time codes, else "Error number %d occurred".
#include <string>

namespace vexmo {

std::string ErrorText(int ACode);
// APrefix + ": " + ErrorText(ACode), or just the text when APrefix is empty.
std::string ErrorTextWithPrefix(const std::string& APrefix, int ACode);
// AText without a leading "AName: ", for a report that names the file itself.
std::string WithoutNamePrefix(const std::string& AText, const std::string& AName);

} // namespace vexmo
