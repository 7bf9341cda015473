#pragma once
// Handlers of the engine's option table.  Each receives the TFileOptions record of the
// group being applied (whose owner is the engine), the option as written and its
// argument, and returns 0 or a negative error code; validation failures of numbers,
// maps and presets raise FFmpegException through the record.
namespace vexmo {

class TBaseFFmpeg;

// Writes the engine's 185 entries and the terminator into its own table.
void FillOptionTable(TBaseFFmpeg& AEngine);

// Stream selection (the preset options are handled by engine/Presets).
int OptMap(void* ARec, const char* AOpt, const char* AArg);
int OptMapChannel(void* ARec, const char* AOpt, const char* AArg);

// Options that apply another option of the table with the same argument.
int OptVideoCodec(void* ARec, const char* AOpt, const char* AArg);
int OptAudioCodec(void* ARec, const char* AOpt, const char* AArg);
int OptSubtitleCodec(void* ARec, const char* AOpt, const char* AArg);
int OptDataCodec(void* ARec, const char* AOpt, const char* AArg);
int OptVideoFrames(void* ARec, const char* AOpt, const char* AArg);
int OptAudioFrames(void* ARec, const char* AOpt, const char* AArg);
int OptDataFrames(void* ARec, const char* AOpt, const char* AArg);
int OptVideoFilters(void* ARec, const char* AOpt, const char* AArg);
int OptAudioFilters(void* ARec, const char* AOpt, const char* AArg);
int OptAudioQuality(void* ARec, const char* AOpt, const char* AArg);
// "vtag", "atag", "stag", "absf", "vbsf": the name without its first letter, ":" and
// that letter ("vtag" applies "tag:v").
int OptOldTag(void* ARec, const char* AOpt, const char* AArg);

// Codec options and metadata.
int OptBitrate(void* ARec, const char* AOpt, const char* AArg);
int OptQscale(void* ARec, const char* AOpt, const char* AArg);
int OptProfile(void* ARec, const char* AOpt, const char* AArg);
int OptTimecode(void* ARec, const char* AOpt, const char* AArg);
int OptRecordingTimestamp(void* ARec, const char* AOpt, const char* AArg);
int OptStreamId(void* ARec, const char* AOpt, const char* AArg);
int OptAttach(void* ARec, const char* AOpt, const char* AArg);
int OptTarget(void* ARec, const char* AOpt, const char* AArg);

// Global settings of the engine.
int OptStatsPeriod(void* ARec, const char* AOpt, const char* AArg);
int OptProgress(void* ARec, const char* AOpt, const char* AArg);
int OptAbortOn(void* ARec, const char* AOpt, const char* AArg);
int OptVsync(void* ARec, const char* AOpt, const char* AArg);
int OptFilterComplex(void* ARec, const char* AOpt, const char* AArg);
int OptFilterComplexScript(void* ARec, const char* AOpt, const char* AArg);
int OptFilterThreads(void* ARec, const char* AOpt, const char* AArg);
int OptFilterComplexThreads(void* ARec, const char* AOpt, const char* AArg);
int OptVstats(void* ARec, const char* AOpt, const char* AArg);
int OptVstatsFile(void* ARec, const char* AOpt, const char* AArg);
int OptSdpFile(void* ARec, const char* AOpt, const char* AArg);
int OptVideoHookBitsPixel(void* ARec, const char* AOpt, const char* AArg);

// Hardware devices.
int OptInitHWDevice(void* ARec, const char* AOpt, const char* AArg);
int OptFilterHWDevice(void* ARec, const char* AOpt, const char* AArg);
int OptQsvDevice(void* ARec, const char* AOpt, const char* AArg);

} // namespace vexmo
