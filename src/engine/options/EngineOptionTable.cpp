// The engine's option table.  Global entries point at fields of the engine instance the
// table belongs to; per-file entries address fields of TFileOptions by offset.
#include <cstddef>

#include "engine/BaseFFmpeg.h"
#include "engine/options/EngineOptionHandlers.h"
#include "engine/FileOptions.h"
#include "engine/Presets.h"
#include "options/InfoOutput.h"
#include "options/OptCommon.h"
#include "runtime/Assert.h"

namespace vexmo {

namespace {

// These aliases keep the rows below short enough to read as a table. The flags are single
// properties joined with |: what kind of value the option takes, where it is stored, which media
// it concerns and whether it belongs to inputs, outputs or both.
constexpr int ARG = OF_ARG;
constexpr int BOOL = OF_BOOL;
constexpr int EXPERT = OF_EXPERT;
constexpr int STRING = OF_STRING;
constexpr int VIDEO = OF_VIDEO;
constexpr int AUDIO = OF_AUDIO;
constexpr int INT = OF_INT;
constexpr int FLOAT = OF_FLOAT;
constexpr int SUBTITLE = OF_SUBTITLE;
constexpr int INT64 = OF_INT64;
constexpr int EXIT = OF_EXIT;
constexpr int DATA = OF_DATA;
constexpr int PERFILE = OF_PERFILE;
constexpr int OFFSET = OF_OFFSET;
constexpr int SPEC = OF_SPEC;
constexpr int TIME = OF_TIME;
constexpr int DOUBLE = OF_DOUBLE;
constexpr int INPUT = OF_INPUT;
constexpr int OUTPUT = OF_OUTPUT;

// Gives the byte position of a field inside TFileOptions, so one row serves the record of every
// file. An offset carries no type: a FLOAT row naming an integer field would still compile, so the
// type flag must be matched to the field by hand. Rows built with OFF also carry OFFSET or SPEC,
// which tells such a number apart from a real address.
#define OFF(field) OptOff(offsetof(TFileOptions, field))

} // namespace

void FillOptionTable(TBaseFFmpeg& E) {
    TOptionDef* table = E.FOptionDefs.data();
    int n = FillCommonOptions(table);
    auto add = [&](const char* name, int flags, TOptUnion u, const char* help,
                   const char* argname = nullptr) {
        VX_ASSERT(n < EngineOptionCount);
        table[n++] = TOptionDef{name, flags, u, help, argname};
    };

    // main options
    add("f", ARG | STRING | OFFSET | INPUT | OUTPUT, OFF(forced_format), "force format", "fmt");
    add("y", BOOL, OptDst(&E.Ffile_overwrite), "overwrite output files");
    add("n", BOOL, OptDst(&E.Fno_file_overwrite), "never overwrite output files");
    add("ignore_unknown", BOOL, OptDst(&E.Fignore_unknown_streams), "Ignore unknown stream types");
    add("copy_unknown", BOOL | EXPERT, OptDst(&E.Fcopy_unknown_streams), "Copy unknown stream types");
    add("recast_media", BOOL | EXPERT, OptDst(&E.Frecast_media),
        "allow recasting stream type in order to force a decoder of different media type");
    add("c", ARG | STRING | SPEC | INPUT | OUTPUT, OFF(codec_names), "codec name", "codec");
    add("codec", ARG | STRING | SPEC | INPUT | OUTPUT, OFF(codec_names), "codec name", "codec");
    add("pre", ARG | STRING | SPEC | OUTPUT, OFF(presets), "preset name", "preset");
    add("map", ARG | EXPERT | PERFILE | OUTPUT, OptFunc(OptMap), "set input stream mapping",
        "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]");
    add("map_channel", ARG | EXPERT | PERFILE | OUTPUT, OptFunc(OptMapChannel),
        "map an audio channel from one stream to another (deprecated)",
        "file.stream.channel[:syncfile.syncstream]");
    add("map_metadata", ARG | STRING | SPEC | OUTPUT, OFF(map_metadata),
        "set metadata information of outfile from infile", "outfile[,metadata]:infile[,metadata]");
    add("map_chapters", ARG | EXPERT | INT | OFFSET | OUTPUT, OFF(map_chapters),
        "set chapters mapping", "input_file_index");
    add("t", ARG | OFFSET | TIME | INPUT | OUTPUT, OFF(recording_time),
        "record or transcode \"duration\" seconds of audio/video", "duration");
    add("to", ARG | OFFSET | TIME | INPUT | OUTPUT, OFF(time_stop), "record or transcode stop time",
        "time_stop");
    add("fs", ARG | INT64 | OFFSET | OUTPUT, OFF(limit_size), "set the limit file size in bytes",
        "limit_size");
    add("ss", ARG | OFFSET | TIME | INPUT | OUTPUT, OFF(start_time), "set the start time offset",
        "time_off");
    add("sseof", ARG | OFFSET | TIME | INPUT, OFF(start_time_eof),
        "set the start time offset relative to EOF", "time_off");
    add("seek_timestamp", ARG | INT | OFFSET | INPUT, OFF(seek_timestamp),
        "enable/disable seeking by timestamp with -ss");
    add("accurate_seek", BOOL | EXPERT | OFFSET | INPUT, OFF(accurate_seek),
        "enable/disable accurate seeking with -ss");
    add("isync", ARG | EXPERT | INT | OFFSET | INPUT, OFF(input_sync_ref),
        "Indicate the input index for sync reference", "sync ref");
    add("itsoffset", ARG | EXPERT | OFFSET | TIME | INPUT, OFF(input_ts_offset),
        "set the input ts offset", "time_off");
    add("itsscale", ARG | EXPERT | SPEC | DOUBLE | INPUT, OFF(ts_scale), "set the input ts scale",
        "scale");
    add("timestamp", ARG | PERFILE | OUTPUT, OptFunc(OptRecordingTimestamp),
        "set the recording timestamp ('now' to set the current time)", "time");
    add("metadata", ARG | STRING | SPEC | OUTPUT, OFF(metadata), "add metadata", "string=string");
    add("program", ARG | STRING | SPEC | OUTPUT, OFF(program), "add program with specified streams",
        "title=string:st=number...");
    add("dframes", ARG | EXPERT | PERFILE | OUTPUT, OptFunc(OptDataFrames),
        "set the number of data frames to output", "number");
    add("progress", ARG | EXPERT, OptFunc(OptProgress),
        "write program-readable progress information", "url");
    add("dump", BOOL | EXPERT, OptDst(&E.Fdo_pkt_dump), "dump each input packet");
    add("hex", BOOL | EXPERT, OptDst(&E.Fdo_hex_dump),
        "when dumping packets, also dump the payload");
    add("re", BOOL | EXPERT | OFFSET | INPUT, OFF(rate_emu),
        "read input at native frame rate; equivalent to -readrate 1", "");
    add("readrate", ARG | EXPERT | FLOAT | OFFSET | INPUT, OFF(readrate),
        "read input at specified rate", "speed");
    add("target", ARG | PERFILE | OUTPUT, OptFunc(OptTarget),
        "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\" or \"dv50\" with optional "
        "prefixes \"pal-\", \"ntsc-\" or \"film-\")",
        "type");
    add("vsync", ARG | EXPERT, OptFunc(OptVsync),
        "set video sync method globally; deprecated, use -fps_mode", "");
    add("frame_drop_threshold", ARG | EXPERT | FLOAT, OptDst(&E.Fframe_drop_threshold),
        "frame drop threshold", "");
    add("adrift_threshold", ARG | EXPERT | FLOAT, OptDst(&E.Faudio_drift_threshold),
        "audio drift threshold", "threshold");
    add("copyts", BOOL | EXPERT, OptDst(&E.Fcopy_ts), "copy timestamps");
    add("start_at_zero", BOOL | EXPERT, OptDst(&E.Fstart_at_zero),
        "shift input timestamps to start at 0 when using copyts");
    add("copytb", ARG | EXPERT | INT, OptDst(&E.Fcopy_tb),
        "copy input stream time base when stream copying", "mode");
    add("shortest", BOOL | EXPERT | OFFSET | OUTPUT, OFF(shortest),
        "finish encoding within shortest input");
    add("shortest_buf_duration", ARG | EXPERT | FLOAT | OFFSET | OUTPUT, OFF(shortest_buf_duration),
        "maximum buffering duration (in seconds) for the -shortest option");
    add("bitexact", BOOL | EXPERT | OFFSET | INPUT | OUTPUT, OFF(bitexact), "bitexact mode");
    add("apad", ARG | STRING | SPEC | OUTPUT, OFF(apad), "audio pad", "");
    add("dts_delta_threshold", ARG | EXPERT | FLOAT, OptDst(&E.Fdts_delta_threshold),
        "timestamp discontinuity delta threshold", "threshold");
    add("dts_error_threshold", ARG | EXPERT | FLOAT, OptDst(&E.Fdts_error_threshold),
        "timestamp error delta threshold", "threshold");
    add("xerror", BOOL | EXPERT, OptDst(&E.Fexit_on_error), "exit on error", "error");
    add("abort_on", ARG | EXPERT, OptFunc(OptAbortOn), "abort on the specified condition flags",
        "flags");
    add("copyinkf", BOOL | EXPERT | SPEC | OUTPUT, OFF(copy_initial_nonkeyframes),
        "copy initial non-keyframes");
    add("copypriorss", ARG | EXPERT | INT | SPEC | OUTPUT, OFF(copy_prior_start),
        "copy or discard frames before start time");
    add("frames", ARG | INT64 | SPEC | OUTPUT, OFF(max_frames), "set the number of frames to output",
        "number");
    add("tag", ARG | EXPERT | STRING | SPEC | INPUT | OUTPUT, OFF(codec_tags),
        "force codec tag/fourcc", "fourcc/tag");
    add("q", ARG | EXPERT | SPEC | DOUBLE | OUTPUT, OFF(qscale), "use fixed quality scale (VBR)", "q");
    add("qscale", ARG | EXPERT | PERFILE | OUTPUT, OptFunc(OptQscale),
        "use fixed quality scale (VBR)", "q");
    add("profile", ARG | EXPERT | PERFILE | OUTPUT, OptFunc(OptProfile), "set profile", "profile");
    add("filter", ARG | STRING | SPEC | OUTPUT, OFF(filters), "set stream filtergraph",
        "filter_graph");
    add("filter_threads", ARG, OptFunc(OptFilterThreads), "number of non-complex filter threads");
    add("filter_script", ARG | STRING | SPEC | OUTPUT, OFF(filter_scripts),
        "read stream filtergraph description from a file", "filename");
    add("reinit_filter", ARG | INT | SPEC | INPUT, OFF(reinit_filters),
        "reinit filtergraph on input parameter changes");
    add("filter_complex", ARG | EXPERT, OptFunc(OptFilterComplex), "create a complex filtergraph",
        "graph_description");
    add("filter_complex_threads", ARG, OptFunc(OptFilterComplexThreads),
        "number of threads for -filter_complex");
    add("lavfi", ARG | EXPERT, OptFunc(OptFilterComplex), "create a complex filtergraph",
        "graph_description");
    add("filter_complex_script", ARG | EXPERT, OptFunc(OptFilterComplexScript),
        "read complex filtergraph description from a file", "filename");
    add("auto_conversion_filters", BOOL | EXPERT, OptDst(&E.Fauto_conversion_filters),
        "enable automatic conversion filters globally");
    add("stats", BOOL, OptDst(&E.Fprint_stats), "print progress report during encoding");
    add("stats_period", ARG | EXPERT, OptFunc(OptStatsPeriod),
        "set the period at which ffmpeg updates stats and -progress output", "time");
    add("attach", ARG | EXPERT | PERFILE | OUTPUT, OptFunc(OptAttach),
        "add an attachment to the output file", "filename");
    add("dump_attachment", ARG | EXPERT | STRING | SPEC | INPUT, OFF(dump_attachment),
        "extract an attachment into a file", "filename");
    add("stream_loop", ARG | EXPERT | INT | OFFSET | INPUT, OFF(stream_loop),
        "set number of times input stream shall be looped", "loop count");
    add("debug_ts", BOOL | EXPERT, OptDst(&E.Fdebug_ts), "print timestamp debugging info");
    add("discard", ARG | STRING | SPEC | INPUT, OFF(discard), "discard", "");
    add("disposition", ARG | STRING | SPEC | OUTPUT, OFF(disposition), "disposition", "");
    add("thread_queue_size", ARG | EXPERT | INT | OFFSET | INPUT | OUTPUT, OFF(thread_queue_size),
        "set the maximum number of queued packets from the demuxer");
    add("find_stream_info", BOOL | EXPERT | OFFSET | INPUT, OFF(find_stream_info),
        "read and decode the streams to fill missing information with heuristics");
    add("bits_per_raw_sample", ARG | EXPERT | INT | OFFSET | SPEC | OUTPUT, OFF(bits_per_raw_sample),
        "set the number of bits per raw sample", "number");
    add("stats_enc_pre", ARG | EXPERT | STRING | SPEC | OUTPUT, OFF(enc_stats_pre),
        "write encoding stats before encoding");
    add("stats_enc_post", ARG | EXPERT | STRING | SPEC | OUTPUT, OFF(enc_stats_post),
        "write encoding stats after encoding");
    add("stats_mux_pre", ARG | EXPERT | STRING | SPEC | OUTPUT, OFF(mux_stats),
        "write packets stats before muxing");
    add("stats_enc_pre_fmt", ARG | EXPERT | STRING | SPEC | OUTPUT, OFF(enc_stats_pre_fmt),
        "format of the stats written with -stats_enc_pre");
    add("stats_enc_post_fmt", ARG | EXPERT | STRING | SPEC | OUTPUT, OFF(enc_stats_post_fmt),
        "format of the stats written with -stats_enc_post");
    add("stats_mux_pre_fmt", ARG | EXPERT | STRING | SPEC | OUTPUT, OFF(mux_stats_fmt),
        "format of the stats written with -stats_mux_pre");

    // video options
    add("vframes", ARG | VIDEO | PERFILE | OUTPUT, OptFunc(OptVideoFrames),
        "set the number of video frames to output", "number");
    add("r", ARG | STRING | VIDEO | SPEC | INPUT | OUTPUT, OFF(frame_rates),
        "set frame rate (Hz value, fraction or abbreviation)", "rate");
    add("fpsmax", ARG | STRING | VIDEO | SPEC | OUTPUT, OFF(max_frame_rates),
        "set max frame rate (Hz value, fraction or abbreviation)", "rate");
    add("s", ARG | STRING | VIDEO | SUBTITLE | SPEC | INPUT | OUTPUT, OFF(frame_sizes),
        "set frame size (WxH or abbreviation)", "size");
    add("aspect", ARG | STRING | VIDEO | SPEC | OUTPUT, OFF(frame_aspect_ratios),
        "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)", "aspect");
    add("pix_fmt", ARG | EXPERT | STRING | VIDEO | SPEC | INPUT | OUTPUT, OFF(frame_pix_fmts),
        "set pixel format", "format");
    add("display_rotation", ARG | VIDEO | SPEC | DOUBLE | INPUT, OFF(display_rotations),
        "set pure counter-clockwise rotation in degrees for stream(s)", "angle");
    add("display_hflip", BOOL | VIDEO | SPEC | INPUT, OFF(display_hflips),
        "set display horizontal flip for stream(s) (overrides any display rotation if it is not "
        "set)");
    add("display_vflip", BOOL | VIDEO | SPEC | INPUT, OFF(display_vflips),
        "set display vertical flip for stream(s) (overrides any display rotation if it is not "
        "set)");
    add("vn", BOOL | VIDEO | OFFSET | INPUT | OUTPUT, OFF(no_video), "disable video");
    add("rc_override", ARG | EXPERT | STRING | VIDEO | SPEC | OUTPUT, OFF(rc_overrides),
        "rate control override for specific intervals", "override");
    add("vcodec", ARG | VIDEO | PERFILE | INPUT | OUTPUT, OptFunc(OptVideoCodec),
        "force video codec ('copy' to copy stream)", "codec");
    add("timecode", ARG | VIDEO | PERFILE | OUTPUT, OptFunc(OptTimecode),
        "set initial TimeCode value.", "hh:mm:ss[:;.]ff");
    add("pass", ARG | VIDEO | INT | SPEC | OUTPUT, OFF(pass), "select the pass number (1 to 3)", "n");
    add("passlogfile", ARG | EXPERT | STRING | VIDEO | SPEC | OUTPUT, OFF(passlogfiles),
        "select two pass log file name prefix", "prefix");
    add("psnr", BOOL | EXPERT | VIDEO, OptDst(&E.Fdo_psnr),
        "calculate PSNR of compressed frames (deprecated, use -flags +psnr)");
    add("vstats", EXPERT | VIDEO, OptFunc(OptVstats), "dump video coding statistics to file");
    add("vstats_file", ARG | EXPERT | VIDEO, OptFunc(OptVstatsFile),
        "dump video coding statistics to file", "file");
    add("vstats_version", ARG | EXPERT | VIDEO | INT, OptDst(&E.Fvstats_version),
        "Version of the vstats format to use.");
    add("vf", ARG | VIDEO | PERFILE | OUTPUT, OptFunc(OptVideoFilters), "set video filters",
        "filter_graph");
    add("intra_matrix", ARG | EXPERT | STRING | VIDEO | SPEC | OUTPUT, OFF(intra_matrices),
        "specify intra matrix coeffs", "matrix");
    add("inter_matrix", ARG | EXPERT | STRING | VIDEO | SPEC | OUTPUT, OFF(inter_matrices),
        "specify inter matrix coeffs", "matrix");
    add("chroma_intra_matrix", ARG | EXPERT | STRING | VIDEO | SPEC | OUTPUT,
        OFF(chroma_intra_matrices), "specify intra matrix coeffs", "matrix");
    add("top", ARG | EXPERT | VIDEO | INT | SPEC | INPUT | OUTPUT, OFF(top_field_first),
        "top=1/bottom=0/auto=-1 field first", "");
    add("vtag", ARG | EXPERT | VIDEO | PERFILE | OUTPUT, OptFunc(OptOldTag),
        "force video tag/fourcc", "fourcc/tag");
    add("qphist", BOOL | EXPERT | VIDEO, OptDst(&E.Fqp_hist), "show QP histogram");
    add("fps_mode", ARG | EXPERT | STRING | VIDEO | SPEC | OUTPUT, OFF(fps_mode),
        "set framerate mode for matching video streams; overrides vsync");
    add("force_fps", BOOL | EXPERT | VIDEO | SPEC | OUTPUT, OFF(force_fps),
        "force the selected framerate, disable the best supported framerate selection");
    add("streamid", ARG | EXPERT | VIDEO | PERFILE | OUTPUT, OptFunc(OptStreamId),
        "set the value of an outfile streamid", "streamIndex:value");
    add("force_key_frames", ARG | EXPERT | STRING | VIDEO | SPEC | OUTPUT, OFF(forced_key_frames),
        "force key frames at specified timestamps", "timestamps");
    add("b", ARG | VIDEO | PERFILE | OUTPUT, OptFunc(OptBitrate), "video bitrate (please use -b:v)",
        "bitrate");
    add("hwaccel", ARG | EXPERT | STRING | VIDEO | SPEC | INPUT, OFF(hwaccels),
        "use HW accelerated decoding", "hwaccel name");
    add("hwaccel_device", ARG | EXPERT | STRING | VIDEO | SPEC | INPUT, OFF(hwaccel_devices),
        "select a device for HW acceleration", "devicename");
    add("hwaccel_output_format", ARG | EXPERT | STRING | VIDEO | SPEC | INPUT,
        OFF(hwaccel_output_formats), "select output format used with HW accelerated decoding",
        "format");
    add("hwaccels", EXIT, OptFunc(OptShowListing<ListHWAccelLines>), "show available HW acceleration methods");
    add("autorotate", ARG | BOOL | EXPERT | SPEC | INPUT, OFF(autorotate),
        "automatically insert correct rotate filters");
    // Output streams read -autoscale when they are set up, so it belongs to outputs.
    add("autoscale", ARG | BOOL | EXPERT | SPEC | OUTPUT, OFF(autoscale),
        "automatically insert a scale filter at the end of the filter graph");
    add("fix_sub_duration_heartbeat", BOOL | EXPERT | VIDEO | SPEC | OUTPUT,
        OFF(fix_sub_duration_heartbeat),
        "set this video output stream to be a heartbeat stream for fix_sub_duration, according "
        "to which subtitles should be split at random access points");

    // audio options
    add("aframes", ARG | AUDIO | PERFILE | OUTPUT, OptFunc(OptAudioFrames),
        "set the number of audio frames to output", "number");
    add("aq", ARG | AUDIO | PERFILE | OUTPUT, OptFunc(OptAudioQuality),
        "set audio quality (codec-specific)", "quality");
    add("ar", ARG | AUDIO | INT | SPEC | INPUT | OUTPUT, OFF(audio_sample_rate),
        "set audio sampling rate (in Hz)", "rate");
    add("ac", ARG | AUDIO | INT | SPEC | INPUT | OUTPUT, OFF(audio_channels),
        "set number of audio channels", "channels");
    add("an", BOOL | AUDIO | OFFSET | INPUT | OUTPUT, OFF(no_audio), "disable audio");
    add("acodec", ARG | AUDIO | PERFILE | INPUT | OUTPUT, OptFunc(OptAudioCodec),
        "force audio codec ('copy' to copy stream)", "codec");
    add("ab", ARG | AUDIO | PERFILE | OUTPUT, OptFunc(OptBitrate), "audio bitrate (please use -b:a)",
        "bitrate");
    add("atag", ARG | EXPERT | AUDIO | PERFILE | OUTPUT, OptFunc(OptOldTag),
        "force audio tag/fourcc", "fourcc/tag");
    add("sample_fmt", ARG | EXPERT | STRING | AUDIO | SPEC | INPUT | OUTPUT, OFF(sample_fmts),
        "set sample format", "format");
    add("channel_layout", ARG | EXPERT | STRING | AUDIO | SPEC | INPUT | OUTPUT,
        OFF(audio_ch_layouts), "set channel layout", "layout");
    add("ch_layout", ARG | EXPERT | STRING | AUDIO | SPEC | INPUT | OUTPUT, OFF(audio_ch_layouts),
        "set channel layout", "layout");
    add("af", ARG | AUDIO | PERFILE | OUTPUT, OptFunc(OptAudioFilters), "set audio filters",
        "filter_graph");
    add("guess_layout_max", ARG | EXPERT | AUDIO | INT | SPEC | INPUT, OFF(guess_layout_max),
        "set the maximum number of channels to try to guess the channel layout");

    // subtitle options
    add("sn", BOOL | SUBTITLE | OFFSET | INPUT | OUTPUT, OFF(no_subtitle), "disable subtitle");
    add("scodec", ARG | SUBTITLE | PERFILE | INPUT | OUTPUT, OptFunc(OptSubtitleCodec),
        "force subtitle codec ('copy' to copy stream)", "codec");
    add("stag", ARG | EXPERT | SUBTITLE | PERFILE | OUTPUT, OptFunc(OptOldTag),
        "force subtitle tag/fourcc", "fourcc/tag");
    add("fix_sub_duration", BOOL | EXPERT | SUBTITLE | SPEC | INPUT, OFF(fix_sub_duration),
        "fix subtitles duration");
    add("canvas_size", ARG | STRING | SUBTITLE | SPEC | INPUT, OFF(canvas_sizes),
        "set canvas size (WxH or abbreviation)", "size");

    // muxer options
    add("muxdelay", ARG | EXPERT | FLOAT | OFFSET | OUTPUT, OFF(muxdelay),
        "set the maximum demux-decode delay", "seconds");
    add("muxpreload", ARG | EXPERT | FLOAT | OFFSET | OUTPUT, OFF(muxpreload),
        "set the initial demux-decode delay", "seconds");
    add("sdp_file", ARG | EXPERT | OUTPUT, OptFunc(OptSdpFile),
        "specify a file in which to print sdp information", "file");
    add("time_base", ARG | EXPERT | STRING | SPEC | OUTPUT, OFF(time_bases),
        "set the desired time base hint for output stream (1:24, 1:48000 or 0.04166, 2.0833e-5)",
        "ratio");
    add("enc_time_base", ARG | EXPERT | STRING | SPEC | OUTPUT, OFF(enc_time_bases),
        "set the desired time base for the encoder (1:24, 1:48000 or 0.04166, 2.0833e-5). two "
        "special values are defined - 0 = use frame rate (video) or sample rate (audio),-1 = "
        "match source time base",
        "ratio");
    add("bsf", ARG | EXPERT | STRING | SPEC | OUTPUT, OFF(bitstream_filters),
        "A comma-separated list of bitstream filters", "bitstream_filters");
    add("absf", ARG | EXPERT | AUDIO | PERFILE | OUTPUT, OptFunc(OptOldTag), "deprecated",
        "audio bitstream_filters");
    add("vbsf", ARG | EXPERT | VIDEO | PERFILE | OUTPUT, OptFunc(OptOldTag), "deprecated",
        "video bitstream_filters");
    add("apre", ARG | EXPERT | AUDIO | PERFILE | OUTPUT, OptFunc(OptPreset),
        "set the audio options to the indicated preset", "preset");
    add("vpre", ARG | EXPERT | VIDEO | PERFILE | OUTPUT, OptFunc(OptPreset),
        "set the video options to the indicated preset", "preset");
    add("spre", ARG | EXPERT | SUBTITLE | PERFILE | OUTPUT, OptFunc(OptPreset),
        "set the subtitle options to the indicated preset", "preset");
    add("fpre", ARG | EXPERT | PERFILE | OUTPUT, OptFunc(OptPreset),
        "set options from indicated preset file", "filename");
    add("max_muxing_queue_size", ARG | EXPERT | INT | SPEC | OUTPUT, OFF(max_muxing_queue_size),
        "maximum number of packets that can be buffered while waiting for all streams to "
        "initialize",
        "packets");
    add("muxing_queue_data_threshold", ARG | EXPERT | INT | SPEC | OUTPUT,
        OFF(muxing_queue_data_threshold),
        "set the threshold after which max_muxing_queue_size is taken into account", "bytes");

    // data codec support
    add("dcodec", ARG | EXPERT | DATA | PERFILE | INPUT | OUTPUT, OptFunc(OptDataCodec),
        "force data codec ('copy' to copy stream)", "codec");
    add("dn", BOOL | VIDEO | OFFSET | INPUT | OUTPUT, OFF(no_data), "disable data");

    // hardware devices
    add("qsv_device", ARG | EXPERT, OptFunc(OptQsvDevice),
        "set QSV hardware device (DirectX adapter index, DRM path or X11 display name)", "device");
    add("init_hw_device", ARG | EXPERT, OptFunc(OptInitHWDevice), "initialise hardware device",
        "args");
    add("filter_hw_device", ARG | EXPERT, OptFunc(OptFilterHWDevice),
        "set hardware device used when filtering", "device");

    // the engine's own
    add("VideoHookBitsPixel", ARG | EXPERT | VIDEO, OptFunc(OptVideoHookBitsPixel),
        "specifies the number of adjacent color bits on each plane needed to define a pixel. one "
        "of (8, 15[555, BI_RGB], 16[565, BI_BITFIELDS], 24, 32), default to 32",
        "bpp");

    VX_ASSERT(n == EngineOptionCount);
    table[n] = TOptionDef{nullptr, 0, OptDst(nullptr), nullptr, nullptr};
}

#undef OFF

} // namespace vexmo
