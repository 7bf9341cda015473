#pragma once
// Input files of an engine: opening each input named by the option string and
// describing its streams (decoder choice and every per-stream option).  Reading the
// packets is the demuxing thread's work; the record keeps what that thread needs.
#include <atomic>
#include <cstdint>

#include "engine/EngineRecords.h"
#include "threads/ThreadLayer.h"

namespace vexmo {

class TBaseFFmpeg;
struct TFileOptions;

// One input: a TInputFile extended by what the demuxing thread needs.  The engine's input
// list (of TInputFile) holds demuxer records.
struct TDemuxer : TInputFile {
    // Stops and joins the demuxing thread before the members it reads go.
    ~TDemuxer() override;

    int loops_left;            // restarts left from -stream_loop; -1 endless
    int64_t loop_duration;     // added to the timestamps per completed pass
    AVRational loop_duration_tb;
    int nb_streams_reported;   // unknown streams below this index are not reported again
    TThreadMessageQueuePtr packet_queue;  // to the conversion thread; set when reading starts
    int thread_queue_size;     // -thread_queue_size, 0 when unset
    std::atomic<int> nonblocking_send{0};  // read by the conversion thread too
    std::atomic<bool> stopping{false};     // set when the reading is stopped
    TBaseFFmpeg* engine;
    TWinThread thread;  // the demuxing thread
};

// Every input file of an engine is a demuxer record.
inline TDemuxer* DemuxerOf(TInputFile* AFile) { return static_cast<TDemuxer*>(AFile); }

// Opens one input from its option record (the parsing flow's opener).  0 or a negative
// code after reporting the reason; conditions that end the task raise FFmpegException.
int OpenInputFile(TBaseFFmpeg& AEngine, TFileOptions& AOptions, const char* AFileName);
// Appends a new demuxer record to the engine's input list and sets its index.
TInputFile* AppendInputFile(TBaseFFmpeg& AEngine);

// Attaches a display matrix to AStream when -display_rotation/-display_hflip/
// -display_vflip apply to it.
void ApplyDisplayMatrixOption(TBaseFFmpeg& AEngine, TFileOptions& AOptions, AVFormatContext* AContext,
                              AVStream* AStream);
// Gives an audio decoder without a channel order the default layout of its channel
// count (up to guess_layout_max channels); false when it was left alone.
bool GuessChannelLayout(TBaseFFmpeg& AEngine, TInputStream* AIst);
// Creates one TInputStream per stream of AFile's format context.
void CreateInputStreams(TBaseFFmpeg& AEngine, TFileOptions& AOptions, TInputFile* AFile);
// The decoder of AStream: a forced one (-c), one that offers the requested hardware
// device type (HWACCEL_GENERIC with ADeviceType), or the default decoder of its codec.
const AVCodec* ChooseDecoder(TBaseFFmpeg& AEngine, TFileOptions& AOptions, AVFormatContext* AContext,
                             AVStream* AStream, THWAccelID AHwaccel, AVHWDeviceType ADeviceType);
// Writes the extradata of AStream into the file AName (or its "filename" tag).
void DumpAttachment(TBaseFFmpeg& AEngine, TInputFile* AFile, AVStream* AStream, const char* AName);

} // namespace vexmo
