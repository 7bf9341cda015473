#include "components/JoinNames.h"

#include <filesystem>

#include "engine/LocalInput.h"

namespace vexmo {

namespace {

// Bytes a proposed name may take, well below the file systems' 255, so that a new file
// made beside it (while an existing one is replaced) fits too.
constexpr size_t NameLimit = 200;

// AText cut to at most ABytes bytes, not inside a UTF-8 character.
std::string CutText(const std::string& AText, size_t ABytes) {
    if (AText.size() <= ABytes) return AText;
    size_t end = ABytes;
    while (end > 0 && (static_cast<unsigned char>(AText[end]) & 0xC0) == 0x80) --end;
    return AText.substr(0, end);
}

std::string Stem(const std::string& AFile) { return std::filesystem::path(AFile).stem().string(); }

} // namespace

std::string ProposedOutputName(const std::vector<std::string>& AFiles, const std::string& AExtension) {
    std::string name;
    for (const std::string& file : AFiles) {
        if (!name.empty()) name += "+";
        name += Stem(file);
    }
    const std::string extension = "." + AExtension;
    if (name.size() + extension.size() <= NameLimit) return name + extension;
    // Too long for one name: the first and the last file and how many there are.
    const std::string count = " (" + std::to_string(AFiles.size()) + " files)";
    const std::string between = AFiles.size() > 2 ? "+...+" : "+";
    const size_t room = NameLimit - std::min(NameLimit, count.size() + between.size() + extension.size());
    if (AFiles.size() < 2) return CutText(name, room) + extension;
    return CutText(Stem(AFiles.front()), room / 2) + between + CutText(Stem(AFiles.back()), room / 2) + count +
           extension;
}

bool ReadOnlyOnce(const std::string& APath) {
    if (APath == "-" || APath.rfind("pipe:", 0) == 0) return true;
    return IsLiveFile(APath.c_str());
}

} // namespace vexmo
