/*
 * Loads the engine libraries, from a given folder if there is one, and prints the build version,
 * loaded version, licence and origin of each. The report is collected as one text and written at
 * once; warnings about libraries from unexpected or several folders follow on stderr and leave the
 * exit status alone.
 */
#include "VersionCommand.h"
#include "StandardOutput.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/FFLoader.h"

namespace vexmo::cli {

namespace {

std::string FormatLine(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
std::string FormatLine(const char* AFormat, ...) {
    // Holds 511 characters and the terminator; vsnprintf cuts what goes beyond. The caller appends
    // the file path as a plain string, so its length is not bound by this buffer.
    char buf[512];
    va_list args;
    va_start(args, AFormat);
    std::vsnprintf(buf, sizeof buf, AFormat, args);
    va_end(args);
    return buf;
}

// A folder given with --libdir that lacks some libraries silently gets them from the
// system search, and libraries of different builds then share one process: say which
// came from elsewhere, and that the set is mixed.
void WarnAboutMixedSources(const TFFLoader& ALoader, const std::string& ALibDir) {
    if (!ALibDir.empty()) {
        std::error_code ec;
        // The comparison below is between paths as written, so links and relative parts are
        // resolved first: "../lib" given in /opt/bin becomes /opt/lib. With ec an error gives an
        // empty path instead of an exception.
        const std::filesystem::path dir = std::filesystem::weakly_canonical(ALibDir, ec);
        for (int i = avUtil; i <= avDevice; ++i) {
            const auto lib = static_cast<TLibrary>(i);
            const std::filesystem::path file = ALoader.LoadedFileName(lib);
            if (file.parent_path() != dir)
                std::fprintf(stderr, "vexmo version: warning: %s is not in %s; loaded from %s\n",
                             ALoader.LibraryNames(lib).c_str(), ALibDir.c_str(), file.c_str());
        }
    }
    const std::vector<TPathFileName> folders = ALoader.LoadedFolders(EngineLibraries);
    // Checked without --libdir too, as the system search alone can also end in several folders.
    if (folders.size() > 1) {
        std::string list;
        for (const TPathFileName& f : folders) list += (list.empty() ? "" : ", ") + f;
        std::fprintf(stderr,
                     "vexmo version: warning: the libraries come from more than one folder (%s); "
                     "they may not work together\n",
                     list.c_str());
    }
}

} // namespace

int RunVersionCommand(const std::vector<std::string>& AArgs) {
    TFFLoader& loader = FFLoader();
    std::string libdir;
    for (size_t i = 0; i < AArgs.size(); ++i) {
        // A --libdir without a value after it fails this test and is reported as unexpected, with
        // status 2. The path is set while parsing, so it is in place before Load.
        if (AArgs[i] == "--libdir" && i + 1 < AArgs.size()) {
            libdir = AArgs[++i];
            loader.SetLibraryPath(libdir);
        } else {
            std::fprintf(stderr, "vexmo version: unexpected argument '%s'\n", AArgs[i].c_str());
            return 2;
        }
    }
    if (!loader.Load(EngineLibraries)) {
        std::fprintf(stderr, "%s\n", loader.LastErrMsg().c_str());
        return 1;
    }
    std::string text;
    for (int i = avUtil; i <= avDevice; ++i) {
        const auto lib = static_cast<TLibrary>(i);
        text += FormatLine("%-11s build %-10s loaded %-10s %s\n", TFFLoader::LibraryBaseName(lib).c_str(),
                           TFFLoader::GetLibBuildVerStr(lib).c_str(), loader.GetLibFileVerStr(lib).c_str(),
                           loader.GetLibLicense(lib).c_str());
        // The 12 spaces put "from" under "build": 11 columns for the name and one space.
        text += "            from " + loader.LoadedFileName(lib) + "\n";
    }
    text += std::string("configuration: ") +
            (loader.CheckLibConfigurations() ? "all libraries agree" : "the libraries were configured differently") +
            "\n";
    // Flushed before the warnings are printed, so on a terminal they appear below the report.
    WriteStandardOutput(text);
    WarnAboutMixedSources(loader, libdir);
    return FinishStandardOutput("version", 0);
}

} // namespace vexmo::cli
