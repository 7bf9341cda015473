#pragma once
// Output streams on the conversion thread: taking frames out of the filter graphs,
// encoding them (each encoder on a worker of its own, engine/FFmpegEncoderWorker.h),
// and ending output streams (recording time reached, end of input, flushing the
// encoders at the end of a run).
#include <cstdint>

#include "engine/EngineRecords.h"

namespace vexmo {

class TCustomFFmpeg;

// Takes every frame the configured filter graphs hold and hands it to its encoder; with
// AFlush the graphs are at their end.  0 or a negative code.
int DrainFilterOutputs(TCustomFFmpeg& AEngine, bool AFlush);
// Marks AOst's encoder as finished (and tells its encode sync queue).
void FinishOutputStream(TCustomFFmpeg& AEngine, TOutputStream* AOst);
// False (and the stream finished) once ATs in ATimeBase has reached the output's
// recording time; true while the stream may go on.
bool RecordingTimeReached(TCustomFFmpeg& AEngine, TOutputStream* AOst, int64_t ATs, AVRational ATimeBase);
// Hands the packets the encoders gave so far to the muxers, without waiting for them.
void CollectEncodedPackets(TCustomFFmpeg& AEngine);
// Waits for the encoders of output AFileIndex (-1: of every output) to encode every
// frame handed to them, and hands their packets to the muxer.
void SettleEncoders(TCustomFFmpeg& AEngine, int AFileIndex = -1);
// Drains every encoder at the end of the run.
void FlushEncoders(TCustomFFmpeg& AEngine);

// ---- encoding stages ----

// One filtered video frame (nullptr: flush) / audio frame of AOst to its encoder.
void DoVideoOut(TCustomFFmpeg& AEngine, TOutputFile* AFile, TOutputStream* AOst, AVFrame* AFrame);
void OutputAudioFrame(TCustomFFmpeg& AEngine, TOutputFile* AFile, TOutputStream* AOst, AVFrame* AFrame);
// A decoded subtitle of AOst's input to its encoder and muxer.
void OutputSubtitle(TCustomFFmpeg& AEngine, TOutputFile* AFile, TOutputStream* AOst, AVSubtitle* ASub);
// The end of AOst in its output's encode sync queue.
void EndEncodeSyncQueueStream(TCustomFFmpeg& AEngine, TOutputFile* AFile, TOutputStream* AOst);
// A frame (nullptr: end of stream) through the encode sync queue into the encoder.
int QueueFrameForEncode(TCustomFFmpeg& AEngine, TOutputFile* AFile, TOutputStream* AOst, AVFrame* AFrame);

} // namespace vexmo
