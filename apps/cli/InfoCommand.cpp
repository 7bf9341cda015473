#include "InfoCommand.h"
#include "LibrarySources.h"
#include "StandardOutput.h"

#include <cstdio>
#include <exception>

#include "components/FFDecode.h"
#include "runtime/FFLoader.h"

namespace vexmo::cli {

namespace {

// Describes one file on stdout, or its error on stderr; true when described.
bool DescribeFile(const std::string& AFileName, bool ASeparate) {
    TDERevedor decoder;
    decoder.SetName("info");
    bool loaded = false;
    std::string error;
    // An exception from one file becomes its error text, so the caller's loop goes on to the next
    // file.
    try {
        loaded = decoder.LoadFile(AFileName);
        error = decoder.LastErrMsg();
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!loaded) {
        std::fprintf(stderr, "vexmo info: %s\n", error.empty() ? AFileName.c_str() : error.c_str());
        return false;
    }
    // The blank line is written only after an earlier success: with the files bad, a and b, only b
    // gets one.
    WriteStandardOutput((ASeparate ? "\n" : "") + decoder.FileInfoText());
    return true;
}

} // namespace

int RunInfoCommand(const std::vector<std::string>& AArgs) {
    std::vector<std::string> files;
    std::string libdir;
    bool usageError = false;
    for (size_t i = 0; i < AArgs.size(); ++i) {
        if (AArgs[i] != "--libdir") {
            files.push_back(AArgs[i]);
        } else if (i + 1 < AArgs.size()) {
            libdir = AArgs[++i];
            FFLoader().SetLibraryPath(libdir);
        } else {
            usageError = true;  // the folder is missing: not a file named "--libdir"
        }
    }
    if (files.empty() || usageError) {
        std::fputs("Usage: vexmo info [--libdir DIR] FILE...\n", stderr);
        return 2;
    }
    if (!FFLoader().Load(DecoderLibraries)) {
        std::fprintf(stderr, "vexmo info: %s\n", FFLoader().LastErrMsg().c_str());
        return 1;
    }
    WarnAboutLibrarySources("info", FFLoader(), DecoderLibraries, libdir);
    int failed = 0, described = 0;
    for (const std::string& file : files) {
        if (DescribeFile(file, described > 0))
            ++described;
        else
            ++failed;
    }
    return FinishStandardOutput("info", failed ? 1 : 0);
}

} // namespace vexmo::cli
