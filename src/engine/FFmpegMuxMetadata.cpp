// What an output file carries besides its streams: metadata copied from the inputs or
// set by -metadata, the chapters of one input, programs, and stream dispositions.
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegMuxInit.h"
#include "options/ErrorText.h"
#include "engine/FileOptions.h"
#include "engine/PerStreamOptions.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// A metadata specifier: 'g' global, 's' streams matching spec, 'c'/'p' chapter/program.
struct TMetaSpec {
    // These defaults are also the answer for an empty specifier: the global dictionary.
    char type = 'g';
    int index = 0;
    // Points into the text that was parsed and is not a copy, so that text must outlive the
    // struct.
    const char* stream_spec = "";
};

// Only the first character selects the type. "s:a:1" gives type 's' with stream_spec "a:1", a bare
// "s" leaves stream_spec empty, "c:2" gives chapter index 2, and "c" alone keeps index 0. The
// index is not range-checked here, because that needs the context; IndexedDictionary does it.
TMetaSpec ParseMetaType(TBaseFFmpeg& AEngine, const char* AText) {
    TMetaSpec spec;
    if (!*AText) return spec;
    spec.type = *AText;
    switch (*AText) {
    case 'g': break;
    case 's':
        if (AText[1] && AText[1] != ':')
            AEngine.RaiseExceptionFmt(llFatal, "Invalid metadata specifier %s.", AText);
        // Skips "s:" when there is a colon; otherwise it points at the terminating zero, so the
        // pointer stays valid either way.
        spec.stream_spec = AText[1] ? AText + 2 : AText + 1;
        break;
    case 'c':
    case 'p':
        // Base 0 also accepts hex and octal, so "c:0x10" means index 16.
        if (AText[1] == ':') spec.index = static_cast<int>(std::strtol(AText + 2, nullptr, 0));
        break;
    default: AEngine.RaiseExceptionFmt(llFatal, "Invalid metadata type %s.", AText);
    }
    return spec;
}

// Records which kinds of metadata a map has touched. CopyMetadata only ever turns the flags on,
// and a set flag stops the matching default copy in CopyMetadataMaps.
struct TManualFlags {
    bool global = false, streams = false, chapters = false;
};

// Returns the address of the dictionary pointer, not the dictionary itself, because av_dict_set
// and av_dict_copy allocate an empty dictionary and may change the pointer. Every type other than
// 'c' is taken as a program, so callers must deal with 'g' and 's' first.
AVDictionary** IndexedDictionary(TBaseFFmpeg& AEngine, AVFormatContext* AContext, const TMetaSpec& ASpec,
                                 const char* AErrorFormat) {
    if (ASpec.type == 'c') {
        if (ASpec.index < 0 || ASpec.index >= static_cast<int>(AContext->nb_chapters))
            AEngine.RaiseExceptionFmt(llFatal, AErrorFormat, "chapter", ASpec.index);
        return &AContext->chapters[ASpec.index]->metadata;
    }
    if (ASpec.index < 0 || ASpec.index >= static_cast<int>(AContext->nb_programs))
        AEngine.RaiseExceptionFmt(llFatal, AErrorFormat, "program", ASpec.index);
    return &AContext->programs[ASpec.index]->metadata;
}

// Turns a negative result, which is an error code, into an exception. Callers then only have to
// tell a match (above 0) from no match (0).
int MatchOrRaise(TBaseFFmpeg& AEngine, AVFormatContext* AContext, AVStream* AStream, const char* ASpec) {
    int ret = CheckStreamSpecifier(AContext, AStream, ASpec);
    if (ret < 0) AEngine.RaiseException(ErrorText(ret));
    return ret;
}

// Handles one metadata map. A null AInput means that nothing is copied but the flags are still
// set, which is how a map with a negative file index switches the default copying off.
void CopyMetadata(TMuxer* AMux, AVFormatContext* AInput, const char* AOutSpec, const char* AInSpec,
                  TManualFlags& AFlags) {
    TBaseFFmpeg& engine = *AMux->engine;
    AVFormatContext* oc = AMux->fmt_ctx.get();
    TMetaSpec out = ParseMetaType(engine, AOutSpec);
    TMetaSpec in = ParseMetaType(engine, AInSpec);
    // With no input and no output specifier, as in "-map_metadata -1", all three default copies
    // are switched off together.
    const bool all = !*AOutSpec && !AInput;
    // Either side of the map counts. An empty specifier parses as 'g', so a map from global
    // metadata to output streams sets both the global and the streams flag.
    AFlags.global |= in.type == 'g' || out.type == 'g' || all;
    AFlags.streams |= in.type == 's' || out.type == 's' || all;
    AFlags.chapters |= in.type == 'c' || out.type == 'c' || all;
    if (!AInput) return;

    AVDictionary* source = nullptr;
    if (in.type == 'g') {
        source = AInput->metadata;
    } else if (in.type == 's') {
        // Only the first matching input stream serves as the source. Running off the end of the
        // list means that no stream matched, which is fatal.
        unsigned i = 0;
        for (; i < AInput->nb_streams; ++i)
            if (MatchOrRaise(engine, AInput, AInput->streams[i], in.stream_spec) > 0) break;
        if (i == AInput->nb_streams)
            engine.RaiseExceptionFmt(llFatal, "Stream specifier %s does not match any streams.", in.stream_spec);
        source = AInput->streams[i]->metadata;
    } else {
        source = *IndexedDictionary(engine, AInput, in, "Invalid %s index %d while processing metadata maps.");
    }

    // Every matching output stream gets its own copy. Keys that are already there stay, so when
    // two maps supply the same key the earlier map wins.
    if (out.type == 's') {
        for (unsigned i = 0; i < oc->nb_streams; ++i)
            if (MatchOrRaise(engine, oc, oc->streams[i], out.stream_spec) > 0)
                av::util.av_dict_copy(&oc->streams[i]->metadata, source, AV_DICT_DONT_OVERWRITE);
        return;
    }
    AVDictionary** target = out.type == 'g'
                                ? &oc->metadata
                                : IndexedDictionary(engine, oc, out, "Invalid %s index %d while processing metadata maps.");
    av::util.av_dict_copy(target, source, AV_DICT_DONT_OVERWRITE);
}

// Copies the chapters that overlap the output's time range and shifts them so that the output
// starts at 0. With a start time of 10 s, a recording time of 3 s, no ts_offset and a 1/1000 time
// base, offset is 10000 and limit 3000, so a chapter from 8000 to 15000 becomes 0 to 3000. Returns
// 0 or a negative error code.
int CopyChapters(TInputFile* AInput, TMuxer* AMux, bool ACopyMetadata) {
    AVFormatContext* is = AInput->ctx.get();
    AVFormatContext* os = AMux->fmt_ctx.get();
    if (!is->nb_chapters) return 0;
    // Makes room for all input chapters at once. nb_chapters grows only as entries are filled in,
    // so slots left over by skipped chapters are never read.
    void* grown = av::util.av_realloc_array(os->chapters, os->nb_chapters + is->nb_chapters, sizeof(*os->chapters));
    if (!grown) return AVERROR(ENOMEM);
    os->chapters = static_cast<AVChapter**>(grown);
    const int64_t out_start = AMux->start_time == AV_NOPTS_VALUE ? 0 : AMux->start_time;
    for (unsigned i = 0; i < is->nb_chapters; ++i) {
        const AVChapter* in = is->chapters[i];
        // Start time and offset are in AV_TIME_BASE units, while each chapter has its own time
        // base, so offset and limit are worked out anew for every chapter.
        const int64_t offset = av::util.av_rescale_q(out_start - AInput->ts_offset, AV_TIME_BASE_Q, in->time_base);
        // INT64_MAX stands for no limit and must not be rescaled or added to, hence the separate
        // tests here and before the break below.
        const int64_t limit = AMux->recording_time == INT64_MAX
                                  ? INT64_MAX
                                  : av::util.av_rescale_q(AMux->recording_time, AV_TIME_BASE_Q, in->time_base);
        // This chapter ended before the output begins. Later ones may still overlap, so the loop
        // goes on.
        if (in->end < offset) continue;
        // Stopping here relies on chapters being ordered by start time: whatever follows a chapter
        // that starts past the limit is not looked at.
        if (limit != INT64_MAX && in->start > limit + offset) break;
        auto* out = static_cast<AVChapter*>(av::util.av_mallocz(sizeof(AVChapter)));
        if (!out) return AVERROR(ENOMEM);
        out->id = in->id;
        out->time_base = in->time_base;
        out->start = std::max<int64_t>(0, in->start - offset);
        out->end = std::min(limit, in->end - offset);
        // The chapter joins the output context before its metadata is copied, so from here on the
        // context owns it and frees it.
        os->chapters[os->nb_chapters++] = out;
        if (ACopyMetadata) av::util.av_dict_copy(&out->metadata, in->metadata, 0);
    }
    return 0;
}

// Fills in what the maps left alone. Global metadata comes from the first input only, while each
// output stream takes its metadata from its own input stream.
void CopyDefaultMetadata(TMuxer* AMux, const TManualFlags& AFlags) {
    TBaseFFmpeg& engine = *AMux->engine;
    AVFormatContext* oc = AMux->fmt_ctx.get();
    if (!AFlags.global && engine.Fnb_input_files) {
        av::util.av_dict_copy(&oc->metadata, engine.Finput_files[0]->ctx->metadata, AV_DICT_DONT_OVERWRITE);
        // A null value deletes the key. The input's duration no longer holds once the output is
        // cut to a recording time.
        if (AMux->recording_time != INT64_MAX) av::util.av_dict_set(&oc->metadata, "duration", nullptr, 0);
        // These keys describe the input file and not the new one. The deletion would also hit
        // values that AddMetadata had stored in the same context before this call.
        for (const char* key : {"creation_time", "company_name", "product_name", "product_version"})
            av::util.av_dict_set(&oc->metadata, key, nullptr, 0);
    }
    if (AFlags.streams) return;
    for (int i = 0; i < AMux->nb_streams; ++i) {
        TOutputStream* ost = AMux->streams[i];
        // A stream without an input stream behind it has nothing to inherit.
        if (!ost->ist) continue;
        av::util.av_dict_copy(&ost->st->metadata, ost->ist->st->metadata, AV_DICT_DONT_OVERWRITE);
        // An encoder context means the stream is encoded anew, so the encoder tag inherited from
        // the input would name the wrong encoder. Copied streams keep it.
        if (ost->enc_ctx) av::util.av_dict_set(&ost->st->metadata, "encoder", nullptr, 0);
    }
}

// Splits a program option at each ':' and each item at its first '='. "title=News:st=0:st=1" gives
// three pairs. Order and repeated keys are kept, which is why this is a vector and not a map: "st"
// may occur many times.
std::vector<std::pair<std::string, std::string>> ProgramPairs(TBaseFFmpeg& AEngine, const char* AText) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string text = AText;
    size_t start = 0;
    // The comparison includes equality so that an empty text or a trailing ':' still yields one
    // empty item, which then fails for lack of a '='. After the last item start is size + 1, which
    // ends the loop.
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            AEngine.RaiseExceptionFmt(llFatal, "No \"=\" character in program string %s.", item.c_str());
        if (eq + 1 == item.size()) AEngine.RaiseException("program string is empty.");
        pairs.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        start = end + 1;
    }
    return pairs;
}

// Stores the angle on the output stream that wraps AStream. Text that is empty or not entirely a
// number leaves the stream as it was.
void SetRotateOverride(TMuxer* AMux, AVStream* AStream, const char* AValue) {
    char* end = nullptr;
    double degrees = std::strtod(AValue, &end);
    if (end == AValue || *end) return;
    for (int i = 0; i < AMux->nb_streams; ++i) {
        TOutputStream* ost = AMux->streams[i];
        if (ost->st != AStream) continue;
        ost->rotate_overridden = 1;
        ost->rotate_override_value = degrees;
    }
}

// A disposition value as the "disposition" stream option reads it: a number, or names
// joined by '+' and '-'; a leading sign changes ACurrent, else the names replace it.
// (Streams of this library version have no option class to evaluate it.)
int ParseDisposition(const char* AText, int ACurrent, int& AValue) {
    char* end = nullptr;
    long number = std::strtol(AText, &end, 0);
    // The whole text must be a number to count as one; "0" therefore clears every flag.
    if (end != AText && *end == 0) {
        AValue = static_cast<int>(number);
        return 0;
    }
    // With DEFAULT and FORCED set, "-default" leaves FORCED, whereas "default" alone yields just
    // DEFAULT.
    int value = (*AText == '+' || *AText == '-') ? ACurrent : 0;
    const char* p = AText;
    while (*p) {
        char sign = '+';
        if (*p == '+' || *p == '-') sign = *p++;
        const char* stop = p + std::strcspn(p, "+-");
        const std::string name(p, static_cast<size_t>(stop - p));
        int flag = av::format.av_disposition_from_string(name.c_str());
        // An empty name comes from a doubled or trailing sign, as in "default+". On this path
        // AValue keeps its former content.
        if (name.empty() || flag < 0) return AVERROR(EINVAL);
        value = sign == '+' ? value | flag : value & ~flag;
        p = stop;
    }
    AValue = value;
    return 0;
}

} // namespace

// The order matters: the maps run first and set the flags, then chapters are copied, with their
// metadata only if no map touched chapters, and the defaults come last.
void CopyMetadataMaps(TMuxer* AMux, TFileOptions& AOptions) {
    TBaseFFmpeg& engine = *AMux->engine;
    TManualFlags flags;
    for (int i = 0; i < AOptions.map_metadata.nb_opt; ++i) {
        const TSpecifiedValue& map = AOptions.map_metadata.opt[i];
        char* rest = nullptr;
        // A map value is a file index, then optionally a separator and an input specifier: "0:s:a"
        // gives index 0 and the specifier "s:a". The output side comes from the option's own
        // specifier.
        long in_index = std::strtol(map.u.str, &rest, 0);
        if (in_index >= engine.Fnb_input_files)
            engine.RaiseExceptionFmt(llFatal, "Invalid input file index %ld while processing metadata maps",
                                     in_index);
        if (*rest == ',' || *rest == ':') ++rest;
        // Only indices that are too high were rejected above. A negative one means no input and
        // becomes a null context.
        AVFormatContext* ic = in_index >= 0 ? engine.Finput_files[in_index]->ctx.get() : nullptr;
        CopyMetadata(AMux, ic, map.specifier, rest, flags);
    }

    int chapters_from = AOptions.map_chapters;
    if (chapters_from >= engine.Fnb_input_files) {
        // INT32_MAX asks for automatic choice: the first input that has chapters, or none. Any
        // other index past the last input is an error, and a negative one copies no chapters.
        if (chapters_from != INT32_MAX)
            engine.RaiseExceptionFmt(llFatal, "Invalid input file index %d in chapter mapping.", chapters_from);
        chapters_from = -1;
        for (int i = 0; i < engine.Fnb_input_files; ++i)
            if (engine.Finput_files[i]->ctx->nb_chapters) {
                chapters_from = i;
                break;
            }
    }
    if (chapters_from >= 0) {
        int ret = CopyChapters(engine.Finput_files[chapters_from], AMux, !flags.chapters);
        if (ret < 0) engine.RaiseException(ErrorText(ret));
    }
    CopyDefaultMetadata(AMux, flags);
}

// Reads the pairs of each option twice, because the program number must be known before the
// program is created, yet program_num may come after other keys.
void AddPrograms(TMuxer* AMux, TFileOptions& AOptions) {
    TBaseFFmpeg& engine = *AMux->engine;
    AVFormatContext* oc = AMux->fmt_ctx.get();
    for (int i = 0; i < AOptions.program.nb_opt; ++i) {
        auto pairs = ProgramPairs(engine, AOptions.program.opt[i].u.str);
        // Without program_num the programs are numbered 1, 2, 3 in option order. If the key is
        // repeated, its last value counts.
        int number = i + 1;
        for (const auto& [key, value] : pairs)
            if (key == "program_num") number = static_cast<int>(std::strtol(value.c_str(), nullptr, 0));
        AVProgram* program = av::format.av_new_program(oc, number);
        if (!program) engine.RaiseException(ErrorText(AVERROR(ENOMEM)));
        // The second pass fills the program in. program_num is accepted and passed over here since
        // it was used above; unknown keys are fatal.
        for (const auto& [key, value] : pairs) {
            if (key == "title") {
                av::util.av_dict_set(&program->metadata, "title", value.c_str(), 0);
            } else if (key == "program_num") {
            } else if (key == "st") {
                av::format.av_program_add_stream_index(oc, number, static_cast<unsigned>(std::strtol(value.c_str(), nullptr, 0)));
            } else {
                engine.RaiseExceptionFmt(llFatal, "Unknown program key %s.", key.c_str());
            }
        }
    }
}

// Applies the key=value entries in option order. Unlike the mapped copies, these overwrite
// existing keys, so a later entry replaces an earlier one.
void AddMetadata(TMuxer* AMux, AVFormatContext* AContext, TFileOptions& AOptions) {
    TBaseFFmpeg& engine = *AMux->engine;
    for (int i = 0; i < AOptions.metadata.nb_opt; ++i) {
        const TSpecifiedValue& entry = AOptions.metadata.opt[i];
        const char* eq = std::strchr(entry.u.str, '=');
        if (!eq) engine.RaiseExceptionFmt(llFatal, "No \"=\" character in metadata string %s.", entry.u.str);
        const std::string key(entry.u.str, static_cast<size_t>(eq - entry.u.str));
        // "title=" gives a null value, which makes av_dict_set delete the key. Only the first '='
        // separates, so "title=a=b" stores "a=b".
        const char* value = eq[1] ? eq + 1 : nullptr;
        TMetaSpec spec = ParseMetaType(engine, entry.specifier);
        if (spec.type == 's') {
            for (unsigned j = 0; j < AContext->nb_streams; ++j) {
                AVStream* st = AContext->streams[j];
                if (MatchOrRaise(engine, AContext, st, spec.stream_spec) <= 0) continue;
                // For streams this key is not stored as a tag but becomes a rotation override. For
                // the other targets it is an ordinary tag.
                if (key == "rotate") {
                    SetRotateOverride(AMux, st, value ? value : "");
                    FFLogger().Log(&engine, llWarning,
                                   "Conversion of a \"rotate\" metadata key to a proper display matrix "
                                   "rotation is deprecated. See -display_rotation for setting rotation "
                                   "instead.");
                } else {
                    av::util.av_dict_set(&st->metadata, key.c_str(), value, 0);
                }
            }
            continue;
        }
        AVDictionary** target = spec.type == 'g'
                                    ? &AContext->metadata
                                    : IndexedDictionary(engine, AContext, spec,
                                                        "Invalid %s index %d in metadata specifier.");
        av::util.av_dict_set(target, key.c_str(), value, 0);
    }
}

// Every stream first inherits its input's disposition. After that either the options apply or
// defaults are picked automatically, never both: one option on one stream turns the automatic
// choice off for the whole file.
int ApplyDispositions(TMuxer* AMux, TFileOptions& AOptions) {
    AVFormatContext* oc = AMux->fmt_ctx.get();
    int count[AVMEDIA_TYPE_NB] = {};
    bool has_default[AVMEDIA_TYPE_NB] = {};
    bool any_given = false;
    for (int i = 0; i < AMux->nb_streams; ++i) {
        TOutputStream* ost = AMux->streams[i];
        const AVMediaType type = ost->st->codecpar->codec_type;
        // The type may be unknown, which is -1, so it is checked before it indexes the arrays.
        if (type >= 0 && type < AVMEDIA_TYPE_NB) ++count[type];
        const char* disposition = nullptr;
        GetPerStreamOption("disposition_str", disposition, oc, ost->st, AOptions);
        any_given |= disposition != nullptr;
        if (ost->ist) {
            ost->st->disposition = ost->ist->st->disposition;
            if ((ost->st->disposition & AV_DISPOSITION_DEFAULT) && type >= 0 && type < AVMEDIA_TYPE_NB)
                has_default[type] = true;
        }
    }
    if (any_given) {
        for (int i = 0; i < AMux->nb_streams; ++i) {
            TOutputStream* ost = AMux->streams[i];
            const char* disposition = nullptr;
            GetPerStreamOption("disposition_str", disposition, oc, ost->st, AOptions);
            if (!disposition) continue;
            // The current value is passed by value and the result goes to the same field, so
            // "+forced" adds to the flags inherited in the first loop. Streams without the option
            // keep those flags.
            int ret = ParseDisposition(disposition, ost->st->disposition, ost->st->disposition);
            if (ret < 0) return ret;
        }
        return 0;
    }
    for (int type = 0; type < AVMEDIA_TYPE_NB; ++type) {
        // A type is helped only if it has two or more streams and none inherited a default. Of
        // three audio streams without one, the first becomes the default; attached pictures are
        // passed over.
        if (count[type] < 2 || has_default[type]) continue;
        for (int i = 0; i < AMux->nb_streams; ++i) {
            AVStream* st = AMux->streams[i]->st;
            if (st->codecpar->codec_type != type || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
            st->disposition |= AV_DISPOSITION_DEFAULT;
            break;
        }
    }
    return 0;
}

} // namespace vexmo
