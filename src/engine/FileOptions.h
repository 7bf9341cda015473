#pragma once
// The engine's per-file option record.
//
// A fresh TFileOptions is set up for every group of the option string that is applied
// (the global group, each input, each output).  The engine's option table writes into it
// by offset; the file openers read it and copy what they keep, because the record lives
// only until the opener of its file returns.  Strings and per-stream lists stored by the
// table belong to the record and are released by FreeFileOptions (the table knows which
// fields they are); what the handlers add (maps, stream ids, attachments) is held by
// owners and goes with the record.
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "options/CmdUtils.h"
#include "runtime/AVPtr.h"

namespace vexmo {

class TBaseFFmpeg;

// One stream chosen by -map.  link_label (a copy) names a complex filter graph output
// when the map was written as "[label]"; file_index/stream_index are then unused.
struct TStreamMapEntry {
    int disabled;
    int file_index;
    int stream_index;
    TAvStringPtr link_label;
};

// One -map_channel; -1 where a part was not given.
struct TChannelMapEntry {
    int file_index;
    int stream_index;
    int channel_index;
    int out_file_index;
    int out_stream_index;
};

// The engine's raise routine as the record hands it to handlers: logs AMsg (through the
// library log with ALogCtx, else through the log worker) and raises FFmpegException.
using TRaiseProc = void (*)(TBaseFFmpeg* AEngine, const std::string& AMsg, void* ALogCtx,
                            int ALibraryLevel);

struct TFileOptions {
    TDefaultOptions header;
    TRaiseProc raise_proc;
    TParsedGroup* group;

    int64_t start_time;
    int64_t start_time_eof;
    int seek_timestamp;
    char* forced_format;
    TSpecifiedValues codec_names;
    TSpecifiedValues audio_ch_layouts;
    TSpecifiedValues audio_channels;
    TSpecifiedValues audio_sample_rate;
    TSpecifiedValues frame_rates;
    TSpecifiedValues max_frame_rates;
    TSpecifiedValues frame_sizes;
    TSpecifiedValues frame_pix_fmts;
    int64_t input_ts_offset;
    int stream_loop;
    int rate_emu;
    float readrate;
    int accurate_seek;
    int thread_queue_size;
    int input_sync_ref;
    int find_stream_info;
    TSpecifiedValues ts_scale;
    TSpecifiedValues dump_attachment;
    TSpecifiedValues hwaccels;
    TSpecifiedValues hwaccel_devices;
    TSpecifiedValues hwaccel_output_formats;
    TSpecifiedValues autorotate;
    std::vector<TStreamMapEntry> map_entries;  // nb_map_entries follows its length
    int nb_map_entries;
    TAvArrayPtr<TChannelMapEntry> channel_map_entries;
    int nb_channel_map_entries;
    TAvArrayPtr<const char*> attach_files;  // the names point into the argument block
    int nb_attach_files;
    int map_chapters;
    int64_t recording_time;
    int64_t time_stop;
    int64_t limit_size;
    float muxpreload;
    float muxdelay;
    float shortest_buf_duration;
    int shortest;
    int bitexact;
    int no_video;
    int no_audio;
    int no_subtitle;
    int no_data;
    TAvArrayPtr<int> stream_ids;  // indexed by output stream index
    int nb_stream_ids;
    TSpecifiedValues metadata;
    TSpecifiedValues max_frames;
    TSpecifiedValues bitstream_filters;
    TSpecifiedValues codec_tags;
    TSpecifiedValues sample_fmts;
    TSpecifiedValues qscale;
    TSpecifiedValues forced_key_frames;
    TSpecifiedValues fps_mode;
    TSpecifiedValues force_fps;
    TSpecifiedValues frame_aspect_ratios;
    TSpecifiedValues display_rotations;
    TSpecifiedValues display_hflips;
    TSpecifiedValues display_vflips;
    TSpecifiedValues rc_overrides;
    TSpecifiedValues intra_matrices;
    TSpecifiedValues inter_matrices;
    TSpecifiedValues chroma_intra_matrices;
    TSpecifiedValues top_field_first;
    TSpecifiedValues map_metadata;
    TSpecifiedValues presets;
    TSpecifiedValues copy_initial_nonkeyframes;
    TSpecifiedValues copy_prior_start;
    TSpecifiedValues filters;
    TSpecifiedValues filter_scripts;
    TSpecifiedValues reinit_filters;
    TSpecifiedValues fix_sub_duration;
    TSpecifiedValues fix_sub_duration_heartbeat;
    TSpecifiedValues canvas_sizes;
    TSpecifiedValues pass;
    TSpecifiedValues passlogfiles;
    TSpecifiedValues max_muxing_queue_size;
    TSpecifiedValues muxing_queue_data_threshold;
    TSpecifiedValues guess_layout_max;
    TSpecifiedValues apad;
    TSpecifiedValues discard;
    TSpecifiedValues disposition;
    TSpecifiedValues program;
    TSpecifiedValues time_bases;
    TSpecifiedValues enc_time_bases;
    TSpecifiedValues autoscale;
    TSpecifiedValues bits_per_raw_sample;
    TSpecifiedValues enc_stats_pre;
    TSpecifiedValues enc_stats_post;
    TSpecifiedValues mux_stats;
    TSpecifiedValues enc_stats_pre_fmt;
    TSpecifiedValues enc_stats_post_fmt;
    TSpecifiedValues mux_stats_fmt;
};

// The option table addresses the record's fields by offset.  The record has no virtual
// functions or bases, so offsetof works on it with both compilers, although its owner
// members keep it from being standard-layout for clang's library checks.
static_assert(!std::is_polymorphic_v<TFileOptions>);

// Clears the record and sets the defaults, the header (owner = the engine, help = the
// engine's help text) and raise_proc.
void InitFileOptions(TBaseFFmpeg& AEngine, TFileOptions& ARec);
// Frees everything the record owns (lists, strings, map arrays, stream ids, the header's
// dictionaries); the record can be initialised again afterwards.
void FreeFileOptions(TBaseFFmpeg& AEngine, TFileOptions& ARec);

// The engine that owns an option record (the record's header Owner).
TBaseFFmpeg& EngineOf(void* ARec);

// Fails through the record's raise_proc (fatal level, no log context).
[[noreturn]] void RaiseFromRecord(TFileOptions& ARec, const std::string& AMsg);

// A TFileOptions set up for AEngine on construction and freed on destruction, also when
// a handler raises.
class TFileOptionsScope {
public:
    explicit TFileOptionsScope(TBaseFFmpeg& AEngine);
    ~TFileOptionsScope();
    TFileOptionsScope(const TFileOptionsScope&) = delete;
    TFileOptionsScope& operator=(const TFileOptionsScope&) = delete;

    TFileOptions& Rec() { return FRec; }
    TFileOptions* operator->() { return &FRec; }

private:
    TBaseFFmpeg& FEngine;
    TFileOptions FRec;
};

} // namespace vexmo
