/*
 * Finds preset files and applies option presets to a TFileOptions record. OptPreset picks the
 * codec name from the options already in the record, FindPresetFile searches the base folders with
 * it, and each remaining line goes through ApplyPresetLine, which sends codec choices to the
 * engine's option table and other keys to the library's options. Library options end up in the
 * dictionaries of the group being applied, not in the record's defaults. OpenEncoderPresetFile
 * shares the folder search but only hands back the open file.
 */
#include "engine/Presets.h"

#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/BaseFFmpeg.h"
#include "options/CmdUtils.h"
#include "engine/FileOptions.h"
#include "engine/PerStreamOptions.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"
#include "runtime/PathUtils.h"

namespace vexmo {

namespace {

// File names are limited like the fixed buffers they were built in.
constexpr size_t MaxPresetName = 1000;
constexpr int MaxPresetLine = 1000;

struct TPresetBase {
    std::string base;
    std::string sub;  // appended to the base: "/.ffmpeg" for the home folder
};

// The order of the result is the search order: data folder, home, program folder. Unset variables
// and an unknown program path add no entry.
std::vector<TPresetBase> PresetBases(const char* ADataDirVar, const char* AHomeSub,
                                     const std::string& AProgramSub) {
    std::vector<TPresetBase> bases;
    if (auto dir = GetEnvUtf8(ADataDirVar)) bases.push_back({*dir, ""});
    if (auto home = GetEnvUtf8("HOME")) bases.push_back({*home, AHomeSub});
    std::string exe = ExePath();
    if (!exe.empty()) {
        for (char& c : exe)
            if (c == '\\') c = '/';
        // The folder ends with '/': "<folder>/ffpresets", or the folder itself.
        if (AProgramSub.empty()) exe.pop_back();
        // With "C:\tools\" as the program's folder, "ffpresets" gives "C:/tools/ffpresets" and an
        // empty AProgramSub gives "C:/tools". The callers add the next '/' themselves.
        bases.push_back({exe + AProgramSub, ""});
    }
    return bases;
}

// A name that is too long counts as not found, so the search goes on. AFileName changes only on
// success, and the caller must close the file.
FILE* TryOpen(const std::string& AName, std::string& AFileName) {
    if (AName.size() >= MaxPresetName) return nullptr;
    FILE* f = FOpenUtf8(AName, "r");
    if (f) AFileName = AName;
    return f;
}

std::string WithoutLineEnd(const char* ALine) {
    std::string line = ALine;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// Applies a library option into the group being applied, replacing equal keys there.
int ApplyPresetLibraryOption(TFileOptions& ARec, const char* AKey, const char* AValue) {
    TCmdUtilsOpts& opts = ARec.header.def_opts;
    // The option is applied into empty dictionaries; the record's own are put back
    // afterwards, also when applying raises.
    AVDictionary* savedCodec = std::exchange(opts.codec_opts, nullptr);
    AVDictionary* savedFormat = std::exchange(opts.format_opts, nullptr);
    TDictionaryPtr appliedCodec, appliedFormat;
    auto restore = [&] {
        // The inner exchange runs first: it puts the record's dictionary back and hands the newly
        // filled one to the owning pointer, which frees it on each way out.
        appliedCodec.reset(std::exchange(opts.codec_opts, savedCodec));
        appliedFormat.reset(std::exchange(opts.format_opts, savedFormat));
    };
    int ret;
    try {
        ret = ApplyLibraryOption(&ARec, AKey, AValue);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    // Without a group the applied values are dropped when the owning pointers go out of scope.
    if (ARec.group) {
        // Flags of 0 make the copy overwrite equal keys, so a preset line replaces a value the
        // group already has.
        av::util.av_dict_copy(&ARec.group->codec_opts, appliedCodec.get(), 0);
        av::util.av_dict_copy(&ARec.group->format_opts, appliedFormat.get(), 0);
    }
    return ret;
}

bool IsCodecKey(const std::string& AKey) {
    return AKey == "acodec" || AKey == "vcodec" || AKey == "scodec" || AKey == "dcodec";
}

void ApplyPresetLine(TFileOptions& ARec, const std::string& AFileName, const char* ALine) {
    const std::string line = WithoutLineEnd(ALine);
    const size_t eq = line.find('=');
    // Key and value must both be non-empty: "=5" and "crf=" are refused. The first '=' splits the
    // line, so "opts=a=b" gives the key "opts" and the value "a=b".
    if (eq == std::string::npos || eq == 0 || eq + 1 >= line.size())
        RaiseFromRecord(ARec, FormatText("%s: Invalid syntax: '%s'", AFileName.c_str(), line.c_str()));
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    LogFmt(&ARec, AV_LOG_DEBUG, "ffpreset[%s]: set '%s' = '%s'\n", AFileName.c_str(), key.c_str(),
           value.c_str());
    // The four codec keys are options of the engine's own table, so they take the same path as on
    // a command line and are stored in the record.
    int ret = IsCodecKey(key) ? ParseOneOption(&ARec, key.c_str(), value.c_str(),
                                               EngineOf(&ARec).OptionTable())
                              : ApplyPresetLibraryOption(ARec, key.c_str(), value.c_str());
    if (ret < 0)
        RaiseFromRecord(ARec, FormatText("%s: Invalid option or argument: '%s', parsed as '%s' = '%s'",
                                         AFileName.c_str(), line.c_str(), key.c_str(),
                                         value.c_str()));
}

} // namespace

FILE* FindPresetFile(std::string& AFileName, const char* APreset, bool AIsPath,
                     const char* ACodecName) {
    if (AIsPath) return TryOpen(APreset, AFileName);
    // Both names are tried in one folder before the next folder is looked at, so a codec-specific
    // file in the data folder beats a plain one in the home folder.
    for (const TPresetBase& b : PresetBases("FFMPEG_DATADIR", "/.ffmpeg", "ffpresets")) {
        if (FILE* f = TryOpen(b.base + b.sub + "/" + APreset + ".ffpreset", AFileName)) return f;
        if (ACodecName && *ACodecName)
            if (FILE* f = TryOpen(b.base + b.sub + "/" + ACodecName + "-" + APreset + ".ffpreset",
                                  AFileName))
                return f;
    }
    return nullptr;
}

FILE* OpenEncoderPresetFile(std::string& AFileName, const char* APreset, const char* ACodecName) {
    for (const TPresetBase& b : PresetBases("AVCONV_DATADIR", "/.avconv", "")) {
        // The codec-specific name comes first here, the reverse of FindPresetFile; swapping the
        // two would change which file is used when both exist.
        if (ACodecName && *ACodecName)
            if (FILE* f = TryOpen(b.base + b.sub + "/" + ACodecName + "-" + APreset + ".avpreset",
                                  AFileName))
                return f;
        if (FILE* f = TryOpen(b.base + b.sub + "/" + APreset + ".avpreset", AFileName)) return f;
    }
    return nullptr;
}

int OptPreset(void* ARec, const char* AOpt, const char* AArg) {
    TFileOptions& rec = *static_cast<TFileOptions*>(ARec);
    const char* codecName = nullptr;
    // The option's first letter doubles as the specifier: "vpre" looks for a codec given for "v".
    // Only codec options already stored count, so one that follows the preset has no effect on the
    // search. For "fpre" the name stays null and AArg is taken as a path.
    if (AOpt[0] == 'a' || AOpt[0] == 'v' || AOpt[0] == 's') {
        const char spec[2] = {AOpt[0], '\0'};
        GetCodecNameBySpecifier("codec_names_str", codecName, spec, rec);
    }
    std::string fileName;
    TFilePtr file(FindPresetFile(fileName, AArg, AOpt[0] == 'f', codecName));
    if (!file) {
        // Compares the first 16 characters, the length of "libx264-lossless", so longer names that
        // begin with it get this hint too.
        if (std::strncmp(AArg, "libx264-lossless", 16) == 0)
            RaiseFromRecord(rec, "Please use -preset <speed> -qp 0");
        RaiseFromRecord(rec, FormatText("File for preset '%s' not found", AArg));
    }
    char line[MaxPresetLine];
    while (std::fgets(line, sizeof line, file.get())) {
        // Blank lines are skipped, and '#' marks a comment only as the very first character.
        // Whatever else is read must be a valid key=value pair.
        if (line[0] == '\0' || line[0] == '#' || line[0] == '\r' || line[0] == '\n') continue;
        ApplyPresetLine(rec, fileName, line);
    }
    return 0;
}

} // namespace vexmo
