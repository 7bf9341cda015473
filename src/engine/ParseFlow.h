#pragma once
// How a task's option string flows into the engine: split into groups, global options
// applied, inputs opened, complex filter graphs created, outputs opened, then the inputs'
// timestamp offsets adjusted.  Also the checks and look-ups the file openers share.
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

// The encoder or decoder named AName (or the default one of the codec of that name);
// raises "Unknown %s '%s'" and, unless -recast_media, "Invalid %s type '%s'".
const AVCodec* FindCodecByName(TBaseFFmpeg& AEngine, void* ALogCtx, const char* AName,
                               AVMediaType AType, bool AEncoder);

// The whole content of a file, read through the library's I/O; nothing after logging
// the failure.
std::optional<std::string> ReadTextFile(const char* AFileName);

// Effective start times of the inputs and their timestamp offsets.
void AdjustInputStartTimes(TBaseFFmpeg& AEngine);
// Applies -isync: shifts inputs to the start of their reference input.
void SyncInputOffsets(TBaseFFmpeg& AEngine);

} // namespace vexmo
