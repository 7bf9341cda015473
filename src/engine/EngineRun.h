#pragma once
// The routines through which the conversion thread's main loop reaches the demuxing
// threads (one per input file) and the muxing threads (one per output file).  The main
// loop, the demuxing units and the muxing units are built separately; this header is
// the contract between them.
#include <cstdint>

#include "engine/EngineRecords.h"
#include "runtime/AVPtr.h"

namespace vexmo {

class TBaseFFmpeg;

// ---- Demuxing (one thread per input file) ------------------------------------------

// Next packet of AFile for the conversion thread.  0 with the packet in APacket (the
// caller owns it); 1 when the input was rewound for its next loop pass (no packet);
// AVERROR(EAGAIN) when native-rate reading holds the input back (AFile.next_due says
// until when) or a non-blocking input has nothing queued (next_due 0); the demuxing
// thread's final error (AVERROR_EOF at the end of the input) once the queue is empty.
// Starts the demuxing thread on the first call.
int InputFileGetPacket(TBaseFFmpeg& AEngine, TInputFile& AFile, TPacketPtr& APacket);

// ---- Muxing (one thread per output file) ---------------------------------------------

// Creates (or empties) the output file's destination at the start of a run.  Until then
// configuration only checks that the output can be written and touches nothing.
int MuxerOpenOutput(TBaseFFmpeg& AEngine, TOutputFile& AFile);
// Hands one packet of AStream (or, with AEof, the stream's end) to the muxer.
void MuxerOutputPacket(TBaseFFmpeg& AEngine, TOutputFile& AFile, AVPacket* APacket,
                       TOutputStream& AStream, bool AEof);
// AStream's encoder or stream copy is initialised and its mux_timebase known.
int MuxerStreamInit(TBaseFFmpeg& AEngine, TOutputFile& AFile, TOutputStream& AStream);
// Stops the muxing thread and writes the trailer (always, also after a stop request).
// AComplete: the run gave the file all it should hold, so that it may replace an
// existing file; otherwise an existing file stays as it was.
int MuxerWriteTrailer(TBaseFFmpeg& AEngine, TOutputFile& AFile, bool AComplete = true);
// Closes an output of a run that failed: one whose header was written gets its trailer,
// so that what was written stays readable (an existing file it would replace stays as
// it was).  0 or the trailer's error.
int MuxerCloseAfterFailure(TBaseFFmpeg& AEngine, TOutputFile& AFile);
// Bytes written so far (read while the muxing thread writes).
int64_t MuxerFileSize(const TOutputFile& AFile);

} // namespace vexmo
