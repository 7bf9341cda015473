// Output stream constructors: the common part and the audio, subtitle, data, unknown
// and attachment streams (video is in FFmpegMuxVideo.cpp).
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegMuxStreamSetup.h"
#include "options/CodecOptions.h"
#include "options/ErrorText.h"
#include "engine/FileOptions.h"
#include "options/LibraryLog.h"
#include "engine/ParseFlow.h"
#include "engine/PerStreamOptions.h"
#include "engine/Presets.h"
#include "runtime/AVPtr.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// Used for each of the three stats files when a path was given without a format of its own.
const char* const DefaultStatsFormat = "{fidx} {sidx} {n} {t}";

// The class record is built once, on the first call, and shared by the output streams. item_name
// reads log_name at the moment a message is logged, so text that AppendLogName adds later shows up
// in the messages without further work.
const AVClass* OutputStreamClass() {
    static const AVClass cls = [] {
        AVClass c{};
        c.class_name = "OutputStream";
        c.item_name = [](void* ACtx) -> const char* { return RecordOfLogContext<TMuxStream>(ACtx)->log_name; };
        c.version = LIBAVUTIL_VERSION_INT;
        c.category = AV_CLASS_CATEGORY_MUXER;
        return c;
    }();
    return &cls;
}

// Taking the array by reference keeps sizeof at 32, which bounds the write. "aost#0:1" uses 8
// characters, so 23 more fit before the terminator and longer text is cut.
void AppendLogName(char (&AName)[32], const char* AText) {
    size_t len = std::strlen(AName);
    std::snprintf(AName + len, sizeof(AName) - len, "%s", AText);
}

// 0 with the encoder (nullptr: stream copy) in AEnc, or AVERROR_ENCODER_NOT_FOUND.
int ChooseEncoder(TMuxer* AMux, TFileOptions& AOptions, AVStream* AStream, const AVCodec** AEnc) {
    TBaseFFmpeg& engine = *AMux->engine;
    AVFormatContext* oc = AMux->fmt_ctx.get();
    // The media type must already be in codecpar; AddOutputStream sets it just before the call.
    const AVMediaType type = AStream->codecpar->codec_type;
    const char* name = nullptr;
    GetPerStreamOption("codec_names_str", name, oc, AStream, AOptions);
    *AEnc = nullptr;
    // Types outside these three get no automatic encoder, but a codec named by the user is still
    // looked up for them. That is how AddDataStream and AddUnknownStream can end up with an
    // encoder and refuse it.
    const bool encodable = type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO ||
                           type == AVMEDIA_TYPE_SUBTITLE;
    // "copy" is a keyword and not a codec name, so it has to be caught before the lookup. codec_id
    // is left untouched here.
    if (name && std::strcmp(name, "copy") == 0) return 0;
    if (name) {
        *AEnc = FindCodecByName(engine, nullptr, name, type, true);
        AStream->codecpar->codec_id = (*AEnc)->id;
        return 0;
    }
    if (!encodable) return 0;
    // Without a name the container decides. The output URL is passed too, because formats such as
    // image sequences pick the codec by file extension.
    AStream->codecpar->codec_id = av::format.av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type);
    *AEnc = av::codec.avcodec_find_encoder(AStream->codecpar->codec_id);
    // The reason is logged here, where format and codec are known; AddOutputStream turns the
    // returned code into an exception.
    if (!*AEnc) {
        FFLogger().Log(&engine, llFatal,
                       "Automatic encoder selection failed Default encoder for format %s (codec %s) is "
                       "probably disabled. Please choose an encoder manually.",
                       oc->oformat->name, av::codec.avcodec_get_name(AStream->codecpar->codec_id));
        return AVERROR_ENCODER_NOT_FOUND;
    }
    return 0;
}

// Reads an encoder preset (-pre): "key=value" lines, '#' comments; existing keys stay.
void ApplyEncoderPreset(TMuxer* AMux, TMuxStream* AStream, const char* APreset, const AVCodec* AEnc) {
    TBaseFFmpeg& engine = *AMux->engine;
    std::string file_name;
    // The smart pointer closes the file on every way out, including the exceptions raised while
    // parsing.
    TFilePtr f(OpenEncoderPresetFile(file_name, APreset, AEnc->name));
    if (!f) engine.RaiseExceptionFmt(llFatal, "Preset %s specified, but could not be opened.", APreset);
    char line[1000];
    while (av::libc.fgets(line, sizeof(line), f.get())) {
        // Cuts at the first CR or LF, so files with Windows line ends work too. A last line
        // without a line end is unaffected, since the terminator is then overwritten with itself.
        line[std::strcspn(line, "\r\n")] = 0;
        if (!line[0] || line[0] == '#') continue;
        // Splitting happens at the first '=' alone: "b=128k" gives key "b" and value "128k", and
        // "x264-params=keyint=50" keeps "keyint=50" as the value. Spaces are not trimmed.
        char* eq = std::strchr(line, '=');
        if (!eq) engine.RaiseException("Invalid line found in the preset file.");
        *eq = 0;
        // Options already in encoder_opts win over the preset, and within the file the first line
        // with a given key wins. This relies on ApplyEncodingOptions having filled the dictionary
        // beforehand.
        av::util.av_dict_set(InOut(AStream->encoder_opts), line, eq + 1, AV_DICT_DONT_OVERWRITE);
    }
}

void SetupStatsFiles(TMuxer* AMux, TFileOptions& AOptions, TMuxStream* AStream) {
    TBaseFFmpeg& engine = *AMux->engine;
    AVFormatContext* oc = AMux->fmt_ctx.get();
    AVStream* st = AStream->st;
    // One row for each kind of statistics: the option with the file path, the option with the line
    // format, the record to fill, and whether it is the variant taken before encoding. A new kind
    // needs just another row.
    struct TStatsSpec {
        const char* path_key;
        const char* fmt_key;
        TEncStats* stats;
        bool pre;
    } specs[] = {
        {"enc_stats_pre_str", "enc_stats_pre_fmt_str", &AStream->enc_stats_pre, true},
        {"enc_stats_post_str", "enc_stats_post_fmt_str", &AStream->enc_stats_post, false},
        {"mux_stats_str", "mux_stats_fmt_str", &AStream->mux_stats, false},
    };
    for (const TStatsSpec& s : specs) {
        const char* path = nullptr;
        GetPerStreamOption(s.path_key, path, oc, st, AOptions);
        // The path switches the statistics on; a format given without a path has no effect.
        if (!path) continue;
        // Set before the lookup, so it stays in force when no format matches this stream.
        const char* format = DefaultStatsFormat;
        GetPerStreamOption(s.fmt_key, format, oc, st, AOptions);
        if (InitEncStats(engine, AStream, *s.stats, s.pre, path, format) < 0)
            engine.RaiseException("enc_stats_init() failed");
    }
}

// Accepts a ratio such as "1:25" or an expression such as "0.04", both giving 1/25. A zero
// denominator is refused in either mode. With ANumeratorMustBePositive false, "0" and "-1" pass
// through as 0/1 and -1/1, which the encoder time base allows and the stream time base does not.
AVRational ParseTimeBase(TBaseFFmpeg& AEngine, const char* AText, bool ANumeratorMustBePositive) {
    AVRational q{};
    if (av::util.av_parse_ratio(&q, AText, INT_MAX, 0, nullptr) < 0 || q.den <= 0 ||
        (ANumeratorMustBePositive && q.num <= 0))
        AEngine.RaiseExceptionFmt(llFatal, "Invalid time base: %s", AText);
    return q;
}

// Text that is a number from start to end, in decimal, octal or 0x notation, is used as the tag
// value. Other text is packed as a four-character code with the first character in the lowest
// byte: "avc1" becomes 0x31637661.
uint32_t ParseStreamTag(const char* AText) {
    char* end = nullptr;
    uint32_t tag = static_cast<uint32_t>(std::strtol(AText, &end, 0));
    // Both tests are needed: the first rejects text without digits, including an empty one, the
    // second rejects text that merely starts with digits.
    if (end != AText && *end == 0) return tag;
    tag = 0;
    // Shorter text leaves the upper bytes zero, and characters after the fourth are ignored. The
    // cast to uint8_t keeps characters above 127 from being sign-extended into the other bytes.
    for (int i = 0; i < 4 && AText[i]; ++i)
        tag |= static_cast<uint32_t>(static_cast<uint8_t>(AText[i])) << (8 * i);
    return tag;
}

// Warns once per output file when an unspecific -frames also limits other streams.
void WarnUnspecificFrames(TMuxer* AMux, TFileOptions& AOptions, AVMediaType AType) {
    if (AType == AVMEDIA_TYPE_VIDEO) return;
    // The newest stream is already in the list, hence the - 1. An earlier stream that is not video
    // means this check has run for the file before: with video, audio, audio, the second stream
    // gets past this loop and the third returns here.
    for (int i = 0; i < AMux->nb_streams - 1; ++i)
        if (AMux->streams[i]->st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return;
    for (int i = 0; i < AOptions.max_frames.nb_opt; ++i) {
        // An option with a stream specifier was aimed on purpose, so it gives no reason to warn.
        if (AOptions.max_frames.opt[i].specifier[0]) continue;
        FFLogger().Log(AMux->engine, llWarning,
                       "Applying unspecific -frames to non video streams, maybe you meant -vframes ?");
        return;
    }
}

// encoder_opts has to be filled before the preset is applied: the preset only adds missing keys,
// and a reset afterwards would throw its entries away.
void ApplyEncodingOptions(TMuxer* AMux, TFileOptions& AOptions, TMuxStream* AStream, const AVCodec* AEnc) {
    TOutputStream& ost = *AStream;
    AVFormatContext* oc = AMux->fmt_ctx.get();
    ost.encoder_opts.reset(CodecOptionsForStream(AOptions.group->codec_opts, AEnc->id, oc, ost.st, AEnc));
    // Scaling is on unless the option turns it off for this stream.
    ost.autoscale = 1;
    GetPerStreamOption("autoscale_i", ost.autoscale, oc, ost.st, AOptions);
    const char* preset = nullptr;
    GetPerStreamOption("presets_str", preset, oc, ost.st, AOptions);
    if (preset && *preset) ApplyEncoderPreset(AMux, AStream, preset, AEnc);
    const AVMediaType type = ost.st->codecpar->codec_type;
    // Subtitle encoders get no statistics files, even when the options match the stream.
    if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) SetupStatsFiles(AMux, AOptions, AStream);
}

} // namespace

// Later steps lean on earlier ones: the record and its media type come first, then the encoder
// choice, then the encoder options, and last the settings that write into the encoder context.
// AIst may be nullptr for a stream without an input stream. The returned pointer does not own the
// record; AMux->streams does.
TMuxStream* AddOutputStream(TMuxer* AMux, TFileOptions& AOptions, AVMediaType AType, TInputStream* AIst) {
    TBaseFFmpeg& engine = *AMux->engine;
    AVFormatContext* oc = AMux->fmt_ctx.get();
    AVStream* st = av::format.avformat_new_stream(oc, nullptr);
    if (!st) engine.RaiseException(ErrorText(AVERROR(ENOMEM)));
    // Ids are assigned by position. With two ids and three streams, the third keeps the id the
    // library gave it.
    if (st->index < AOptions.nb_stream_ids) st->id = AOptions.stream_ids[st->index];

    auto* ms = AMux->streams.Append(std::make_unique<TMuxStream>());
    TOutputStream& ost = *ms;
    ost.class_ = OutputStreamClass();
    ost.file_index = AMux->index;
    // Append has already counted the new stream, so the last position is its own index.
    ost.index = AMux->nb_streams - 1;
    ost.st = st;
    ost.ist = AIst;
    ost.kf.ref_pts = AV_NOPTS_VALUE;
    // -1 means the stream is in no sync queue; RunMuxSyncQueue then writes its packets directly.
    ost.sq_idx_encode = ost.sq_idx_mux = -1;
    const char* type_name = av::util.av_get_media_type_string(AType);
    // Gives for example "aost#0:1", later extended to "aost#0:1/aac" or "aost#0:1/copy". The
    // library has no name for the unknown type, and '?' takes its place.
    std::snprintf(ms->log_name, sizeof(ms->log_name), "%cost#%d:%d", type_name ? type_name[0] : '?',
                  ost.file_index, ost.index);
    // Holds pointers to packets that arrive before the muxing thread runs; MuxThreadStart empties
    // it. It starts with room for 8 and, with flags 0, does not grow by itself.
    ms->muxing_queue.reset(av::util.av_fifo_alloc2(8, sizeof(AVPacket*), 0));
    if (!ms->muxing_queue) engine.RaiseException(ErrorText(AVERROR(ENOMEM)));
    // With no previous dts, FixTimestamps has nothing to compare the first packet with and skips
    // its order check.
    ms->last_written_dts = AV_NOPTS_VALUE;
    // ChooseEncoder reads the type from here, so this must come before that call.
    st->codecpar->codec_type = AType;

    const AVCodec* enc = nullptr;
    if (ChooseEncoder(AMux, AOptions, st, &enc) < 0) engine.RaiseException("Error selecting an encoder");
    // From here on, a null enc_ctx is the sign of stream copy that the rest of this function and
    // its callers test.
    if (enc) {
        ost.enc_ctx.reset(av::codec.avcodec_alloc_context3(enc));
        if (!ost.enc_ctx) engine.RaiseException(ErrorText(AVERROR(ENOMEM)));
        AppendLogName(ms->log_name, (std::string("/") + enc->name).c_str());
    } else {
        AppendLogName(ms->log_name, "/copy");
    }
    ost.filtered_frame.reset(av::util.av_frame_alloc());
    ost.pkt.reset(av::codec.av_packet_alloc());
    if (!ost.filtered_frame || !ost.pkt) engine.RaiseException(ErrorText(AVERROR(ENOMEM)));

    if (enc)
        ApplyEncodingOptions(AMux, AOptions, ms, enc);
    else
        ost.encoder_opts.reset(CodecOptionsForStream(AOptions.group->codec_opts, AV_CODEC_ID_NONE, oc, st, nullptr));

    // The file-wide switch decides first. Otherwise the encoder's "flags" text, such as
    // "+bitexact", is evaluated into a local variable just to learn whether that bit is requested;
    // the encoder context itself is not changed.
    if (AOptions.bitexact) {
        ost.bitexact = 1;
    } else if (enc) {
        const AVDictionaryEntry* e = av::util.av_dict_get(ost.encoder_opts.get(), "flags", nullptr, 0);
        int flags = 0;
        const AVOption* o = av::util.av_opt_find(ost.enc_ctx.get(), "flags", nullptr, 0, 0);
        if (e && o && av::util.av_opt_eval_flags(ost.enc_ctx.get(), o, e->value, &flags) >= 0)
            ost.bitexact = (flags & AV_CODEC_FLAG_BITEXACT) != 0;
    }

    const char* time_base = nullptr;
    GetPerStreamOption("time_bases_str", time_base, oc, st, AOptions);
    // This is a request to the muxer, which may settle on another time base when it writes the
    // header. MuxThreadStart therefore reads it again from the stream.
    if (time_base) st->time_base = ParseTimeBase(engine, time_base, true);
    const char* enc_time_base = nullptr;
    GetPerStreamOption("enc_time_bases_str", enc_time_base, oc, st, AOptions);
    if (enc_time_base) ost.enc_timebase = ParseTimeBase(engine, enc_time_base, false);

    // Stands for no limit when -frames does not match the stream.
    ms->max_frames = INT64_MAX;
    GetPerStreamOption("max_frames_i64", ms->max_frames, oc, st, AOptions);
    WarnUnspecificFrames(AMux, AOptions, AType);
    ost.copy_prior_start = -1;
    GetPerStreamOption("copy_prior_start_i", ost.copy_prior_start, oc, st, AOptions);

    const char* bsfs = nullptr;
    GetPerStreamOption("bitstream_filters_str", bsfs, oc, st, AOptions);
    // An empty text counts as no filter. Several filters separated by commas are joined into one
    // filter context.
    if (bsfs && *bsfs) {
        int ret = av::codec.av_bsf_list_parse_str(bsfs, InOut(ms->bsf));
        if (ret < 0)
            engine.RaiseExceptionFmt(llError, "Error parsing bitstream filter sequence \"%s\": %s", bsfs,
                                     ErrorText(ret).c_str());
    }
    const char* tag = nullptr;
    GetPerStreamOption("codec_tags_str", tag, oc, st, AOptions);
    if (tag) {
        // The tag goes to the encoder context as well, so that the stream parameters and the
        // encoder agree on it.
        st->codecpar->codec_tag = ParseStreamTag(tag);
        if (ost.enc_ctx) ost.enc_ctx->codec_tag = st->codecpar->codec_tag;
    }
    // -1 marks the option as not given, since 0 is a valid scale. The encoder works in lambda
    // units: with FF_QP2LAMBDA at 118, a scale of 3 gives 354 and 2.5 gives 295. Stream copy has
    // no quality to set and ignores the option.
    double qscale = -1;
    GetPerStreamOption("qscale_dbl", qscale, oc, st, AOptions);
    if (qscale >= 0 && ost.enc_ctx) {
        ost.enc_ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ost.enc_ctx->global_quality = static_cast<int>(FF_QP2LAMBDA * qscale);
    }
    ms->max_muxing_queue_size = 128;
    GetPerStreamOption("max_muxing_queue_size_i", ms->max_muxing_queue_size, oc, st, AOptions);
    // 50 MiB, that is 52428800 bytes. The option is read into an int, as its "_i" key calls for,
    // and then moved to the field.
    int threshold = 50 * 1024 * 1024;
    GetPerStreamOption("muxing_queue_data_threshold_i", threshold, oc, st, AOptions);
    ms->muxing_queue_data_threshold = threshold;
    GetPerStreamOption("bits_per_raw_sample_i", ost.bits_per_raw_sample, oc, st, AOptions);
    int heartbeat = 0;
    GetPerStreamOption("fix_sub_duration_heartbeat_i", heartbeat, oc, st, AOptions);
    ost.fix_sub_duration_heartbeat = static_cast<unsigned>(heartbeat);

    // Containers with this flag want the codec's setup data in the file header and not repeated in
    // the packets, so the encoder must be told before it is opened.
    if (ost.enc_ctx && (oc->oformat->flags & AVFMT_GLOBALHEADER))
        ost.enc_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Each stream gets its own copy, so the change for 24-bit audio below stays out of the other
    // streams.
    av::util.av_dict_copy(InOut(ost.sws_dict), AOptions.group->sws_dict, 0);
    av::util.av_dict_copy(InOut(ost.swr_opts), AOptions.group->swr_opts, 0);
    // The 24-bit samples travel in 32-bit ones, and the resampler has to know how many bits count.
    // Set after the copy, it replaces a value given by the user.
    if (enc && av::codec.av_get_exact_bits_per_sample(enc->id) == 24)
        av::util.av_dict_set(InOut(ost.swr_opts), "output_sample_bits", "24", 0);
    // The input stream is now needed, so it stops being discarded and the demuxer goes back to the
    // discard level chosen by the user.
    if (AIst) {
        AIst->discard = 0;
        AIst->st->discard = static_cast<AVDiscard>(AIst->user_set_discard);
    }
    ost.last_mux_dts = AV_NOPTS_VALUE;
    ost.last_filter_pts = AV_NOPTS_VALUE;
    GetPerStreamOption("copy_initial_nonkeyframes_i", ost.copy_initial_nonkeyframes, oc, st, AOptions);
    return ms;
}

// Both options may be present after this; the conflict is reported by GetStreamFilterDescription
// for encoded streams and CheckStreamcopyFilters refuses either one for copied streams.
void ReadStreamFilters(TMuxer* AMux, TFileOptions& AOptions, TMuxStream* AStream) {
    TOutputStream& ost = *AStream;
    const char* script = nullptr;
    const char* filters = nullptr;
    GetPerStreamOption("filter_scripts_str", script, AMux->fmt_ctx.get(), ost.st, AOptions);
    GetPerStreamOption("filters_str", filters, AMux->fmt_ctx.get(), ost.st, AOptions);
    if (script) ost.filters_script.reset(av::util.av_strdup(script));
    if (filters) ost.filters.reset(av::util.av_strdup(filters));
    // A text that was given but has no copy means the allocation failed; an option that was not
    // given leaves both sides null and passes.
    if ((script && !ost.filters_script) || (filters && !ost.filters))
        AMux->engine->RaiseException(ErrorText(AVERROR(ENOMEM)));
}

// Expects ReadStreamFilters to have run on the stream. The result is a fresh string owned by the
// caller, independent of the texts in the record.
TAvStringPtr GetStreamFilterDescription(TMuxer* AMux, TOutputStream* AOst) {
    TBaseFFmpeg& engine = *AMux->engine;
    if (AOst->filters && AOst->filters_script) engine.RaiseException("Both -filter and -filter_script set", llError);
    std::string text;
    if (AOst->filters_script) {
        auto content = ReadTextFile(engine, AOst->filters_script.get());
        if (!content) engine.RaiseException("get_ost_filters() failed");
        text = *content;
    } else if (AOst->filters) {
        text = AOst->filters.get();
    } else {
        // These filters pass frames through unchanged, so an encoded stream without filters still
        // has a valid graph description.
        text = AOst->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "null" : "anull";
    }
    TAvStringPtr copy(av::util.av_strdup(text.c_str()));
    if (!copy) engine.RaiseException("get_ost_filters() failed");
    return copy;
}

// The script is tested first, so it is the one named in the message when both were given.
void CheckStreamcopyFilters(TMuxer* AMux, TOutputStream* AOst) {
    if (AOst->filters_script)
        AMux->engine->RaiseExceptionFmt(llError,
                                        "%s \"%s\" was defined, but codec copy was selected.\r\n"
                                        "Filtering and streamcopy cannot be used together.",
                                        "Filtergraph script", AOst->filters_script.get());
    if (AOst->filters)
        AMux->engine->RaiseExceptionFmt(llError,
                                        "%s \"%s\" was defined, but codec copy was selected.\r\n"
                                        "Filtering and streamcopy cannot be used together.",
                                        "Filtergraph", AOst->filters.get());
}

TMuxStream* AddAudioStream(TMuxer* AMux, TFileOptions& AOptions, TInputStream* AIst) {
    TBaseFFmpeg& engine = *AMux->engine;
    TMuxStream* ms = AddOutputStream(AMux, AOptions, AVMEDIA_TYPE_AUDIO, AIst);
    TOutputStream& ost = *ms;
    AVFormatContext* oc = AMux->fmt_ctx.get();
    ReadStreamFilters(AMux, AOptions, ms);
    // The remaining options describe the encoder's input or output, which a copied stream does not
    // have. The filters are still checked so that a request that cannot be met is refused and not
    // silently dropped.
    if (!ost.enc_ctx) {
        CheckStreamcopyFilters(AMux, &ost);
        return ms;
    }
    AVCodecContext* enc = ost.enc_ctx.get();
    int channels = 0;
    GetPerStreamOption("audio_channels_i", channels, oc, ost.st, AOptions);
    // Just a number of channels is known here, not their positions, hence the unspecified order.
    // The old layout is released first because its fields are then written directly.
    if (channels) {
        av::util.av_channel_layout_uninit(&enc->ch_layout);
        enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        enc->ch_layout.nb_channels = channels;
    }
    const char* layout = nullptr;
    GetPerStreamOption("audio_ch_layouts_str", layout, oc, ost.st, AOptions);
    // Read after the channel count, so an explicit layout wins: a count of 2 together with "5.1"
    // ends with six channels.
    if (layout) {
        av::util.av_channel_layout_uninit(&enc->ch_layout);
        if (av::util.av_channel_layout_from_string(&enc->ch_layout, layout) < 0) {
            // Text the current parser refuses gets a second try with the older syntax through a
            // channel mask. The warning appears when that worked; otherwise the exception is
            // raised first.
            uint64_t mask = av::util.av_get_channel_layout(layout);
            if (!mask || av::util.av_channel_layout_from_mask(&enc->ch_layout, mask) < 0)
                engine.RaiseExceptionFmt(llFatal, "Unknown channel layout: %s", layout);
            FFLogger().Log(&engine, llWarning, "Channel layout \"%s\" uses a deprecated syntax.", layout);
        }
    }
    const char* sample_fmt = nullptr;
    GetPerStreamOption("sample_fmts_str", sample_fmt, oc, ost.st, AOptions);
    // The assignment inside the condition stores the format and tests it at once; it does not run
    // when the option is missing.
    if (sample_fmt && (enc->sample_fmt = av::util.av_get_sample_fmt(sample_fmt)) == AV_SAMPLE_FMT_NONE)
        engine.RaiseExceptionFmt(llFatal, "Invalid sample format \"%s\"", sample_fmt);
    GetPerStreamOption("audio_sample_rate_i", enc->sample_rate, oc, ost.st, AOptions);
    const char* apad = nullptr;
    GetPerStreamOption("apad_str", apad, oc, ost.st, AOptions);
    if (apad) {
        ost.apad.reset(av::util.av_strdup(apad));
        if (!ost.apad) engine.RaiseException(ErrorText(AVERROR(ENOMEM)));
    }
    // Must follow ReadStreamFilters, and is reached for encoded streams alone.
    ost.avfilter = GetStreamFilterDescription(AMux, &ost);

    // Keeps the entries meant for this stream, in the order they were given. -1 as output file or
    // output stream matches any. Entries for channels 1 and 0 of this stream's input give the map
    // 1, 0.
    for (int i = 0; i < AOptions.nb_channel_map_entries; ++i) {
        const TChannelMapEntry& map = AOptions.channel_map_entries[i];
        if ((map.out_file_index != -1 && map.out_file_index != ost.file_index) ||
            (map.out_stream_index != -1 && map.out_stream_index != ost.st->index))
            continue;
        // An entry with channel -1 names no input channel and needs no input stream. Others
        // without an input stream are logged and skipped, which also keeps AIst from being null in
        // the next test.
        if (map.channel_index != -1 && !AIst) {
            FFLogger().Log(&engine, llFatal, "Cannot determine input stream for channel mapping %d.%d",
                           map.file_index, map.stream_index);
            continue;
        }
        if (map.channel_index != -1 &&
            (map.file_index != AIst->file_index || map.stream_index != AIst->st->index))
            continue;
        ost.audio_channels_map.Append() = map.channel_index;
    }
    return ms;
}

TMuxStream* AddSubtitleStream(TMuxer* AMux, TFileOptions& AOptions, TInputStream* AIst) {
    TMuxStream* ms = AddOutputStream(AMux, AOptions, AVMEDIA_TYPE_SUBTITLE, AIst);
    // The size matters to an encoder alone, so a copied subtitle stream ignores it. It can be
    // written as "720x576" or as a known name such as "pal"; without it, width and height keep the
    // context's values.
    if (AVCodecContext* enc = ms->enc_ctx.get()) {
        const char* size = nullptr;
        GetPerStreamOption("frame_sizes_str", size, AMux->fmt_ctx.get(), ms->st, AOptions);
        if (size && av::util.av_parse_video_size(&enc->width, &enc->height, size) < 0)
            AMux->engine->RaiseExceptionFmt(llFatal, "Invalid frame size: %s.", size);
    }
    return ms;
}

TMuxStream* AddDataStream(TMuxer* AMux, TFileOptions& AOptions, TInputStream* AIst) {
    TMuxStream* ms = AddOutputStream(AMux, AOptions, AVMEDIA_TYPE_DATA, AIst);
    // ChooseEncoder picks no encoder for data by itself, so this is reached when the user named a
    // codec other than "copy".
    if (ms->enc_ctx) AMux->engine->RaiseException("Data stream encoding not supported yet (only streamcopy)");
    return ms;
}

TMuxStream* AddUnknownStream(TMuxer* AMux, TFileOptions& AOptions, TInputStream* AIst) {
    TMuxStream* ms = AddOutputStream(AMux, AOptions, AVMEDIA_TYPE_UNKNOWN, AIst);
    // As with data streams, an encoder is present here just because a codec was named.
    if (ms->enc_ctx)
        AMux->engine->RaiseException("Unknown stream encoding not supported yet (only streamcopy)");
    return ms;
}

TMuxStream* AddAttachmentStream(TMuxer* AMux, TFileOptions& AOptions, TInputStream* AIst) {
    TMuxStream* ms = AddOutputStream(AMux, AOptions, AVMEDIA_TYPE_ATTACHMENT, AIst);
    // This is a different bit from StreamMuxerFinished, so the stream's end in the thread queue is
    // still signalled separately.
    ms->finished = 1;
    return ms;
}

} // namespace vexmo
