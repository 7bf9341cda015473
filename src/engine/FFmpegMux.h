#pragma once
// Writing an output file: packets of each stream wait in the stream's muxing queue until
// every stream of the file is initialised; then the header is written and the muxing
// thread takes the packets through its thread queue, corrects timestamps that would
// break the container, keeps the size limit (-fs) and writes them.  At the end the
// trailer is written and the file closed.
//
// The output file itself is created only when the run starts (MuxerOpenOutput);
// configuring a task only checks that it can be.  A new local file is created
// exclusively; an existing regular file is replaced only by a run that wrote its trailer
// (the bytes go to a new file beside it until then), so a run that fails leaves it as it
// was; a file the run created and left without a header is removed when the output
// closes.
#include <cstdint>

#include "engine/FFmpegMuxInit.h"

namespace vexmo {

// 0 when AFileName can be created or overwritten for writing, else the error that
// opening it would give (missing folder, folder or file not writable, a folder in its
// place, unknown protocol).  Nothing is created or changed.  Outputs of protocols other
// than local files are only checked for a known protocol.
int CheckOutputCanBeWritten(const char* AFileName);

// The header is written once every stream of the file is initialised.  0 or an error.
int MuxerCheckInit(TMuxer& AMux);
// Writes the SDP of the engine's rtp outputs once all of them have their headers: 1 when
// written, 0 while some output still waits, or an error.
int WriteSdp(TBaseFFmpeg& AEngine);
// Starts the muxing thread of AMux and hands the held packets over.  0 or an error.
int MuxThreadStart(TMuxer& AMux);
// Ends the muxing thread (every stream is finished on the sending side) and joins it.
// The thread's result; 0 when none runs.
int MuxThreadStop(TMuxer& AMux);
// Packet hand-over: to the muxing thread when it runs, else into the stream's muxing
// queue.  0 or an error.
int HandOverPacket(TMuxer& AMux, AVPacket* APacket, TOutputStream& AStream);
// Sends a packet (nullptr: the stream's end) into the running muxing thread.  0 or an
// error; AVERROR_EOF from a thread that no longer wants the stream counts as done.
int HandOverToMuxThread(TMuxer& AMux, TOutputStream& AStream, AVPacket* APacket);
// Holds a packet (nullptr: the stream's end) until the header is written.
int QueuePacket(TMuxStream& AStream, AVPacket* APacket);
// Writes one packet on the muxing thread (timestamp checks, size limit).
int WritePacket(TMuxer& AMux, TOutputStream& AStream, AVPacket* APacket);
// Prepares the stream's bitstream filter chain.
int InitBitstreamFilter(TMuxStream& AStream);
// Destroys the output record in its engine's list (its slot stays empty): stops the muxing
// thread and frees everything the output owns; a file this run
// created and left empty is removed.  AFile becomes nullptr.
void MuxerClose(TOutputFile*& AFile);

// Closes the output's I/O context; a file this run created and left empty is removed.
void CloseOutputIo(TMuxer& AMux);

// Bytes in the output's I/O context: its size, else its position; -1 without one.
int64_t GetIoSize(AVIOContext* AIo);

} // namespace vexmo
