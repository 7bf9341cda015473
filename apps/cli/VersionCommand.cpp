#include "VersionCommand.h"

#include <cstdio>
#include <string>

#include "runtime/FFLoader.h"

namespace vexmo::cli {

int RunVersionCommand(const std::vector<std::string>& AArgs) {
    TFFLoader& loader = FFLoader();
    for (size_t i = 0; i < AArgs.size(); ++i) {
        if (AArgs[i] == "--libdir" && i + 1 < AArgs.size()) {
            loader.SetLibraryPath(AArgs[++i]);
        } else {
            std::fprintf(stderr, "vexmo version: unexpected argument '%s'\n", AArgs[i].c_str());
            return 2;
        }
    }
    if (!loader.Load(EngineLibraries)) {
        std::fprintf(stderr, "%s\n", loader.LastErrMsg().c_str());
        return 1;
    }
    for (int i = avUtil; i <= avDevice; ++i) {
        const auto lib = static_cast<TLibrary>(i);
        std::printf("%-11s build %-10s loaded %-10s (%s) %s\n",
                    TFFLoader::LibraryBaseName(lib).c_str(),
                    TFFLoader::GetLibBuildVerStr(lib).c_str(),
                    loader.GetLibFileVerStr(lib).c_str(), loader.LibraryNames(lib).c_str(),
                    loader.GetLibLicense(lib).c_str());
    }
    std::printf("configuration: %s\n",
                loader.CheckLibConfigurations() ? "all libraries agree"
                                                : "the libraries were configured differently");
    return 0;
}

} // namespace vexmo::cli
