#pragma once
// The records every part of the engine shares: input files and streams, output files and
// streams, filter graphs with their inputs and outputs, encoder statistics, forced key
// frames and hardware devices.
//
// Each record owns what it holds through owner types (runtime/AVPtr.h) and owning lists
// (engine/RecordList.h): destroying a record releases everything in it.  Pointers that
// are not owned are plain pointers and say so.  Records are created value-initialised
// (std::make_unique<T>()), so every plain field starts at zero; the openers set the
// fields whose start value is not zero.  Records that other records extend (TInputFile,
// TOutputFile, TOutputStream) have virtual destructors, so the lists of the base type
// destroy the whole record.
//
// Times named "microseconds" are in the library's 1/1000000 time base; a missing
// timestamp is AV_NOPTS_VALUE.  Words that other threads change while the engine runs
// (rate_emu) are plain ints here: access them through std::atomic_ref.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/FFmpegEncoderWorker.h"
#include "engine/LocalInput.h"
#include "engine/RecordList.h"
#include "runtime/AVPtr.h"
#include "runtime/FFHeaders.h"
#include "threads/SyncQueue.h"

namespace vexmo {

struct TInputStream;
struct TOutputStream;
struct TFilterGraph;
struct TInputFilter;
struct TOutputFilter;

// Video sync method of an output stream and the engine's default (-vsync, -fps_mode).
enum TVideoSyncMethod : int {
    VSYNC_AUTO = -1,
    VSYNC_PASSTHROUGH = 0,
    VSYNC_CFR = 1,
    VSYNC_VFR = 2,
    VSYNC_VSCFR = 3,  // constant rate without filling an initial gap (automatic choice only)
    VSYNC_DROP = 4,
};

enum THWAccelID : int {
    HWACCEL_NONE = 0,
    HWACCEL_AUTO,
    HWACCEL_GENERIC,
};

// Bits of TBaseFFmpeg::Fabort_on_flags.
constexpr int ABORT_ON_FLAG_EMPTY_OUTPUT = 1;
constexpr int ABORT_ON_FLAG_EMPTY_OUTPUT_STREAM = 2;

// Bits of TOutputStream::finished.
constexpr int ENCODER_FINISHED = 1;
constexpr int MUXER_FINISHED = 2;

// A subtitle held back until the next one fixes its duration.
struct TPrevSub {
    int got_output;
    int ret;
    TSubtitle subtitle;
};

// Subtitle-to-video state of a subtitle stream.
struct TSub2Video {
    int64_t last_pts;
    int64_t end_pts;
    TSubtitleFifoPtr sub_queue;  // of AVSubtitle
    TFramePtr frame;
    int w, h;
    unsigned initialize;
};

struct TInputStream {
    int file_index;
    AVStream* st;  // not owned: belongs to the input's format context
    int discard;
    int user_set_discard;
    int decoding_needed;
    int processing_needed;
    int want_frame_data;
    TCodecParametersPtr par;
    TCodecContextPtr dec_ctx;
    const AVCodec* avdec;  // not owned
    TFramePtr decoded_frame;
    TPacketPtr pkt;
    AVRational framerate_guessed;
    int64_t prev_pkt_pts;
    int64_t start;
    int64_t next_dts;
    int64_t first_dts;
    int64_t dts;
    int64_t next_pts;
    int64_t pts;
    int wrap_correction_done;
    int last_pkt_repeat_pict;
    int64_t filter_in_rescale_delta_last;
    int64_t min_pts;
    int64_t max_pts;
    int64_t cfr_next_pts;
    int64_t nb_samples;
    double ts_scale;
    int saw_first_ts;
    TDictionaryPtr decoder_opts;
    AVRational framerate;
    int top_field_first;
    int guess_layout_max;
    int autorotate;
    int fix_sub_duration;
    TPrevSub prev_sub;
    TSub2Video sub2video;
    TRecordRefs<TInputFilter> filters{nb_filters};  // the filters belong to their graphs
    int nb_filters;
    int reinit_filters;
    THWAccelID hwaccel_id;
    AVHWDeviceType hwaccel_device_type;
    TAvStringPtr hwaccel_device;
    AVPixelFormat hwaccel_output_format;
    int (*hwaccel_retrieve_data)(AVCodecContext* s, AVFrame* frame);
    AVPixelFormat hwaccel_pix_fmt;
    int64_t data_size;
    int64_t nb_packets;
    int64_t frames_decoded;
    int64_t samples_decoded;
    TAvArrayPtr<int64_t> dts_buffer;
    int nb_dts_buffer;
    int got_output;
    int64_t frame_number;
};

struct TInputFile {
    virtual ~TInputFile() = default;

    int index;
    // The I/O of ctx when it reads a local descriptor itself; it outlives ctx.
    TLocalInputPtr local_input;
    TInputFormatPtr ctx;
    int eof_reached;
    int eagain;
    // With eagain: when the next packet is due at native rate (the library's relative
    // clock, microseconds); 0 when the input waits for its demuxing thread instead.
    int64_t next_due;
    int64_t input_ts_offset;
    int input_sync_ref;
    int64_t start_time_effective;
    int64_t ts_offset;
    int64_t ts_offset_discont;
    int64_t last_ts;
    int64_t start_time;
    int64_t recording_time;
    TRecordList<TInputStream> streams{nb_streams};
    int nb_streams;
    int rate_emu;
    float readrate;
    int accurate_seek;
    TThreadMessageQueuePtr audio_duration_queue;
    int audio_duration_queue_size;
    int64_t last_pts;
};

enum TEncStatsType : int {
    ENC_STATS_LITERAL = 0,
    ENC_STATS_FILE_IDX,
    ENC_STATS_STREAM_IDX,
    ENC_STATS_FRAME_NUM,
    ENC_STATS_FRAME_NUM_IN,
    ENC_STATS_TIMEBASE,
    ENC_STATS_TIMEBASE_IN,
    ENC_STATS_PTS,
    ENC_STATS_PTS_TIME,
    ENC_STATS_PTS_IN,
    ENC_STATS_PTS_TIME_IN,
    ENC_STATS_DTS,
    ENC_STATS_DTS_TIME,
    ENC_STATS_SAMPLE_NUM,
    ENC_STATS_NB_SAMPLES,
    ENC_STATS_PKT_SIZE,
    ENC_STATS_BITRATE,
    ENC_STATS_AVG_BITRATE,
};

struct TEncStatsComponent {
    TEncStatsType type_;
    TAvArrayPtr<uint8_t> str;  // the text of a literal
    size_t str_len;
};

struct TEncStats {
    TValueList<TEncStatsComponent> components{nb_components};
    int nb_components;
    AVIOContext* io;  // not owned: belongs to the TEncStatsFile of the same path
};

struct TEncStatsFile {
    TAvStringPtr path;
    TIOContextPtr io;
};

struct TKeyframeForceCtx {
    int type_;
    int64_t ref_pts;
    TAvArrayPtr<int64_t> pts;
    int nb_pts;
    int index;
    TExprPtr pexpr;
    double expr_const_values[5];  // n, n_forced, prev_forced_n, prev_forced_t, t
    int dropped_keyframe;
};

struct TOutputStream {
    virtual ~TOutputStream() = default;

    const AVClass* class_;
    int file_index;
    int index;
    TInputStream* ist;  // not owned
    AVStream* st;       // not owned: belongs to the output's format context
    int64_t vsync_frame_number;
    int64_t next_pts;
    int64_t last_mux_dts;
    int64_t last_filter_pts;
    int64_t ts_copy_start;
    AVRational mux_timebase;
    AVRational enc_timebase;
    TEncoderContextPtr enc_ctx;
    TFramePtr filtered_frame;
    TFramePtr last_frame;
    TFramePtr sq_frame;
    TPacketPtr pkt;
    int64_t last_dropped;
    int64_t last_nb0_frames[3];
    AVRational frame_rate;
    AVRational max_frame_rate;
    TVideoSyncMethod vsync_method;
    int is_cfr;
    int force_fps;
    int top_field_first;
    int rotate_overridden;
    double rotate_override_value;
    int autoscale;
    int bitexact;
    int bits_per_raw_sample;
    AVRational frame_aspect_ratio;
    TKeyframeForceCtx kf;
    TValueList<int> audio_channels_map{audio_channels_mapped};
    int audio_channels_mapped;
    TAvStringPtr logfile_prefix;
    TFilePtr logfile2pass;
    TOutputFilter* filter;  // belongs to its graph
    TAvStringPtr avfilter;
    TAvStringPtr filters;
    TAvStringPtr filters_script;
    TDictionaryPtr encoder_opts;
    TDictionaryPtr sws_dict;
    TDictionaryPtr swr_opts;
    TAvStringPtr apad;
    int finished;
    int unavailable;
    int initialized;
    int inputs_done;
    TAvStringPtr attachment_filename;
    int streamcopy_started;
    int copy_initial_nonkeyframes;
    int copy_prior_start;
    int keep_pix_fmt;
    int64_t data_size_mux;
    int64_t data_size_enc;
    int packets_written;
    int64_t frames_encoded;
    int64_t samples_encoded;
    int64_t packets_encoded;
    int quality;
    int pict_type;
    int64_t error[4];
    int sq_idx_encode;
    int sq_idx_mux;
    TEncStats enc_stats_pre;
    TEncStats enc_stats_post;
    unsigned fix_sub_duration_heartbeat;
    // Runs enc_ctx once it is open; last, so that it ends before the encoder is freed.
    std::unique_ptr<TEncoderWorker> encoder_worker;
};

struct TOutputFile {
    virtual ~TOutputFile() = default;

    const AVClass* class_;
    int index;
    const AVOutputFormat* format;
    TAvStringPtr url;
    TRecordList<TOutputStream> streams{nb_streams};
    int nb_streams;
    TSyncQueuePtr sq_encode;
    int64_t recording_time;
    int64_t start_time;
    int shortest;
    int bitexact;
};

struct TInputFilter {
    AVFilterContext* filter;  // belongs to the library graph
    TInputStream* ist;        // not owned
    TFilterGraph* graph;      // the owning graph
    TAvStringPtr name;
    AVMediaType type_;
    TFrameFifoPtr frame_queue;  // of AVFrame*
    int format;
    int width, height;
    AVRational sample_aspect_ratio;
    int sample_rate;
    TChannelLayout ch_layout;
    TBufferRefPtr hw_frames_ctx;
    TAvArrayPtr<int32_t> displaymatrix;
    int eof;
};

struct TOutputFilter {
    AVFilterContext* filter;  // belongs to the library graph
    TOutputStream* ost;       // not owned
    TFilterGraph* graph;      // the owning graph
    TAvStringPtr name;
    TFilterInOutPtr out_tmp;
    AVMediaType type_;
    int width, height;
    AVRational frame_rate;
    int format;
    int sample_rate;
    TChannelLayout ch_layout;
    const int* formats;  // lists of allowed values, ending with a terminator; not owned
    const AVChannelLayout* ch_layouts;
    const int* sample_rates;
};

struct TFilterGraph {
    int index;
    TAvStringPtr graph_desc;
    TFilterGraphPtr graph;
    int reconfiguration;
    int is_meta;
    TRecordList<TInputFilter> inputs{nb_inputs};
    int nb_inputs;
    TRecordList<TOutputFilter> outputs{nb_outputs};
    int nb_outputs;
};

struct THWDevice {
    TAvStringPtr name;
    AVHWDeviceType type_;
    TBufferRefPtr device_ref;
};

// Output files and streams log through the library with the address of their class_
// field as context (the library reads the AVClass pointer there, and the records start
// with their virtual table); this maps such an address back to its record.
template <typename TRecord>
TRecord* RecordOfLogContext(void* ALogCtx) {
    static const std::ptrdiff_t offset = [] {
        const TRecord probe{};
        return reinterpret_cast<const char*>(&probe.class_) - reinterpret_cast<const char*>(&probe);
    }();
    return reinterpret_cast<TRecord*>(static_cast<char*>(ALogCtx) - offset);
}

} // namespace vexmo
