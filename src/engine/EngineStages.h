#pragma once
// The stages of the option parsing flow that open files, build complex filter graphs and
// manage hardware devices.  The parsing flow (options/ParseFlow) calls them in order; the
// units that open inputs and outputs, build filter graphs and create devices provide
// them.  Until those exist, EngineStagesPending.cpp gives the user a clear error.
#include "engine/EngineRecords.h"

namespace vexmo {

class TBaseFFmpeg;
struct TFileOptions;

// Opens one input / output from its option record.  0 or a negative code after
// reporting the reason; conditions that end the task raise FFmpegException.
int OpenInputFile(TBaseFFmpeg& AEngine, TFileOptions& AOptions, const char* AFileName);
int OpenOutputFile(TBaseFFmpeg& AEngine, TFileOptions& AOptions, const char* AFileName);
// Sets up a filter graph added by -filter_complex, -lavfi or -filter_complex_script.
int InitComplexFilterGraph(TBaseFFmpeg& AEngine, TFilterGraph& AGraph);
// Fails when an output of a complex filter graph feeds no output stream.
void CheckFilterOutputs(TBaseFFmpeg& AEngine);

// Appends a new input record (a TDemuxer) to the engine's input list and sets its index.
TInputFile* AppendInputFile(TBaseFFmpeg& AEngine);

// The hardware device named AName, or nullptr.
THWDevice* FindHWDeviceByName(const char* AName);
// Creates a device from "type[=name][:device[,key=value...]]" or "type[=name]@source";
// 0 and the device in ADevice (may be nullptr), or a negative code after reporting.
int CreateHWDeviceFromSpec(const char* ASpec, THWDevice** ADevice);

} // namespace vexmo
