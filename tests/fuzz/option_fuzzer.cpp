// Fuzzes the option framework with arbitrary option strings: tokenizing, the pre-scan,
// splitting into groups, applying every group to fresh records, and the group-less
// parser.  Bad values raise FFmpegException, which is an expected outcome; any other
// exception, a crash or a leak is a finding.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "options/CmdUtils.h"
#include "options/OptionTokenizer.h"
#include "runtime/FFLoader.h"
#include "support/TestOptionTable.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

int ApplyRecordGroup(TParsedGroup& AGroup) {
    TTestRecord rec;
    try {
        return ApplyGroup(rec.Ptr(), AGroup);
    } catch (const FFmpegException&) {
        return AVERROR(EINVAL);
    }
}

int SplitAndApply(int argc, char** argv) {
    TTestRecord rec;
    PreParseLogOptions(rec.Ptr(), argc, argv, TestOptionTable());
    TSplitContext ctx;
    int ret = SplitIntoGroups(rec.Ptr(), ctx, argc, argv, TestOptionTable(), TestGroupKinds, 2);
    if (ret >= 0) {
        ApplyRecordGroup(ctx.global_opts);
        for (TParsedGroupList& list : ctx.groups)
            for (TParsedGroup& group : list.groups) ApplyRecordGroup(group);
    }
    FreeSplitContext(rec.Ptr(), ctx);
    return ret;
}

int ParseAsList(int argc, char** argv) {
    TTestRecord rec;
    try {
        return ParseOptionList(rec.Ptr(), argc, argv, TestOptionTable(),
                               [](void*, const char*) { return 0; });
    } catch (const FFmpegException&) {
        return AVERROR(EINVAL);
    }
}

// The loader unloads the libraries at exit, before the leak check runs; what their
// globals still hold would then count as leaked.  Keeping them mapped keeps those roots.
void PinLoadedLibraries() {
    for (int i = 0; i < LibraryCount; ++i) {
        auto lib = static_cast<TLibrary>(i);
        if (FFLoader().Loaded(lib))
            dlopen(FFLoader().LibraryNames(lib).c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!FFLoader().Load(EngineLibraries)) __builtin_trap();
    PinLoadedLibraries();
    av::util.av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const std::string text(reinterpret_cast<const char*>(AData), ASize);
    std::unique_ptr<char[]> args;
    TestGlobals = TTestGlobals();
    TokenizeOptionString(text, args, SplitAndApply);
    TokenizeOptionString(text, args, ParseAsList);
    LastOptionError.clear();
    return 0;
}
