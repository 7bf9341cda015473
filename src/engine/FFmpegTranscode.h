#pragma once
// One conversion run on the conversion thread: the start-of-run initialisation, the main
// loop that keeps feeding the output stream that lags most from the input that feeds it,
// the per-packet input handling with its timestamp discontinuity correction, and stream
// copy (packets that reach an output without decoding).
#include <cstdint>

#include "engine/EngineRecords.h"

namespace vexmo {

class TCustomFFmpeg;

// Prepares the input streams, opens the outputs, initialises the output streams that do
// not wait for a first frame and logs the stream mapping.  0 or a negative code (logged,
// the reason kept in LastErrMsg where a step gave one).
int TranscodeInit(TCustomFFmpeg& AEngine);
// Logs "Stream mapping:" and one line per mapped stream at the library's info level.
void LogStreamMapping(TCustomFFmpeg& AEngine);
// Runs the loop until every output has ended, a stop was requested or an error ended
// it; then flushes, writes the trailers and sets FFinished.  Raises FFmpegException when
// a trailer failed or an output stayed empty against -abort_on.
void Transcode(TCustomFFmpeg& AEngine);

// ---- steps of the loop ----

// One step: pick an output, read or filter for it.  0, or a negative code (AVERROR_EOF
// once no input is left).
int RunOneStep(TCustomFFmpeg& AEngine);
// The unfinished output stream that lags most; nullptr when none may be fed now.
TOutputStream* PickNextOutput(TCustomFFmpeg& AEngine);
// Whether some output stream has not finished.
bool AnyOutputActive(TCustomFFmpeg& AEngine);
// Lets AGraph process its oldest request; on "try again" AIst is the input that the
// graph waits for most (nullptr when none can be read now).
int RequestFromGraph(TCustomFFmpeg& AEngine, TFilterGraph* AGraph, TInputStream*& AIst);
// Takes one packet of input file AFileIndex and processes it.  0, AVERROR(EAGAIN) when
// the input gave nothing now (or was rewound or ended), or a negative code.
int ReadAndProcessInput(TCustomFFmpeg& AEngine, int AFileIndex);
// Shifts APacket's timestamps across a discontinuity of its input (see -dts_delta_threshold
// and -dts_error_threshold) and notes the input's last timestamp.
void CorrectTimestampDiscontinuity(TCustomFFmpeg& AEngine, TInputFile* AFile, TInputStream* AIst,
                                   AVPacket* APacket);
// Whether AOst is fed by AIst, still takes packets and the output's start has come.
bool OutputAcceptsPacket(TCustomFFmpeg& AEngine, TInputStream* AIst, TOutputStream* AOst);
// Copies APacket of AIst into AOst (nullptr: the stream's end).
void DoStreamcopy(TCustomFFmpeg& AEngine, TInputStream* AIst, TOutputStream* AOst, const AVPacket* APacket);
// The pause of a single step: called when a video frame or packet went out.  Pauses the
// run again when the engine is stepping and no stop was requested.
void PauseAfterStep(TCustomFFmpeg& AEngine);

} // namespace vexmo
