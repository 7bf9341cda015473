#pragma once
// Input streams on the conversion thread: opening the decoders at the start of a run,
// the timestamp prediction of every input stream, and the hand-over of each packet to
// its decoder (frames to the filter graphs) or to the outputs that copy it.
#include <cstdint>
#include <string>

#include "engine/EngineRecords.h"

namespace vexmo {

class TCustomFFmpeg;

// The text with which a run that needs a decoder or an encoder ends: the frames path
// (decoding, filtering, encoding) is not part of the engine yet.
extern const char* const CodingNotAvailableText;

// Readies AIst for the run; a decoded stream gets its decoder opened.  0, or a negative
// code with the reason in AError.
int PrepareInputStream(TCustomFFmpeg& AEngine, TInputStream* AIst, std::string& AError);
// Hands APacket (nullptr: flush at the end of the input or of a loop pass) to AIst's
// decoder and to the outputs that copy AIst.  1 while more output may follow, 0 once
// the stream has ended; raises when decoding must end the run.
int HandleInputPacket(TCustomFFmpeg& AEngine, TInputStream* AIst, const AVPacket* APacket, bool ANoEof);

// ---- decoding stages ----

// Decode one packet (nullptr: drain) of an audio / video / subtitle stream.  AGotOutput
// tells whether a frame came out, ADecodeFailed whether the decoder itself failed (as
// opposed to handling its frame); for video, ADurationPts is the frame's duration in
// the stream time base.
int DecodeAudio(TCustomFFmpeg& AEngine, TInputStream* AIst, const AVPacket* APacket, bool& AGotOutput,
                bool& ADecodeFailed);
int DecodeVideo(TCustomFFmpeg& AEngine, TInputStream* AIst, const AVPacket* APacket, bool AEof,
                bool& AGotOutput, int64_t& ADurationPts, bool& ADecodeFailed);
int DecodeSubtitlePacket(TCustomFFmpeg& AEngine, TInputStream* AIst, const AVPacket* APacket,
                         bool& AGotOutput, bool& ADecodeFailed);
// End of stream on a filter input at APts (stream time base).
int CloseFilterInput(TCustomFFmpeg& AEngine, TInputFilter* AFilter, int64_t APts);
// Re-sends the subtitle canvases of AFile's subtitle streams that are older than APts
// (stream time base ATimeBase) to their filters.
void Sub2VideoHeartbeat(TCustomFFmpeg& AEngine, TInputFile* AFile, int64_t APts, AVRational ATimeBase);
// A key video packet of AOst cuts the held subtitles of the same output at its time.
int FixSubDurationHeartbeat(TCustomFFmpeg& AEngine, TOutputStream* AOst, const AVPacket* APacket);

} // namespace vexmo
