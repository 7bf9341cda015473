#pragma once
// Input streams on the conversion thread: opening the decoders at the start of a run,
// the timestamp prediction of every input stream, and the hand-over of each packet to
// its decoder (frames to the filter graphs) or to the outputs that copy it.
#include <cstdint>
#include <string>

#include "engine/EngineRecords.h"

namespace vexmo {

class TBaseFFmpeg;
class TCustomFFmpeg;

// Readies AIst for the run; a decoded stream gets its decoder opened.  0, or a negative
// code with the reason in AError.
int PrepareInputStream(TCustomFFmpeg& AEngine, TInputStream* AIst, std::string& AError);
// Hands APacket (nullptr: flush at the end of the input or of a loop pass) to AIst's
// decoder and to the outputs that copy AIst.  1 while more output may follow, 0 once
// the stream has ended; raises when decoding must end the run.
int HandleInputPacket(TCustomFFmpeg& AEngine, TInputStream* AIst, const AVPacket* APacket, bool ANoEof);

// ---- decoding stages ----

// The threads of a decoder whose options give no count, on ACores usable cores (or the
// task's share of them).
int DecoderAutoThreads(int ACores);
// Opens AIst's decoder with its options.  0, or a negative code with the reason in AError.
int OpenDecoder(TCustomFFmpeg& AEngine, TInputStream* AIst, std::string& AError);

// Decode one packet of an audio / video / subtitle stream: an empty packet starts the
// flush at the end, nullptr only takes what the decoder still holds.  AGotOutput
// tells whether a frame came out, ADecodeFailed whether the decoder itself failed (as
// opposed to handling its frame); for video, ADurationPts is the frame's duration in
// the stream time base.
int DecodeAudio(TCustomFFmpeg& AEngine, TInputStream* AIst, AVPacket* APacket, bool& AGotOutput,
                bool& ADecodeFailed);
int DecodeVideo(TCustomFFmpeg& AEngine, TInputStream* AIst, AVPacket* APacket, bool AEof,
                bool& AGotOutput, int64_t& ADurationPts, bool& ADecodeFailed);
int DecodeSubtitlePacket(TCustomFFmpeg& AEngine, TInputStream* AIst, AVPacket* APacket,
                         bool& AGotOutput, bool& ADecodeFailed);
// End of stream on a filter input at APts (stream time base).
int CloseFilterInput(TCustomFFmpeg& AEngine, TInputFilter* AFilter, int64_t APts);
// Draws ASub (nullptr: an empty canvas from AHeartbeatPts) on AIst's subtitle canvas and
// pushes it to the stream's filters.
void Sub2VideoUpdate(TBaseFFmpeg& AEngine, TInputStream* AIst, int64_t AHeartbeatPts, const AVSubtitle* ASub);
// Re-sends the subtitle canvases of AFile's subtitle streams that are older than APts
// (stream time base ATimeBase) to their filters.
void Sub2VideoHeartbeat(TCustomFFmpeg& AEngine, TInputFile* AFile, int64_t APts, AVRational ATimeBase);
// A key video packet of AOst cuts the held subtitles of the same output at its time.
int FixSubDurationHeartbeat(TCustomFFmpeg& AEngine, TOutputStream* AOst, const AVPacket* APacket);

} // namespace vexmo
