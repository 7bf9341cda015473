// Which streams an output file gets: outputs of complex filter graphs, the best input
// stream of each type (automatic selection), the streams of -map, and -attach files.
#include <climits>
#include <cstring>

#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegMuxInit.h"
#include "options/ErrorText.h"
#include "engine/FileOptions.h"
#include "engine/PerStreamOptions.h"
#include "runtime/AVPtr.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

TBaseFFmpeg& EngineOf(TMuxer* AMux) { return *AMux->engine; }

// Streams the user has discarded entirely are skipped by automatic selection and refused by an
// explicit map.
bool Usable(const TInputStream* AIst) { return AIst->user_set_discard != AVDISCARD_ALL; }

// AV_CODEC_ID_NONE means that the format has no codec for this type, and the callers then add no
// stream of it. The URL is passed along because for some formats the codec depends on the file
// name.
AVCodecID GuessCodec(TMuxer* AMux, AVMediaType AType) {
    AVFormatContext* oc = AMux->fmt_ctx.get();
    return av::format.av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AType);
}

// The best stream of AType over all inputs: each file's best by AScore (ties keep the
// earlier stream), then lowered by AFileBest, and the best of those (ties keep the
// earlier file).  AScore returns a negative score for streams that may not be chosen.
template <typename TScore, typename TFileBest>
TInputStream* BestStream(TBaseFFmpeg& AEngine, AVMediaType AType, TScore AScore, TFileBest AFileBest) {
    TInputStream* best = nullptr;
    // Starting at 0 with a strict comparison means that a stream needs a score above 0 to be
    // chosen at all, and that the first of several equals wins.
    int64_t best_score = 0;
    for (int f = 0; f < AEngine.Fnb_input_files; ++f) {
        TInputFile* file = AEngine.Finput_files[f];
        TInputStream* file_best = nullptr;
        int64_t file_best_score = 0;
        for (int i = 0; i < file->nb_streams; ++i) {
            TInputStream* ist = file->streams[i];
            if (ist->st->codecpar->codec_type != AType || !Usable(ist)) continue;
            const int64_t score = AScore(ist->st);
            if (score > file_best_score) {
                file_best_score = score;
                file_best = ist;
            }
        }
        if (!file_best) continue;
        // The lowered score decides between files, and it too must stay above 0 or the file drops
        // out.
        file_best_score = AFileBest(file_best->st, file_best_score);
        if (file_best_score > best_score) {
            best_score = file_best_score;
            best = file_best;
        }
    }
    return best;
}

// Having delivered packets outweighs everything else and the default flag comes next, but picture
// size can beat the flag: 3840x2160 scores 8294400, while a default 1920x1080 stream scores
// 2073600 + 5000000 = 7073600.
int64_t CommonScore(const AVStream* AStream) {
    return 100000000 * !!(AStream->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) +
           5000000 * !!(AStream->disposition & AV_DISPOSITION_DEFAULT);
}

bool IsDefault(const AVStream* AStream) { return AStream->disposition & AV_DISPOSITION_DEFAULT; }
bool IsAttachedPicture(const AVStream* AStream) { return AStream->disposition & AV_DISPOSITION_ATTACHED_PIC; }

void SelectBestVideoStream(TMuxer* AMux, TFileOptions& AOptions) {
    if (GuessCodec(AMux, AVMEDIA_TYPE_VIDEO) == AV_CODEC_ID_NONE) return;
    // Formats that take video only as an attached picture answer "APIC".
    const AVOutputFormat* fmt = AMux->fmt_ctx->oformat;
    const bool apic = av::format.avformat_query_codec(fmt, fmt->video_codec, 0) == MKTAG('A', 'P', 'I', 'C');
    // Width is widened to 64 bits before the multiplication so that large sizes cannot overflow.
    // When the format takes only attached pictures, all other streams get -1 and are ruled out.
    // Otherwise an attached picture gets 1 and wins only if there is no better video.
    auto score = [apic](const AVStream* st) -> int64_t {
        if (apic) return IsAttachedPicture(st) ? int64_t(st->codecpar->width) * st->codecpar->height + CommonScore(st) : -1;
        if (IsAttachedPicture(st)) return 1;
        return int64_t(st->codecpar->width) * st->codecpar->height + CommonScore(st);
    };
    // Takes the default bonus back, so that the flag decides within one file but not between
    // files. Given packets on both, a default 1280x720 in file 0 drops to 100921600 and loses to
    // 1920x1080 in file 1 with 102073600. An attached picture scored as 1 never had the bonus;
    // subtracting it would push the score below 0 and lose the picture.
    auto file_best = [apic](const AVStream* st, int64_t AScore) {
        return IsDefault(st) && !(IsAttachedPicture(st) && !apic) ? AScore - 5000000 : AScore;
    };
    if (TInputStream* best = BestStream(EngineOf(AMux), AVMEDIA_TYPE_VIDEO, score, file_best))
        AddVideoStream(AMux, AOptions, best);
}

// The channel count only decides between streams that are otherwise equal. Within one file a
// default stereo stream (5000002) beats a six-channel one (6); between files the bonus is removed
// and six channels beat two.
void SelectBestAudioStream(TMuxer* AMux, TFileOptions& AOptions) {
    if (GuessCodec(AMux, AVMEDIA_TYPE_AUDIO) == AV_CODEC_ID_NONE) return;
    auto score = [](const AVStream* st) -> int64_t { return st->codecpar->ch_layout.nb_channels + CommonScore(st); };
    auto file_best = [](const AVStream* st, int64_t AScore) { return IsDefault(st) ? AScore - 5000000 : AScore; };
    if (TInputStream* best = BestStream(EngineOf(AMux), AVMEDIA_TYPE_AUDIO, score, file_best))
        AddAudioStream(AMux, AOptions, best);
}

// Text goes with text and bitmap with bitmap. A descriptor without any property bits says nothing
// about its kind and is let through, while a missing descriptor on either side is a mismatch.
bool SubtitleKindsMatch(const AVCodecDescriptor* AInput, const AVCodecDescriptor* AOutput) {
    const int kinds = AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB;
    if (AInput && AOutput && ((AInput->props & AOutput->props & kinds) != 0)) return true;
    return AInput && AOutput && (!AInput->props || !AOutput->props);
}

// Adds one subtitle stream at most: the first acceptable one in file and stream order, with no
// scoring.
void SelectSubtitleStream(TMuxer* AMux, TFileOptions& AOptions) {
    TBaseFFmpeg& engine = EngineOf(AMux);
    const AVCodecID out_id = GuessCodec(AMux, AVMEDIA_TYPE_SUBTITLE);
    const AVCodec* out_enc = av::codec.avcodec_find_encoder(out_id);
    const char* forced = nullptr;
    // A codec named by the user removes the need for a default encoder and also switches off the
    // kind check below.
    GetCodecNameBySpecifier("codec_names_str", forced, "s", AOptions);
    if (!out_enc && !forced) return;
    const AVCodecDescriptor* out_desc = out_enc ? av::codec.avcodec_descriptor_get(out_enc->id) : nullptr;
    for (int f = 0; f < engine.Fnb_input_files; ++f) {
        TInputFile* file = engine.Finput_files[f];
        for (int i = 0; i < file->nb_streams; ++i) {
            TInputStream* ist = file->streams[i];
            if (ist->st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE || !Usable(ist)) continue;
            const AVCodecDescriptor* in_desc = av::codec.avcodec_descriptor_get(ist->st->codecpar->codec_id);
            if (forced || SubtitleKindsMatch(in_desc, out_desc)) {
                AddSubtitleStream(AMux, AOptions, ist);
                return;
            }
        }
    }
}

// Unlike the other types, every data stream whose codec is the one guessed for the format is
// added, from all inputs.
void SelectDataStreams(TMuxer* AMux, TFileOptions& AOptions) {
    TBaseFFmpeg& engine = EngineOf(AMux);
    const AVCodecID guess = GuessCodec(AMux, AVMEDIA_TYPE_DATA);
    if (guess == AV_CODEC_ID_NONE) return;
    for (int f = 0; f < engine.Fnb_input_files; ++f) {
        TInputFile* file = engine.Finput_files[f];
        for (int i = 0; i < file->nb_streams; ++i) {
            TInputStream* ist = file->streams[i];
            if (ist->st->codecpar->codec_type == AVMEDIA_TYPE_DATA && Usable(ist) &&
                ist->st->codecpar->codec_id == guess)
                AddDataStream(AMux, AOptions, ist);
        }
    }
}

// Creates an output stream without an input stream and links it with the filter output in both
// directions. Conflicting options are detected only after the stream exists, since its encoder
// context and filter strings come from creating it.
void BindOutputFilter(TOutputFilter* AFilter, TFileOptions& AOptions, TMuxer* AMux) {
    TBaseFFmpeg& engine = EngineOf(AMux);
    TMuxStream* ms = nullptr;
    switch (AFilter->type_) {
    case AVMEDIA_TYPE_VIDEO: ms = AddVideoStream(AMux, AOptions, nullptr); break;
    case AVMEDIA_TYPE_AUDIO: ms = AddAudioStream(AMux, AOptions, nullptr); break;
    default: engine.RaiseException("Only video and audio filters are supported currently.");
    }
    TOutputStream& ost = *ms;
    ost.filter = AFilter;
    AFilter->ost = &ost;
    // -1 means that no format is chosen yet; it equals both AV_PIX_FMT_NONE and
    // AV_SAMPLE_FMT_NONE. SetFilterOutputConstraints puts in a fixed format if the encoder has
    // one.
    AFilter->format = -1;
    // A stream without an encoder context is copied packet by packet, and filtered frames cannot
    // be fed into that.
    if (!ost.enc_ctx)
        engine.RaiseException("Streamcopy requested for output stream fed from a complex filtergraph. "
                              "Filtering and streamcopy cannot be used together.",
                              llError);
    if (ost.filters || ost.filters_script) {
        const bool script = ost.filters_script != nullptr;
        const char* kind = script ? "Filtergraph script" : "Filtergraph";
        const char* option = script ? "-filter_script" : "-vf/-af/-filter";
        engine.RaiseExceptionFmt(llError,
                                 "%s \"%s\" was specified through the %s option for output stream %d:%d, "
                                 "which is fed from a complex filtergraph.\r\n%s and -filter_complex cannot "
                                 "be used together for the same stream.",
                                 kind, script ? ost.filters_script.get() : ost.filters.get(), option, ost.file_index,
                                 ost.index, option);
    }
    // Dropping out_tmp marks this output as taken: the label search in MapStreamManually and the
    // loop in CreateOutputStreams both skip outputs without it.
    AFilter->out_tmp.reset();
}

// Handles one map entry, which names either a filter graph output by its label or an input stream
// by file and stream index. A disabled entry adds nothing.
void MapStreamManually(TMuxer* AMux, TFileOptions& AOptions, const TStreamMapEntry& AMap) {
    TBaseFFmpeg& engine = EngineOf(AMux);
    if (AMap.disabled) return;
    if (AMap.link_label) {
        // Searches all graphs and takes the first free output with this label. An output bound
        // earlier has no out_tmp, so mapping the same label twice ends in the error below.
        for (int g = 0; g < engine.Fnb_filtergraphs; ++g) {
            TFilterGraph* fg = engine.Ffiltergraphs[g];
            for (int j = 0; j < fg->nb_outputs; ++j) {
                TOutputFilter* ofilter = fg->outputs[j];
                if (ofilter->out_tmp && ofilter->out_tmp->name &&
                    std::strcmp(ofilter->out_tmp->name, AMap.link_label.get()) == 0) {
                    BindOutputFilter(ofilter, AOptions, AMux);
                    return;
                }
            }
        }
        engine.RaiseExceptionFmt(llFatal,
                                 "Output with label \"%s\" does not exist in any defined filter graph, or "
                                 "was already used elsewhere.",
                                 AMap.link_label.get());
    }
    // The indices are used without a check, so the map entry must already refer to an open input
    // file and one of its streams.
    TInputStream* ist = engine.Finput_files[AMap.file_index]->streams[AMap.stream_index];
    if (!Usable(ist))
        engine.RaiseExceptionFmt(llFatal, "Stream #%d:%d is disabled and cannot be mapped.", AMap.file_index,
                                 AMap.stream_index);
    const AVMediaType type = ist->st->codecpar->codec_type;
    // The options that switch off a type also override an explicit map, and do so silently.
    // Attachments and unknown types have no such switch here.
    if ((AOptions.no_video && type == AVMEDIA_TYPE_VIDEO) || (AOptions.no_audio && type == AVMEDIA_TYPE_AUDIO) ||
        (AOptions.no_subtitle && type == AVMEDIA_TYPE_SUBTITLE) || (AOptions.no_data && type == AVMEDIA_TYPE_DATA))
        return;
    switch (type) {
    case AVMEDIA_TYPE_VIDEO: AddVideoStream(AMux, AOptions, ist); return;
    case AVMEDIA_TYPE_AUDIO: AddAudioStream(AMux, AOptions, ist); return;
    case AVMEDIA_TYPE_SUBTITLE: AddSubtitleStream(AMux, AOptions, ist); return;
    case AVMEDIA_TYPE_DATA: AddDataStream(AMux, AOptions, ist); return;
    case AVMEDIA_TYPE_ATTACHMENT: AddAttachmentStream(AMux, AOptions, ist); return;
    default: break;
    }
    // For types without a case above, copying takes precedence over ignoring. If neither is
    // enabled, the mapping fails.
    if (engine.Fcopy_unknown_streams) {
        AddUnknownStream(AMux, AOptions, ist);
        return;
    }
    FFLogger().Log(&engine, engine.Fignore_unknown_streams ? llWarning : llFatal,
                   "Cannot map stream #%d:%d - unsupported type.", AMap.file_index, AMap.stream_index);
    if (!engine.Fignore_unknown_streams)
        engine.RaiseException("If you want unsupported types ignored instead of failing, please use the "
                              "-ignore_unknown option\r\nIf you want them copied, please use -copy_unknown");
}

// Reads the whole file into memory and carries it as the extradata of a new attachment stream. The
// stream is added only after the read has succeeded, so a bad file leaves no half-filled stream
// behind.
void AddAttachment(TMuxer* AMux, TFileOptions& AOptions, const char* AName) {
    TBaseFFmpeg& engine = EngineOf(AMux);
    TIOContextPtr io;
    engine.FLastRead = av::util.av_gettime_relative();
    if (av::format.avio_open2(InOut(io), AName, AVIO_FLAG_READ, &engine.FReadCallback, nullptr) < 0)
        engine.RaiseExceptionFmt(llFatal, "Could not open attachment file %s.", AName);
    AVIOContext* pb = io.get();
    const int64_t size = av::format.avio_size(pb);
    // This covers both an error code from avio_size and an empty file.
    if (size <= 0) engine.RaiseExceptionFmt(llFatal, "Could not get size of the attachment %s.", AName);
    // extradata_size is an int, and the buffer needs padding on top of the content, so the sum has
    // to fit as well.
    if (size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        engine.RaiseExceptionFmt(llFatal, "Attachment %s too large.", AName);
    // The library expects zeroed padding after extradata, which av_mallocz provides. The smart
    // pointer frees the buffer if one of the next steps raises.
    TAvMemPtr<uint8_t> data(static_cast<uint8_t*>(av::util.av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE)));
    if (!data) engine.RaiseExceptionFmt(llFatal, "Attachment %s too large.", AName);
    if (av::format.avio_read(pb, data.get(), static_cast<int>(size)) != size)
        engine.RaiseExceptionFmt(llFatal, "Could not get size of the attachment %s.", AName);
    engine.FLastRead = av::util.av_gettime_relative();

    TMuxStream* ms = AddAttachmentStream(AMux, AOptions, nullptr);
    // The option record and its argument block go before the stream does: keep a copy.
    ms->attachment_filename.reset(av::util.av_strdup(AName));
    if (!ms->attachment_filename) engine.RaiseException(ErrorText(AVERROR(ENOMEM)));
    AVCodecParameters* par = ms->st->codecpar;
    // The codec parameters take over the buffer here and free it later, so it must come from the
    // av_malloc family.
    par->extradata = data.release();
    par->extradata_size = static_cast<int>(size);
    // Keeps only the last path component: "fonts/a.ttf" becomes "a.ttf". Backslashes are tried
    // when no '/' is followed by a name, and if neither yields a name the full text is used.
    const char* base = std::strrchr(AName, '/');
    if (!base || !base[1]) base = std::strrchr(AName, '\\');
    base = base && base[1] ? base + 1 : AName;
    av::util.av_dict_set(&ms->st->metadata, "filename", base, AV_DICT_DONT_OVERWRITE);
}

} // namespace

// The order of the steps fixes the order of the streams in the file: unlabelled filter outputs,
// then mapped or automatically chosen streams, then attachments.
void CreateOutputStreams(TMuxer* AMux, TFileOptions& AOptions) {
    TBaseFFmpeg& engine = EngineOf(AMux);
    bool auto_video = !AOptions.no_video, auto_audio = !AOptions.no_audio;
    bool auto_subtitle = !AOptions.no_subtitle, auto_data = !AOptions.no_data;

    for (int g = 0; g < engine.Fnb_filtergraphs; ++g) {
        TFilterGraph* fg = engine.Ffiltergraphs[g];
        for (int j = 0; j < fg->nb_outputs; ++j) {
            TOutputFilter* ofilter = fg->outputs[j];
            // Labelled outputs wait for a map entry that names them. Those with an ost already
            // belong to an output stream.
            if (ofilter->ost || !ofilter->out_tmp || ofilter->out_tmp->name) continue;
            // A filter output takes the place of the automatic choice for its type, so no input
            // stream of that type is added beside it.
            switch (ofilter->type_) {
            case AVMEDIA_TYPE_VIDEO: auto_video = false; break;
            case AVMEDIA_TYPE_AUDIO: auto_audio = false; break;
            case AVMEDIA_TYPE_SUBTITLE: auto_subtitle = false; break;
            default: break;
            }
            BindOutputFilter(ofilter, AOptions, AMux);
        }
    }

    // One map entry of any sort, even a disabled one, turns automatic selection off for all types.
    if (!AOptions.nb_map_entries) {
        if (auto_video) SelectBestVideoStream(AMux, AOptions);
        if (auto_audio) SelectBestAudioStream(AMux, AOptions);
        if (auto_subtitle) SelectSubtitleStream(AMux, AOptions);
        if (auto_data) SelectDataStreams(AMux, AOptions);
    } else {
        for (int i = 0; i < AOptions.nb_map_entries; ++i) MapStreamManually(AMux, AOptions, AOptions.map_entries[i]);
    }
    for (int i = 0; i < AOptions.nb_attach_files; ++i) AddAttachment(AMux, AOptions, AOptions.attach_files[i]);

    // Some formats are valid without streams and carry AVFMT_NOSTREAMS. For the others the format
    // is dumped first, so that the log shows the file the error is about.
    if (!AMux->nb_streams && !(AMux->fmt_ctx->oformat->flags & AVFMT_NOSTREAMS)) {
        av::format.av_dump_format(AMux->fmt_ctx.get(), AMux->index, AMux->fmt_ctx->url, 1);
        engine.RaiseException("Output file does not contain any stream", llError);
    }
}

// Tells the filter output what the encoder can take: a value set on the encoder context is fixed,
// and one left unset is replaced by the codec's list of supported values. Nothing is done for
// streams without a filter or an encoder. enc->codec must be set, because the lists are read from
// it.
void SetFilterOutputConstraints(TOutputStream* AOst) {
    TOutputFilter* f = AOst->filter;
    const AVCodecContext* enc = AOst->enc_ctx.get();
    if (!f || !enc) return;
    // The frame rate comes from the output stream and the size from the encoder context; both are
    // handed over as they are, even when unset.
    if (AOst->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        f->frame_rate = AOst->frame_rate;
        f->width = enc->width;
        f->height = enc->height;
        if (enc->pix_fmt != AV_PIX_FMT_NONE)
            f->format = enc->pix_fmt;
        else
            f->formats = reinterpret_cast<const int*>(enc->codec->pix_fmts);
        return;
    }
    if (enc->sample_fmt != AV_SAMPLE_FMT_NONE)
        f->format = enc->sample_fmt;
    else
        f->formats = reinterpret_cast<const int*>(enc->codec->sample_fmts);
    if (enc->sample_rate)
        f->sample_rate = enc->sample_rate;
    else
        f->sample_rates = enc->codec->supported_samplerates;
    // A channel count above 0 means that the user or the setup has fixed the channels; otherwise
    // the codec's own list applies.
    if (enc->ch_layout.nb_channels) {
        f->ch_layout.Reset();
        // A layout with a known order is complete and can be copied. With AV_CHANNEL_ORDER_UNSPEC
        // only the channel count is known, so a layout has to be found for it.
        if (enc->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
            av::util.av_channel_layout_copy(&f->ch_layout, &enc->ch_layout);
            return;
        }
        // Takes the codec's first layout with the same count: for 6 channels and a list of stereo
        // and 5.1, that is 5.1. The list ends at an entry with 0 channels, and a codec without a
        // list goes straight to the library's default layout for that count.
        for (const AVChannelLayout* l = enc->codec->ch_layouts; l && l->nb_channels; ++l)
            if (l->nb_channels == enc->ch_layout.nb_channels) {
                av::util.av_channel_layout_copy(&f->ch_layout, l);
                return;
            }
        av::util.av_channel_layout_default(&f->ch_layout, enc->ch_layout.nb_channels);
    } else {
        f->ch_layouts = enc->codec->ch_layouts;
    }
}

} // namespace vexmo
