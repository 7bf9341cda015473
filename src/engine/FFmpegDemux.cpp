// Opening an input named by the option string: format, demuxer options, forced
// decoders, probing, seeking, the input record and its streams, the check of unused
// options and the attachment dumps.
#include "engine/FFmpegDemux.h"

#include <cstring>
#include <memory>

#include "engine/BaseFFmpeg.h"
#include "engine/LocalInput.h"
#include "options/CodecOptions.h"
#include "options/ErrorText.h"
#include "options/FFUtils.h"
#include "engine/FileOptions.h"
#include "options/LibraryLog.h"
#include "options/OptionArrays.h"
#include "engine/ParseFlow.h"
#include "engine/PerStreamOptions.h"
#include "runtime/AVPtr.h"
#include "runtime/LibraryDemand.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// Gives the value of the last entry when an option was repeated, so "-r 25 -r 30" yields 30.
// AMember names the union field to read and must fit the kind of option, since the union does not
// record which field is set. An empty list yields ADefault.
template <typename T>
T LastValue(const TSpecifiedValues& AList, T TSpecifiedUnion::*AMember, T ADefault) {
    return AList.nb_opt ? AList.opt[AList.nb_opt - 1].u.*AMember : ADefault;
}

// Values are in AV_TIME_BASE units (microseconds). ResolveInputTimes fills the record and
// ResolveSeekEof may later replace start.
struct TInputTimes {
    int64_t start;          // -ss, AV_NOPTS_VALUE when none
    int64_t start_eof;      // -sseof
    int64_t recording;      // -t, INT64_MAX when none
};

// Folds -to into a recording length, so later code deals with start and length alone. With -ss 10
// s and -to 25 s, recording becomes 15 s, that is 15000000.
int ResolveInputTimes(TBaseFFmpeg& AEngine, const TFileOptions& AOptions, TInputTimes& ATimes) {
    ATimes = {AOptions.start_time, AOptions.start_time_eof, AOptions.recording_time};
    int64_t stop = AOptions.time_stop;
    if (stop != INT64_MAX && ATimes.recording != INT64_MAX) {
        FFLogger().Log(&AEngine, llWarning, "-t and -to cannot be used together; using -t.");
        stop = INT64_MAX;
    }
    if (stop != INT64_MAX && ATimes.recording == INT64_MAX) {
        // Without -ss the stop time counts from zero, so recording then equals -to. A stop equal
        // to the start is refused too, as nothing would be left to read.
        int64_t start = ATimes.start == AV_NOPTS_VALUE ? 0 : ATimes.start;
        if (start >= stop) {
            AEngine.DoErrLog("-to value smaller than -ss; aborting.", llError);
            return AVERROR(EINVAL);
        }
        ATimes.recording = stop - start;
    }
    return 0;
}

// Asks whether a demuxer declares an option before any instance of it exists. A null format,
// meaning that none was forced, gives false.
bool FormatHasPrivateOption(const AVInputFormat* AFormat, const char* AName) {
    if (!AFormat || !AFormat->priv_class) return false;
    // av_opt_find expects an object whose first member is an AVClass pointer. The address of this
    // local stands in for one, which AV_OPT_SEARCH_FAKE_OBJ permits.
    const AVClass* cls = AFormat->priv_class;
    return av::util.av_opt_find(&cls, AName, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// Turns the per-stream options of the input into demuxer options, replacing equal keys already in
// ADict. Keys set without a FormatHasPrivateOption test stay in the dictionary if the demuxer does
// not take them, and CheckUnusedFormatOptions then raises unless the codec options hold the same
// key.
void SetDemuxerOptions(const TFileOptions& AOptions, const AVInputFormat* AFormat, TDictionaryPtr& ADict) {
    auto set = [&](const char* AKey, const char* AValue) { av::util.av_dict_set(InOut(ADict), AKey, AValue, 0); };
    if (const char* v = LastValue(AOptions.sample_fmts, &TSpecifiedUnion::str, (char*)nullptr))
        set("sample_fmt", v);
    if (AOptions.audio_sample_rate.nb_opt)
        set("sample_rate", std::to_string(LastValue(AOptions.audio_sample_rate, &TSpecifiedUnion::i, 0)).c_str());
    // A channel count is passed as a layout string without a channel order: 6 becomes "6C".
    if (AOptions.audio_channels.nb_opt && FormatHasPrivateOption(AFormat, "ch_layout"))
        set("ch_layout",
            (std::to_string(LastValue(AOptions.audio_channels, &TSpecifiedUnion::i, 0)) + "C").c_str());
    // Must come after the channel count: both write "ch_layout", and an explicit layout has to
    // replace the string made from the count.
    if (AOptions.audio_ch_layouts.nb_opt && FormatHasPrivateOption(AFormat, "ch_layout"))
        set("ch_layout", LastValue(AOptions.audio_ch_layouts, &TSpecifiedUnion::str, (char*)nullptr));
    if (AOptions.frame_rates.nb_opt && FormatHasPrivateOption(AFormat, "framerate"))
        set("framerate", LastValue(AOptions.frame_rates, &TSpecifiedUnion::str, (char*)nullptr));
    if (AOptions.frame_sizes.nb_opt)
        set("video_size", LastValue(AOptions.frame_sizes, &TSpecifiedUnion::str, (char*)nullptr));
    if (AOptions.frame_pix_fmts.nb_opt)
        set("pixel_format", LastValue(AOptions.frame_pix_fmts, &TSpecifiedUnion::str, (char*)nullptr));
}

// -c:v, -c:a, -c:s and -c:d of the input become the context's forced decoders.
void SetForcedDecoders(TBaseFFmpeg& AEngine, TFileOptions& AOptions, AVFormatContext* AContext) {
    struct TForced {
        const char* spec;
        AVMediaType type;
        const AVCodec** codec;
        AVCodecID* id;
    };
    // The entries hold addresses of fields inside AContext, so the loop below writes straight into
    // the context.
    const TForced forced[] = {
        {"v", AVMEDIA_TYPE_VIDEO, &AContext->video_codec, &AContext->video_codec_id},
        {"a", AVMEDIA_TYPE_AUDIO, &AContext->audio_codec, &AContext->audio_codec_id},
        {"s", AVMEDIA_TYPE_SUBTITLE, &AContext->subtitle_codec, &AContext->subtitle_codec_id},
        {"d", AVMEDIA_TYPE_DATA, &AContext->data_codec, &AContext->data_codec_id},
    };
    for (const TForced& f : forced) {
        const char* name = nullptr;
        GetCodecNameBySpecifier("codec_names_str", name, f.spec, AOptions);
        // A stream type without a forced name keeps the context's fields as allocated, which
        // leaves the choice to the library.
        if (!name) continue;
        *f.codec = FindCodecByName(AEngine, nullptr, name, f.type, false);
        *f.id = (*f.codec)->id;
    }
}

// Options the demuxer did not take must be codec options; anything else is an error.
void CheckUnusedFormatOptions(TBaseFFmpeg& AEngine, TDictionaryPtr& AFormatOpts,
                              const AVDictionary* ACodecOpts) {
    // avformat_open_input leaves in the dictionary the entries that nobody consumed. Setting a
    // null value deletes a key; the walk goes over ACodecOpts while the deletions hit AFormatOpts,
    // so the cursor stays valid.
    for (const AVDictionaryEntry* e = nullptr;
         (e = av::util.av_dict_get(ACodecOpts, "", e, AV_DICT_IGNORE_SUFFIX));)
        av::util.av_dict_set(InOut(AFormatOpts), e->key, nullptr, AV_DICT_MATCH_CASE);
    if (const AVDictionaryEntry* left = av::util.av_dict_get(AFormatOpts.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX))
        AEngine.RaiseExceptionFmt(llFatal, "Option %s not found.", left->key);
}

// Turns -sseof into an ordinary start time, with -ss taking precedence. It needs the duration, so
// it runs after probing. A 60 s file with -sseof -10 gets start = 60 - 10 = 50 s.
int64_t ResolveSeekEof(TBaseFFmpeg& AEngine, AVFormatContext* AContext, const char* AFileName,
                       TInputTimes& ATimes) {
    if (ATimes.start != AV_NOPTS_VALUE && ATimes.start_eof != AV_NOPTS_VALUE) {
        FFLogger().Log(&AEngine, llWarning, "Cannot use -ss and -sseof both, using -ss for %s", AFileName);
        ATimes.start_eof = AV_NOPTS_VALUE;
    }
    if (ATimes.start_eof == AV_NOPTS_VALUE) return 0;
    if (ATimes.start_eof >= 0) {
        AEngine.DoErrLog("-sseof value must be negative; aborting", llError);
        return AVERROR(EINVAL);
    }
    if (AContext->duration > 0) {
        ATimes.start = AContext->duration + ATimes.start_eof;
        // With the same 60 s file, -90 would give -30 s. Start goes back to AV_NOPTS_VALUE, so no
        // seek takes place and the input is read from its beginning.
        if (ATimes.start < 0) {
            FFLogger().Log(&AEngine, llWarning, "-sseof value seeks to before start of file %s; ignored",
                           AFileName);
            ATimes.start = AV_NOPTS_VALUE;
        }
    } else {
        // An unknown duration is no error: start stays unset and opening goes on.
        FFLogger().Log(&AEngine, llWarning, "Cannot use -sseof, duration of %s not known", AFileName);
    }
    return 0;
}

// Seeks to ATimestamp, which must already include the container's start time. A failure is only a
// warning, and the input remains in use.
void SeekToStart(TBaseFFmpeg& AEngine, AVFormatContext* AContext, const char* AFileName, int64_t ATimestamp) {
    int64_t target = ATimestamp;
    // Formats without AVFMT_SEEK_TO_PTS seek by decoding time, which runs ahead of presentation
    // time when frames are reordered. If some stream has such a delay, the target moves back by 3
    // * 1000000 / 23 = 130434 microseconds, about 0.13 s, so that the wanted frame is not skipped.
    if (!(AContext->iformat->flags & AVFMT_SEEK_TO_PTS)) {
        bool delayed = false;
        for (unsigned i = 0; i < AContext->nb_streams; ++i)
            delayed |= AContext->streams[i]->codecpar->video_delay != 0;
        if (delayed) target -= 3 * AV_TIME_BASE / 23;
    }
    AEngine.FLastRead = av::util.av_gettime_relative();
    // Stream index -1 means the times are in AV_TIME_BASE units. Passing target as the upper bound
    // too asks for a position at or before it.
    if (av::format.avformat_seek_file(AContext, -1, INT64_MIN, target, target, 0) < 0)
        FFLogger().Log(&AEngine, llWarning, "%s: could not seek to position %0.3f", AFileName,
                       static_cast<double>(ATimestamp) / AV_TIME_BASE);
}

// Closes the input of AFile after a late failure; the record stays for the cleanup.
int CloseAndFail(TBaseFFmpeg& AEngine, TInputFile* AFile, const std::string& AMsg, int ACode) {
    // The record stays in the engine's list with an empty ctx, so code walking that list must not
    // assume an open context.
    AFile->ctx.reset();
    AEngine.DoErrLog(AMsg, llError);
    return ACode;
}

// Searches the library's format class and the custom one, including the private options of their
// child classes. CheckUnusedCodecOptions uses it to pass over names that are format options as
// well.
bool IsFormatOption(const char* AKey) {
    const AVClass* fc = av::format.avformat_get_class();
    const AVClass* cc = CustomFormatContextClass();
    return av::util.av_opt_find(&fc, AKey, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ) ||
           av::util.av_opt_find(&cc, AKey, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
}

// Codec options that no stream of the input used: an encoding-only option is an error,
// others only a warning.
int CheckUnusedCodecOptions(TBaseFFmpeg& AEngine, TFileOptions& AOptions, TInputFile* AFile,
                            const char* AFileName) {
    // The keys here must have the same form as those in decoder_opts, or an option that was used
    // would remain in this dictionary.
    TDictionaryPtr unused(RemoveSpecifiers(AOptions.group->codec_opts));
    // One stream having taken an option is enough to count it as used. The streams must therefore
    // have been created before this check.
    for (const TInputStream* ist : AFile->streams)
        for (const AVDictionaryEntry* e = nullptr;
             (e = av::util.av_dict_get(ist->decoder_opts.get(), "", e, AV_DICT_IGNORE_SUFFIX));)
            av::util.av_dict_set(InOut(unused), e->key, nullptr, 0);

    const AVClass* cc = av::codec.avcodec_get_class();
    for (const AVDictionaryEntry* e = nullptr;
         (e = av::util.av_dict_get(unused.get(), "", e, AV_DICT_IGNORE_SUFFIX));) {
        const AVOption* option =
            av::util.av_opt_find(&cc, e->key, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
        // Names unknown to the codec classes are passed over, and so are those that a format also
        // knows, since they may have been meant for the demuxer.
        if (!option || IsFormatOption(e->key)) continue;
        const char* help = option->help ? option->help : "";
        // The first option without the decoding flag ends the check and closes the input. A
        // decoding option that merely found no stream gets the warning below, and the loop
        // continues.
        if (!(option->flags & AV_OPT_FLAG_DECODING_PARAM))
            return CloseAndFail(AEngine, AFile,
                                FormatText("Codec AVOption %s (%s) specified for input file #%d (%s) is "
                                           "not a decoding option.",
                                           e->key, help, AFile->index, AFileName),
                                AVERROR(EINVAL));
        FFLogger().Log(&AEngine, llWarning,
                       "Codec AVOption %s (%s) specified for input file #%d (%s) has not been used "
                       "for any stream. The most likely reason is either wrong type (e.g. a video "
                       "option with no video streams) or that it is a private option of some decoder "
                       "which was not actually used for any stream.",
                       e->key, help, AFile->index, AFileName);
    }
    return 0;
}

// Tries each entry against every stream. One entry may match several streams, and all of them are
// then dumped with the same entry.u.str. Only a result of exactly 1 from CheckStreamSpecifier
// counts as a match.
void DumpAttachments(TBaseFFmpeg& AEngine, TFileOptions& AOptions, TInputFile* AFile) {
    for (int i = 0; i < AOptions.dump_attachment.nb_opt; ++i) {
        const TSpecifiedValue& entry = AOptions.dump_attachment.opt[i];
        for (unsigned j = 0; j < AFile->ctx->nb_streams; ++j) {
            AVStream* st = AFile->ctx->streams[j];
            if (CheckStreamSpecifier(AFile->ctx.get(), st, entry.specifier) == 1)
                DumpAttachment(AEngine, AFile, st, entry.u.str);
        }
    }
}

// The opening of one input: its reads are held to the opening limit by the engine's read
// callback, which also ends them at a stop or the read time-out.
class TOpeningInput {
public:
    TOpeningInput(TBaseFFmpeg& AEngine, AVFormatContext* AContext) : FEngine(AEngine) {
        FEngine.FOpeningLimitHit = 0;
        FEngine.FOpeningInput = AContext;
    }
    ~TOpeningInput() { End(); }
    TOpeningInput(const TOpeningInput&) = delete;
    TOpeningInput& operator=(const TOpeningInput&) = delete;

    template <typename TStep>
    int Step(TStep AStep) {
        const int ret = AStep();
        // The stream analysis takes a read that gave up for the end of the data: when
        // not a byte came before it, the input is as unopened as a FIFO whose open waits.
        const AVFormatContext* ic = ret >= 0 ? FEngine.FOpeningInput.load() : nullptr;
        if (ret == AVERROR_EXIT || (ic && ic->pb && ic->pb->error == AVERROR_EXIT && ic->pb->bytes_read == 0))
            FInterrupted = true;
        return ret;
    }
    // True when the limit, a stop or the time-out cut the opening short.
    bool Stopped() const { return FEngine.FOpeningLimitHit.load() > 0 || FInterrupted; }
    std::string ErrorText(const char* AFileName, int ACode) const {
        if (const int64_t limit = FEngine.FOpeningLimitHit.load()) return OpeningLimitText(AFileName, limit);
        if (FInterrupted && !FEngine.FBroken.load())
            return FormatText("%s: no data within the read time-out of %d ms", AFileName, FEngine.FReadTimeout.load());
        return ErrorTextWithPrefix(AFileName, FInterrupted ? AVERROR_EXIT : ACode);
    }
    // The code of a failed opening.  An interrupted read gives the library's "exit" code,
    // which the option parse keeps for an information option that ends it on purpose: a
    // time-out or a stop is a failure, and must not pass for that.
    int FailureCode(int ACode) const {
        if (FEngine.FOpeningLimitHit.load() > 0) return AVERROR_INVALIDDATA;
        if (ACode != AVERROR_EXIT && !FInterrupted) return ACode;
        return FEngine.FBroken.load() ? AVERROR(ECANCELED) : AVERROR(ETIMEDOUT);
    }
    void End() { FEngine.FOpeningInput = nullptr; }

private:
    TBaseFFmpeg& FEngine;
    // Once set it stays set, so Stopped still reports an interruption after a later step has
    // returned something else.
    bool FInterrupted = false;
};

} // namespace

int OpenInputFile(TBaseFFmpeg& AEngine, TFileOptions& AOptions, const char* AFileName) {
    TInputTimes times{};
    int ret = ResolveInputTimes(AEngine, AOptions, times);
    if (ret < 0) return ret;

    const AVInputFormat* format = nullptr;
    if (AOptions.forced_format) {
        format = FindCustomInputFormat(AOptions.forced_format);
        if (!format) format = FindInputFormat(AOptions.forced_format);
        if (!format) {
            AEngine.DoErrLog(FormatText("Unknown input format: \"%s\"", AOptions.forced_format), llFatal);
            return AVERROR(EINVAL);
        }
    }

    TFormatContextPtr unopened(av::format.avformat_alloc_context());
    if (!unopened) AEngine.RaiseException(ErrorText(AVERROR(ENOMEM)));
    TDictionaryPtr fmt_opts;
    av::util.av_dict_copy(InOut(fmt_opts), AOptions.group->format_opts, 0);
    SetDemuxerOptions(AOptions, format, fmt_opts);
    SetForcedDecoders(AEngine, AOptions, unopened.get());
    unopened->flags |= AVFMT_FLAG_NONBLOCK;
    if (AOptions.bitexact) unopened->flags |= AVFMT_FLAG_BITEXACT;
    unopened->interrupt_callback = AEngine.FReadCallback;
    const bool scan_all_pmts_set =
        !av::util.av_dict_get(fmt_opts.get(), "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
    if (scan_all_pmts_set) av::util.av_dict_set(InOut(fmt_opts), "scan_all_pmts", "1", 0);

    AEngine.FLastRead = av::util.av_gettime_relative();
    // A FIFO, pipe or device is read through an input of ours that a stop can wake.
    TLocalInputPtr local;
    if (!format || !(format->flags & AVFMT_NOFILE)) local = OpenLocalInput(AFileName, AEngine.ReadLimits());
    if (local) unopened->pb = local->Context();
    AVFormatContext* ic = unopened.release();
    TOpeningInput opening(AEngine, ic);
    ret = opening.Step([&] { return av::format.avformat_open_input(&ic, AFileName, format, InOut(fmt_opts)); });
    if (ret < 0) {  // the library has freed the context
        AEngine.DoErrLog(opening.ErrorText(AFileName, ret), llFatal);
        if (ret == AVERROR_PROTOCOL_NOT_FOUND)
            FFLogger().Log(&AEngine, llError, "Did you mean file:%s?", AFileName);
        return opening.FailureCode(ret);
    }
    TInputFormatPtr opened(ic);
    if (scan_all_pmts_set) av::util.av_dict_set(InOut(fmt_opts), "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
    CheckUnusedFormatOptions(AEngine, fmt_opts, AOptions.group->codec_opts);

    for (unsigned i = 0; i < ic->nb_streams; ++i)
        ChooseDecoder(AEngine, AOptions, ic, ic->streams[i], HWACCEL_NONE, AV_HWDEVICE_TYPE_NONE);

    if (AOptions.find_stream_info) {
        const unsigned orig_nb_streams = ic->nb_streams;
        AVDictionary** probe_opts = StreamInfoOptions(ic, AOptions.group->codec_opts);
        if (AEngine.OnBeforeFindStreamInfo) AEngine.OnBeforeFindStreamInfo(&AEngine, ic);
        AEngine.FLastRead = av::util.av_gettime_relative();
        ret = opening.Step([&] { return av::format.avformat_find_stream_info(ic, probe_opts); });
        FreeStreamInfoOptions(probe_opts, orig_nb_streams);
        if (opening.Stopped()) {  // streams half known: no input to run on
            AEngine.DoErrLog(opening.ErrorText(AFileName, ret), llFatal);
            return opening.FailureCode(ret);
        }
        if (ret < 0) {
            AEngine.DoErrLog(FormatText("%s: could not find codec parameters", AFileName), llFatal);
            if (ic->nb_streams == 0) return ret;
        }
    }
    opening.End();

    if ((ret = ResolveSeekEof(AEngine, ic, AFileName, times)) < 0) return ret;
    int64_t timestamp = times.start == AV_NOPTS_VALUE ? 0 : times.start;
    if (ic->duration != AV_NOPTS_VALUE && ic->duration > 0 && AEngine.FInputDuration < ic->duration - timestamp)
        AEngine.FInputDuration = ic->duration - timestamp;
    if (!AOptions.seek_timestamp && ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
    if (times.start != AV_NOPTS_VALUE) SeekToStart(AEngine, ic, AFileName, timestamp);

    TInputFile* f = AppendInputFile(AEngine);
    TDemuxer* d = DemuxerOf(f);
    f->local_input = std::move(local);
    f->ctx = std::move(opened);
    f->start_time = times.start;
    f->recording_time = times.recording;
    f->input_sync_ref = AOptions.input_sync_ref;
    f->input_ts_offset = AOptions.input_ts_offset;
    int64_t base = timestamp;
    if (AEngine.Fcopy_ts)
        base = AEngine.Fstart_at_zero && ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    f->ts_offset = AOptions.input_ts_offset - base;
    f->rate_emu = AOptions.rate_emu;
    if (AOptions.rate_emu) AEngine.Frate_emu_on_the_fly = 1;
    f->last_pts = AV_NOPTS_VALUE;
    f->accurate_seek = AOptions.accurate_seek;
    d->loops_left = AOptions.stream_loop;
    d->loop_duration = 0;
    d->loop_duration_tb = {1, 1};
    f->readrate = AOptions.readrate;

    if (f->readrate < 0)
        return CloseAndFail(AEngine, f,
                            FormatText("Option -readrate for Input #%d is %0.3f; it must be non-negative.",
                                       f->index, f->readrate),
                            AVERROR(EINVAL));
    if (f->readrate && f->rate_emu) {
        FFLogger().Log(&AEngine, llWarning, "Both -readrate and -re set for Input #%d. Using -readrate %0.3f.",
                       f->index, f->readrate);
        f->rate_emu = 0;
    }
    d->thread_queue_size = AOptions.thread_queue_size > 0 ? AOptions.thread_queue_size : 0;

    CreateInputStreams(AEngine, AOptions, f);
    av::format.av_dump_format(f->ctx.get(), f->index, AFileName, 0);

    if ((ret = CheckUnusedCodecOptions(AEngine, AOptions, f, AFileName)) < 0) return ret;
    DumpAttachments(AEngine, AOptions, f);
    return 0;
}

TInputFile* AppendInputFile(TBaseFFmpeg& AEngine) {
    // The list owns the record and the returned pointer only refers to it. make_unique
    // value-initialises, so plain fields not assigned later, such as nb_streams_reported, start at
    // zero.
    TDemuxer* d = AEngine.Finput_files.Append(std::make_unique<TDemuxer>());
    // Relies on Append having already raised the count: the third input sees 3 and gets index 2.
    d->index = AEngine.Fnb_input_files - 1;
    d->engine = &AEngine;
    return d;
}

} // namespace vexmo
