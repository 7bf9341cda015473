#pragma once
// Output files of an engine: each output group of the option string becomes an output
// file with its format context, its streams (selected automatically, by -map or from
// complex filter graph outputs) each set up for encoding or stream copy, its metadata,
// chapters, programs and dispositions, and the file opened for writing.  Writing the
// header and the packets is the muxing side's work; the records keep what it needs.
#include <cstdint>

#include "engine/EngineRecords.h"
#include "engine/OutputPlacement.h"
#include "threads/ThreadLayer.h"

namespace vexmo {

class TBaseFFmpeg;
struct TFileOptions;

// One output stream: a TOutputStream extended by what the muxer needs.  The file's stream
// list (of TOutputStream) holds these records.
struct TMuxStream : TOutputStream {
    char log_name[32];                    // "vost#0:1/mpeg4", "aost#0:0/copy"
    TPacketFifoPtr muxing_queue;          // of AVPacket*, held until the header is written
    TBSFPtr bsf;                          // -bsf, nullptr when none
    TEncStats mux_stats;                  // -stats_mux_pre
    int64_t max_frames;                   // -frames, INT64_MAX when none
    int64_t muxing_queue_data_size;
    int max_muxing_queue_size;
    int64_t muxing_queue_data_threshold;
    int64_t last_written_dts;             // stream time base
};

// One output file: a TOutputFile extended by what the muxer needs.  The engine's output
// list (of TOutputFile) holds muxer records.
struct TMuxer : TOutputFile {
    // Stops and joins the muxing thread, then closes the I/O context (removing a file this
    // run created and left empty) before the members go.
    ~TMuxer() override;

    char log_name[32];  // "out#0/mp4"
    TOutputFormatPtr fmt_ctx;
    struct TThreadQueue* thread_queue;  // created and released by the muxing thread's start and stop
    TDictionaryPtr muxer_opts;          // the group's format options, for the header
    int thread_queue_size;
    int64_t file_size_limit;            // -fs, INT64_MAX = none
    int64_t file_size_written;
    int header_written;
    TSyncQueuePtr mux_sync_queue;
    TPacketPtr mux_sync_packet;
    TBaseFFmpeg* engine;
    TWinThread thread;           // the muxing thread
    TOutputPlacement placement;  // where a local file's bytes go until the trailer
};

// Every output file of an engine is a muxer record, every output stream a mux stream.
inline TMuxer* MuxerOf(TOutputFile* AFile) { return static_cast<TMuxer*>(AFile); }
inline TMuxStream* MuxStreamOf(TOutputStream* AStream) { return static_cast<TMuxStream*>(AStream); }

// Opens one output from its option record (the parsing flow's opener).  0 or a negative
// code after reporting the reason; conditions that end the task raise FFmpegException.
int OpenOutputFile(TBaseFFmpeg& AEngine, TFileOptions& AOptions, const char* AFileName);

// ---- stream constructors; each raises on a configuration error ----
TMuxStream* AddVideoStream(TMuxer* AMux, TFileOptions& AOptions, TInputStream* AIst);
TMuxStream* AddAudioStream(TMuxer* AMux, TFileOptions& AOptions, TInputStream* AIst);
TMuxStream* AddSubtitleStream(TMuxer* AMux, TFileOptions& AOptions, TInputStream* AIst);
TMuxStream* AddDataStream(TMuxer* AMux, TFileOptions& AOptions, TInputStream* AIst);
TMuxStream* AddUnknownStream(TMuxer* AMux, TFileOptions& AOptions, TInputStream* AIst);
TMuxStream* AddAttachmentStream(TMuxer* AMux, TFileOptions& AOptions, TInputStream* AIst);

// The streams of an output: complex graph outputs, automatic selection or -map, and
// -attach files.
void CreateOutputStreams(TMuxer* AMux, TFileOptions& AOptions);
// Tells the output filter of an encoded stream what its encoder accepts.
void SetFilterOutputConstraints(TOutputStream* AOst);

// Forced keyframes of the encoded video streams (-force_key_frames).  0 or an error.
int ProcessForcedKeyFrames(TMuxer* AMux, TFileOptions& AOptions);
// Parses a statistics format (-stats_enc_pre_fmt, ...) into AStats and binds the file.
int InitEncStats(TBaseFFmpeg& AEngine, TOutputStream* AOst, TEncStats& AStats, bool APre,
                 const char* APath, const char* AFormat);
// The I/O context of the statistics file APath, shared by every stream naming it (the
// engine's statistics file list owns it).
int OpenEncStatsFile(TBaseFFmpeg& AEngine, const char* APath, AVIOContext** AIo);

// ---- metadata, chapters, programs, dispositions ----
void CopyMetadataMaps(TMuxer* AMux, TFileOptions& AOptions);
void AddPrograms(TMuxer* AMux, TFileOptions& AOptions);
void AddMetadata(TMuxer* AMux, AVFormatContext* AContext, TFileOptions& AOptions);
int ApplyDispositions(TMuxer* AMux, TFileOptions& AOptions);

} // namespace vexmo
