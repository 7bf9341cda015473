#pragma once
// How a task's option string flows into the engine: split into groups, global options
// applied, inputs opened, complex filter graphs created, outputs opened, then the inputs'
// timestamp offsets adjusted.  Also the checks and look-ups the file openers share.
#include <cstdint>
#include <optional>
#include <string>

#include "options/CmdUtils.h"
#include "runtime/FFHeaders.h"

namespace vexmo {

class TBaseFFmpeg;
struct TFileOptions;

// Opens one file of a group; returns 0 or a negative code.
using TFileOpener = int (*)(TBaseFFmpeg& AEngine, TFileOptions& AOptions, const char* AFileName);

// The whole flow after the pre-scan.  0 or a negative code (the reason is in
// LastOptionError); FFmpegException passes through.
int ParseAndOpen(TBaseFFmpeg& AEngine, int argc, char** argv);
// Applies each group of AList to a fresh record and calls AOpener with it.
int OpenGroupFiles(TBaseFFmpeg& AEngine, TParsedGroupList& AList, const char* AKindWord,
                   TFileOpener AOpener);
// Sets up every filter graph that has a description, in order.
int CreateComplexGraphs(TBaseFFmpeg& AEngine);

// 1 when AFileName may be written, 0 when it is refused (-n and the file exists, or it
// is one of the inputs).  Raises for -y with -n, and for an existing file without -y.
int CheckOutputOverwrite(TBaseFFmpeg& AEngine, const char* AFileName);
// The index of the opened input that reads the file AFileName (by device and inode, so
// under any of its names), -1 for none.  AReadName, when given, gets the name under which
// the input reads it and AReadIndex its place among the files that input reads.
int InputIndexOfFile(TBaseFFmpeg& AEngine, const char* AFileName, std::string* AReadName = nullptr,
                     int* AReadIndex = nullptr);
// Once the inputs are open: refuses a -progress file that is one of them, and empties
// any other progress file (the option opened it without emptying it).
int PrepareProgressFile(TBaseFFmpeg& AEngine);

// The encoder or decoder named AName (or the default one of the codec of that name);
// raises "Unknown %s '%s'" and, unless -recast_media, "Invalid %s type '%s'".
const AVCodec* FindCodecByName(TBaseFFmpeg& AEngine, void* ALogCtx, const char* AName,
                               AVMediaType AType, bool AEncoder);

// The whole content of a file, read through the library's I/O with the engine's read
// interrupt (a stop or the read time-out ends a read that blocks, also the open of a
// FIFO without a writer); nothing after logging the failure.  A script has no business
// being larger than ScriptSizeLimit: a bigger one (or endless input such as a device)
// fails with "Script file %s is larger than 16 MiB.".  SIZE_MAX: no limit.
constexpr size_t ScriptSizeLimit = 16 << 20;
std::optional<std::string> ReadTextFile(TBaseFFmpeg& AEngine, const char* AFileName,
                                        size_t ALimit = ScriptSizeLimit);

// Effective start times of the inputs and their timestamp offsets.
void AdjustInputStartTimes(TBaseFFmpeg& AEngine);
// Applies -isync: shifts inputs to the start of their reference input.
void SyncInputOffsets(TBaseFFmpeg& AEngine);

} // namespace vexmo
