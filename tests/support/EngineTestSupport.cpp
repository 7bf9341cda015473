/*
 * Supports tests that drive the engine without its full command-line entry point. It opens inputs
 * directly into an engine, splits an option string into groups and applies them one at a time, and
 * provides a fixture that routes the log into a sink. Settings that are process-wide, such as
 * environment variables and log levels, are saved before being changed and put back afterwards.
 */
#include "support/EngineTestSupport.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "engine/FFmpegDemux.h"
#include "options/OptionTokenizer.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo::test {

namespace {
// The position here is the group index used later: ApplyOutput passes 0 and ApplyInput passes 1,
// so the order must match them.
const TGroupKind Kinds[] = {OutputUrlGroupKind, InputUrlGroupKind};
}

bool LoadEngineLibraries() { return FFLoader().Load(EngineLibraries); }

TInputFile& AddOpenedInput(TBaseFFmpeg& AEngine, const std::string& APath) {
    TInputFormatPtr ctx;
    if (av::format.avformat_open_input(InOut(ctx), APath.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + APath);
    if (av::format.avformat_find_stream_info(ctx.get(), nullptr) < 0)
        throw std::runtime_error("cannot probe " + APath);
    // The engine gets its new entry only after opening and probing succeeded, so a throw above
    // leaves its input list unchanged.
    TInputFile* file = AppendInputFile(AEngine);
    file->ctx = std::move(ctx);
    for (unsigned i = 0; i < file->ctx->nb_streams; ++i) {
        TInputStream* ist = file->streams.Append(std::make_unique<TInputStream>());
        ist->file_index = file->index;
        // A borrowed pointer: the stream belongs to the format context that the input file now
        // holds.
        ist->st = file->ctx->streams[i];
    }
    return *file;
}

TAppliedOptions::TAppliedOptions(TBaseFFmpeg& AEngine, const std::string& AText)
    : FEngine(AEngine) {
    // The callback returns 0 whatever happens, so the outcome of the split travels through
    // FSplitResult. Global options are applied only if the split succeeded.
    TokenizeOptionString(AText, FBuffer, [&](int argc, char** argv) {
        TFileOptionsScope rec(FEngine);
        FSplitResult =
            SplitIntoGroups(&rec.Rec(), FContext, argc, argv, FEngine.OptionTable(), Kinds, 2);
        return 0;
    });
    if (FSplitResult >= 0) {
        TFileOptionsScope rec(FEngine);
        FGlobalResult = ApplyGroup(&rec.Rec(), FContext.global_opts);
    }
}

TAppliedOptions::~TAppliedOptions() {
    // The record points at a group inside FContext, so it goes before the context is freed.
    FRec.reset();
    FreeSplitContext(nullptr, FContext);
}

int TAppliedOptions::ApplyGroupOf(int AKind, int AIndex) {
    auto& groups = FContext.groups.at(static_cast<size_t>(AKind)).groups;
    if (groups.empty()) throw std::runtime_error("no such group");
    // A negative index selects the last group, and one past the end makes at() throw.
    TParsedGroup& group = AIndex < 0 ? groups.back() : groups.at(static_cast<size_t>(AIndex));
    // Each call gets a new record, so options applied for an earlier group do not carry over.
    FRec = std::make_unique<TFileOptionsScope>(FEngine);
    Rec().group = &group;
    return ApplyGroup(&Rec(), group);
}

int TAppliedOptions::ApplyOutput(int AIndex) { return ApplyGroupOf(0, AIndex); }
int TAppliedOptions::ApplyInput(int AIndex) { return ApplyGroupOf(1, AIndex); }

// Merges both ways of failing, a negative result and an FFmpegException, into one text. Other
// exceptions, such as the one for a missing group, pass through.
std::string TAppliedOptions::ApplyOutputFailure() {
    try {
        return ApplyOutput() >= 0 ? "accepted" : LastOptionError;
    } catch (const FFmpegException& e) {
        return e.what();
    }
}

TEnvOverride::TEnvOverride(const char* AName, const std::optional<std::string>& AValue)
    : FName(AName) {
    // The old value is copied before the change, as setenv may invalidate the pointer from getenv.
    // An unset variable leaves FOld empty, so the destructor unsets it again instead of setting it
    // to "".
    if (const char* old = std::getenv(AName)) FOld = old;
    if (AValue)
        setenv(AName, AValue->c_str(), 1);
    else
        unsetenv(AName);
}

TEnvOverride::~TEnvOverride() {
    if (FOld)
        setenv(FName, FOld->c_str(), 1);
    else
        unsetenv(FName);
}

void TEngineTest::SetUp() {
    ASSERT_TRUE(LoadEngineLibraries()) << FFLoader().LastErrMsg();
    TFFLogWorker& log = FFLogger();
    FSavedLevel = log.LogLevel();
    FSavedFlags = log.LogFlags();
    log.SetTriggerEventInMainThread(false);
    log.SetSynchronous(true);
    // Every line as it comes: repeated lines are not folded.
    log.SetLogFlags(LogFlagPrintLevel);
    FInstallation = log.SetOnLog(Sink.Handler());
}

void TEngineTest::TearDown() {
    TFFLogWorker& log = FFLogger();
    // The sink's handler is removed before the logger's earlier level and flags return.
    log.ResetOnLog(FInstallation);
    log.SetSynchronous(false);
    log.SetLogLevel(FSavedLevel);
    log.SetLogFlags(FSavedFlags);
}

// Reading also empties the sink, so each call yields only lines logged since the previous one.
// LoggedContains uses this too: two checks in a row do not see the same lines.
std::vector<std::string> TEngineTest::Logged() {
    std::vector<std::string> lines = Sink.Barrier();
    Sink.Clear();
    return lines;
}

bool TEngineTest::LoggedContains(const std::string& AText) {
    for (const std::string& line : Logged())
        if (line.find(AText) != std::string::npos) return true;
    return false;
}

std::string DictValue(const AVDictionary* ADict, const char* AKey) {
    // Flags of 0 ask for a whole-key match that ignores case. A missing key and an empty value
    // both come back as "".
    const AVDictionaryEntry* e = av::util.av_dict_get(ADict, AKey, nullptr, 0);
    return e ? e->value : "";
}

} // namespace vexmo::test
