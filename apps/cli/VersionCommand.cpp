#include "VersionCommand.h"
#include "LibrarySources.h"
#include "StandardOutput.h"

#include <cstdarg>
#include <cstdio>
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

} // namespace

int RunVersionCommand(const std::vector<std::string>& AArgs) {
    TFFLoader& loader = FFLoader();
    std::string libdir;
    for (size_t i = 0; i < AArgs.size(); ++i) {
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
        text += "            from " + loader.LoadedFileName(lib) + "\n";
    }
    text += std::string("configuration: ") +
            (loader.CheckLibConfigurations() ? "all libraries agree" : "the libraries were configured differently") +
            "\n";
    WriteStandardOutput(text);
    WarnAboutLibrarySources("version", loader, EngineLibraries, libdir);
    return FinishStandardOutput("version", 0);
}

} // namespace vexmo::cli
