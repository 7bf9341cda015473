// Opening an output named by the option string: the muxer record and format context,
// its streams and their filter graphs, the check of unused encoder options, the file
// opened for writing, and what the container carries besides the streams.
#include "engine/FFmpegMuxInit.h"

#include <cstring>
#include <memory>
#include <utility>

#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegFilter.h"
#include "engine/FFmpegMux.h"
#include "engine/FFmpegSyncQueuePlan.h"
#include "options/CodecOptions.h"
#include "options/ErrorText.h"
#include "options/FFUtils.h"
#include "options/LibraryLog.h"
#include "engine/FileOptions.h"
#include "engine/ParseFlow.h"
#include "runtime/AVPtr.h"
#include "runtime/LibraryDemand.h"
#include "runtime/LogWorker.h"
#include "threads/SyncQueue.h"

namespace vexmo {

namespace {

// Builds the record of one output from its options, without creating or emptying the file.
// OpenOutputFile appends a TMuxer to the engine's list and passes it through the steps, each
// relying on what earlier ones stored: the format context, then the streams, then their filter
// graphs, the file check and the container's extras. Most failures raise an exception; a refused
// overwrite comes back as an error code. The URL is stored last.
const AVClass* OutputFileClass() {
    static const AVClass cls = [] {
        AVClass c{};
        c.class_name = "OutputFile";
        // The name is looked up for each message, so the format name added later by
        // CreateFormatContext shows up without further work.
        c.item_name = [](void* ACtx) -> const char* { return RecordOfLogContext<TMuxer>(ACtx)->log_name; };
        c.version = LIBAVUTIL_VERSION_INT;
        c.category = AV_CLASS_CATEGORY_MUXER;
        return c;
    }();
    return &cls;
}

TMuxer* AllocMuxer(TBaseFFmpeg& AEngine) {
    // The engine's list owns the record and mux only points to it. The index below relies on
    // Append having already raised the count.
    auto* mux = AEngine.Foutput_files.Append(std::make_unique<TMuxer>());
    mux->class_ = OutputFileClass();
    mux->index = AEngine.Fnb_output_files - 1;
    std::snprintf(mux->log_name, sizeof(mux->log_name), "out#%d", mux->index);
    mux->engine = &AEngine;
    return mux;
}

int64_t OutputRecordingTime(TBaseFFmpeg& AEngine, const TFileOptions& AOptions) {
    int64_t recording = AOptions.recording_time;
    int64_t stop = AOptions.time_stop;
    // INT64_MAX means not given. With both limits set, -t wins and -to is ignored.
    if (recording != INT64_MAX && stop != INT64_MAX) {
        FFLogger().Log(&AEngine, llWarning, "-t and -to cannot be used together; using -t.");
        return recording;
    }
    if (stop != INT64_MAX) {
        int64_t start = AOptions.start_time == AV_NOPTS_VALUE ? 0 : AOptions.start_time;
        if (start >= stop) AEngine.RaiseException("-to value smaller than -ss; aborting.", llError);
        // With -ss 10 and -to 25 the result is 15000000 microseconds. Without -ss the start counts
        // as 0, and equal values are refused as well.
        recording = stop - start;
    }
    return recording;
}

void CreateFormatContext(TMuxer* AMux, TFileOptions& AOptions, const char* AFileName) {
    TBaseFFmpeg& engine = *AMux->engine;
    const AVOutputFormat* custom = AOptions.forced_format ? FindCustomOutputFormat(AOptions.forced_format) : nullptr;
    // The library would only log why it refuses and return EINVAL: the reason is the message.
    if (!custom && AOptions.forced_format && !FindOutputFormat(AOptions.forced_format))
        engine.RaiseException(FormatText("Requested output format '%s' is not a suitable output format",
                                         AOptions.forced_format), llError);
    if (!custom && !AOptions.forced_format && !av::format.av_guess_format(nullptr, AFileName, nullptr))
        engine.RaiseException(FormatText("Unable to choose an output format for '%s'; use a standard extension "
                                         "for the filename or specify the format manually.", AFileName), llError);
    AVFormatContext* oc = nullptr;
    int ret = av::format.avformat_alloc_output_context2(&oc, custom, custom ? nullptr : AOptions.forced_format,
                                                        AFileName);
    if (ret < 0 || !oc) engine.RaiseException(ErrorTextWithPrefix(AFileName, ret < 0 ? ret : AVERROR(ENOMEM)), llError);
    AMux->fmt_ctx.reset(oc);
    std::strncat(AMux->log_name, "/", sizeof(AMux->log_name) - std::strlen(AMux->log_name) - 1);
    std::strncat(AMux->log_name, oc->oformat->name, sizeof(AMux->log_name) - std::strlen(AMux->log_name) - 1);
    if (std::strcmp(oc->oformat->name, "rtp") != 0) engine.Fwant_sdp = 0;
    AMux->format = oc->oformat;
}

void ValidateEncoderOptions(TMuxer* AMux, const AVDictionary* ACodecOpts) {
    TBaseFFmpeg& engine = *AMux->engine;
    // Starts from all codec options of the group. Setting a key to null below deletes it, so what
    // remains was taken by no stream.
    TDictionaryPtr unused(RemoveSpecifiers(ACodecOpts));
    for (const TOutputStream* ost : AMux->streams)
        for (const AVDictionaryEntry* e = nullptr;
             (e = av::util.av_dict_get(ost->encoder_opts.get(), "", e, AV_DICT_IGNORE_SUFFIX));)
            av::util.av_dict_set(InOut(unused), e->key, nullptr, 0);

    const AVClass* cc = av::codec.avcodec_get_class();
    const AVClass* fc = av::format.avformat_get_class();
    for (const AVDictionaryEntry* e = nullptr;
         (e = av::util.av_dict_get(unused.get(), "", e, AV_DICT_IGNORE_SUFFIX));) {
        const AVOption* option = av::util.av_opt_find(&cc, e->key, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
        // Names unknown to codecs are not judged here, nor are those that the format layer also
        // knows, since they may be meant for the muxer.
        if (!option || av::util.av_opt_find(&fc, e->key, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))
            continue;
        const char* help = option->help ? option->help : "";
        // An option that exists only for decoding can't work on an output, so it ends the task; an
        // unused encoding option only gets a warning.
        if (!(option->flags & AV_OPT_FLAG_ENCODING_PARAM))
            engine.RaiseExceptionFmt(llError, "Codec AVOption %s (%s) is not an encoding option.", e->key, help);
        if (std::strcmp(e->key, "gop_timecode") == 0) continue;
        FFLogger().Log(&engine, llWarning,
                       "Codec AVOption %s (%s) has not been used for any stream. The most likely reason "
                       "is either wrong type (e.g. a video option with no video streams) or that it is a "
                       "private option of some encoder which was not actually used for any stream.",
                       e->key, help);
    }
}

// Marks the sources of the streams as used and gives encoded streams their graphs.
void ConnectStreams(TMuxer* AMux) {
    TBaseFFmpeg& engine = *AMux->engine;
    for (int i = 0; i < AMux->nb_streams; ++i) {
        TOutputStream* ost = AMux->streams[i];
        TInputStream* ist = ost->ist;
        const AVMediaType type = ost->st->codecpar->codec_type;
        if (ost->enc_ctx && ist) {
            // Adds its own bit and keeps those already set, as several outputs can share one input
            // stream.
            ist->decoding_needed |= 1;
            ist->processing_needed = 1;
            if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
                // Other encoded types, such as subtitles, are decoded but get no graph.
                if (CreateSimpleGraph(engine, ist, ost) < 0)
                    engine.RaiseException("Error initializing a simple filtergraph");
            }
        } else if (ist) {
            // A copied stream has to be read but not decoded.
            ist->processing_needed = 1;
        }
        // Comes after the graph step, so a filter attached there is covered as well as one that
        // was already present.
        if (ost->filter) SetFilterOutputConstraints(ost);
    }
}

// 0, or AVERROR(EEXIST) when the overwrite check refuses the file.
int OpenOutputIo(TMuxer* AMux, const char* AFileName) {
    TBaseFFmpeg& engine = *AMux->engine;
    AVFormatContext* oc = AMux->fmt_ctx.get();
    // Such formats write numbered files and need a pattern like "img%03d.png".
    if (oc->oformat->flags & AVFMT_NEEDNUMBER && !av::format.av_filename_number_test(AFileName))
        engine.RaiseException(ErrorTextWithPrefix(AFileName, AVERROR(EINVAL)), llError);
    if (oc->oformat->flags & AVFMT_NOFILE) {
        // The image2 muxer opens its files itself. A plain name such as "a.png" is one known file
        // and can be checked, while a pattern names no single file.
        if (std::strcmp(oc->oformat->name, "image2") == 0 && !av::format.av_filename_number_test(AFileName) &&
            !CheckOutputOverwrite(engine, AFileName))
            return AVERROR(EEXIST);
        return 0;
    }
    // A refusal is returned, not raised, and comes before the write check.
    if (!CheckOutputOverwrite(engine, AFileName)) return AVERROR(EEXIST);
    // The file is created or emptied when the run starts (MuxerOpenOutput); here it is
    // only checked, so that a task that fails later or never runs leaves it alone.
    int ret = CheckOutputCanBeWritten(AFileName);
    if (ret < 0) engine.RaiseException(ErrorTextWithPrefix(AFileName, ret), llError);
    return 0;
}

} // namespace

int OpenOutputFile(TBaseFFmpeg& AEngine, TFileOptions& AOptions, const char* AFileName) {
    // Done first, so that the engine owns the record if a later step raises.
    TMuxer* mux = AllocMuxer(AEngine);
    TOutputFile& of = *mux;
    of.recording_time = OutputRecordingTime(AEngine, AOptions);
    of.start_time = AOptions.start_time;
    of.shortest = AOptions.shortest;
    // Zero or less selects a queue of 8.
    mux->thread_queue_size = AOptions.thread_queue_size > 0 ? AOptions.thread_queue_size : 8;
    mux->file_size_limit = AOptions.limit_size;
    // Works on a copy, because later steps add entries and library calls use them up, while the
    // group's options stay whole.
    av::util.av_dict_copy(InOut(mux->muxer_opts), AOptions.group->format_opts, 0);

    CreateFormatContext(mux, AOptions, AFileName);
    AVFormatContext* oc = mux->fmt_ctx.get();
    if (of.recording_time != INT64_MAX) {
        oc->duration = of.recording_time;
        // Ends up as the longest limit among the outputs that have one.
        if (AEngine.FOutputDuration < of.recording_time) AEngine.FOutputDuration = of.recording_time;
    }
    // Needed before the run starts, since MuxerOpenOutput passes this callback on when it opens
    // the file.
    oc->interrupt_callback = AEngine.FWriteCallback;
    if (AOptions.bitexact) {
        oc->flags |= AVFMT_FLAG_BITEXACT;
        of.bitexact = 1;
    } else if (const AVDictionaryEntry* e = av::util.av_dict_get(mux->muxer_opts.get(), "fflags", nullptr, 0)) {
        const AVOption* o = av::util.av_opt_find(oc, "fflags", nullptr, 0, 0);
        int flags = 0;
        // Only looks into the value: "+bitexact" sets the mark, and the option stays in muxer_opts
        // for the header.
        if (o && av::util.av_opt_eval_flags(oc, o, e->value, &flags) >= 0)
            of.bitexact = (flags & AVFMT_FLAG_BITEXACT) != 0;
    }

    // The next two steps walk the streams made here: one reads their encoder options, the other
    // their sources.
    CreateOutputStreams(mux, AOptions);
    ValidateEncoderOptions(mux, AOptions.group->codec_opts);
    ConnectStreams(mux);

    int ret = OpenOutputIo(mux, AFileName);
    if (ret < 0) return ret;
    // Seconds become microseconds, so 0.5 is stored as 500000; zero adds no option.
    if (AOptions.muxpreload)
        av::util.av_dict_set_int(InOut(mux->muxer_opts), "preload", static_cast<int64_t>(AOptions.muxpreload * AV_TIME_BASE), 0);
    oc->max_delay = static_cast<int>(AOptions.muxdelay * AV_TIME_BASE);

    CopyMetadataMaps(mux, AOptions);
    AddPrograms(mux, AOptions);
    AddMetadata(mux, oc, AOptions);
    if (ApplyDispositions(mux, AOptions) < 0) AEngine.RaiseException("Error setting output stream dispositions");
    // Chapter items in the list read the context's chapters, so whatever adds those has to run
    // earlier.
    if (ProcessForcedKeyFrames(mux, AOptions) < 0) AEngine.RaiseException("Error processing forced keyframes");
    if (CreateSyncQueues(mux, static_cast<int64_t>(AOptions.shortest_buf_duration * AV_TIME_BASE)) < 0)
        AEngine.RaiseException("Error setting up output sync queues");

    // The record keeps its own copy. Until this point the URL is null, which CloseOutputIo allows
    // for.
    of.url.reset(av::util.av_strdup(AFileName));
    if (!of.url) AEngine.RaiseException(ErrorText(AVERROR(ENOMEM)));
    return 0;
}

} // namespace vexmo
