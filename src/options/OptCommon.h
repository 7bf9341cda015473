#pragma once
// The information and logging options every option table of the component set starts
// with: help, version and the listings of what the loaded libraries provide, the log
// level, the report file, the allocation limit and the CPU overrides.
//
// They work on any option record that begins with a TDefaultOptions header (the engine's
// per-file record, the decoder's option context).  Their texts are collected and handed,
// one multi-line text per option, to the log worker's plain log line.
#include "options/OptionDef.h"

namespace vexmo {

// Entries written by FillCommonOptions.
constexpr int CommonOptionCount = 29;

// Writes the common entries at ATable[0..28] and returns the position after the last.
int FillCommonOptions(TOptionDef* ATable);

// Handlers of the common entries (the listings are in InfoOutput.h).
int OptShowHelp(void* ARec, const char* AOpt, const char* AArg);
int OptLogLevel(void* ARec, const char* AOpt, const char* AArg);
int OptReport(void* ARec, const char* AOpt, const char* AArg);
int OptMaxAlloc(void* ARec, const char* AOpt, const char* AArg);
int OptCpuFlags(void* ARec, const char* AOpt, const char* AArg);
int OptCpuCount(void* ARec, const char* AOpt, const char* AArg);

} // namespace vexmo
