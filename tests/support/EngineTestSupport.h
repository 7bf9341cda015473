#pragma once
// Helpers for tests of the engine's option handling: inputs opened straight with the
// libraries, and option strings applied group by group as the parsing flow does, without
// opening any file.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/CustomFFmpeg.h"
#include "options/CmdUtils.h"
#include "engine/FileOptions.h"
#include "support/LogSink.h"

namespace vexmo::test {

// Loads the engine's libraries; true when they are there.
bool LoadEngineLibraries();

// Opens APath (probing its streams) and appends it to the engine's inputs with one
// input stream record per stream.
TInputFile& AddOpenedInput(TBaseFFmpeg& AEngine, const std::string& APath);

// An option string split with the engine's table; the global group is applied at once,
// and ApplyOutput applies the options of one output group to a fresh record.
class TAppliedOptions {
public:
    TAppliedOptions(TBaseFFmpeg& AEngine, const std::string& AText);
    ~TAppliedOptions();

    int SplitResult() const { return FSplitResult; }
    int GlobalResult() const { return FGlobalResult; }
    // Applies output group AIndex (-1: the last) to Rec(); the group's result.
    int ApplyOutput(int AIndex = -1);
    // Applies the last output group; "accepted", the text of the exception it raised, or
    // LastOptionError when it failed.
    std::string ApplyOutputFailure();
    int ApplyInput(int AIndex = -1);
    TFileOptions& Rec() { return FRec->Rec(); }
    TParsedGroup& Group() { return *Rec().group; }

private:
    int ApplyGroupOf(int AKind, int AIndex);

    TBaseFFmpeg& FEngine;
    std::unique_ptr<char[]> FBuffer;
    TSplitContext FContext;
    std::unique_ptr<TFileOptionsScope> FRec;
    int FSplitResult = 0;
    int FGlobalResult = 0;
};

// A test with the engine's libraries loaded and the log pipeline delivering every line
// at once into Sink, repeated lines not folded; the log level and flags are put back afterwards.
class TEngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Messages logged since the last call (or since SetUp).
    std::vector<std::string> Logged();
    // True when a logged message contains AText.
    bool LoggedContains(const std::string& AText);

    TLogSink Sink;

private:
    uint64_t FInstallation = 0;
    TLogLevel FSavedLevel = llInfo;
    int FSavedFlags = 0;
};

// Sets (or, with no value, removes) an environment variable for the life of the object.
class TEnvOverride {
public:
    TEnvOverride(const char* AName, const std::optional<std::string>& AValue);
    ~TEnvOverride();
    TEnvOverride(const TEnvOverride&) = delete;
    TEnvOverride& operator=(const TEnvOverride&) = delete;

private:
    const char* FName;
    std::optional<std::string> FOld;
};

// The value of AKey in ADict, or "" when it is missing.
std::string DictValue(const AVDictionary* ADict, const char* AKey);

} // namespace vexmo::test
