#include "engine/ParseFlow.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegDemux.h"
#include "engine/FFmpegFilter.h"
#include "engine/LocalInput.h"
#include "engine/FFmpegMuxInit.h"
#include "engine/FileOptions.h"
#include "options/FFUtils.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// The engine's two group kinds, in the order the splitter requires.
const TGroupKind EngineGroupKinds[] = {OutputUrlGroupKind, InputUrlGroupKind};
// These index both EngineGroupKinds and the groups of the split context, so they must change
// together with the order of that array.
constexpr int OutputGroups = 0;
constexpr int InputGroups = 1;

// The local path of a name of the "file" protocol.
std::string LocalPath(const char* AName) {
    // Only a leading "file:" is cut, so "file:a.mp4" gives "a.mp4" and a plain path passes
    // unchanged.
    return std::strncmp(AName, "file:", 5) == 0 ? AName + 5 : AName;
}

// Whether two names of the "file" protocol name the same file: the same text, or, when
// both exist, the same file reached another way ("./a.mp4", a link).
bool SameFile(const char* AOutput, const char* AInput) {
    if (std::strcmp(AOutput, AInput) == 0) return true;
    std::error_code ec;
    // The overload with an error code does not throw when a path can't be examined; an output that
    // does not exist yet simply counts as a different file.
    return std::filesystem::equivalent(LocalPath(AOutput), LocalPath(AInput), ec) && !ec;
}

// The protocols that read other inputs named inside their own name.
std::string InnerName(const std::string& AName, const char* AProtocol) {
    const std::string p = AProtocol;
    if (p == "cache" || p == "async" || p == "subfile") {
        // "cache:NAME", "async:NAME", "subfile,,start,N,end,M,,:NAME"
        const size_t colon = AName.find(':');
        // Cutting at the first colon also drops the options of subfile:
        // "subfile,,start,0,end,100,,:a.ts" gives "a.ts".
        return colon == std::string::npos ? std::string() : AName.substr(colon + 1);
    }
    if (p == "crypto") {
        // "crypto:NAME" or "crypto+NAME"
        const size_t sep = AName.find_first_of(":+");
        return sep == std::string::npos ? std::string() : AName.substr(sep + 1);
    }
    // An empty name ends the recursion in CollectReadFiles, so a protocol not handled here adds no
    // file.
    return {};
}

// The lines of the list file of a "concatf:" input (the library reads them as they are,
// relative names from the current folder).
std::vector<std::string> ListedNames(const std::string& AListName) {
    std::vector<std::string> names;
    TIOContextPtr pb;
    // A list that can't be opened yields no names rather than an error, since this is only a
    // lookup for the comparison of files.
    if (av::format.avio_open2(InOut(pb), AListName.c_str(), AVIO_FLAG_READ, nullptr, nullptr) < 0) return names;
    AVBPrint bp;
    av::util.av_bprint_init(&bp, 0, AV_BPRINT_SIZE_UNLIMITED);
    // At most 1 MiB (1 << 20 bytes) of the list is read.
    const int ret = av::format.avio_read_to_bprint(pb.get(), &bp, 1 << 20);
    pb.reset();
    TAvStringPtr text;
    // Finalising must happen on the failure path too, because it releases the print buffer; the
    // text then belongs to the smart pointer.
    av::util.av_bprint_finalize(&bp, InOut(text));
    if (ret < 0 || !text) return names;
    const std::string all = text.get();
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        // A list with CRLF line ends would otherwise give names ending in '\r' that match no file.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.push_back(line);
        // For a last line without '\n', end is the text's size, so start moves past it and the
        // loop stops.
        start = end + 1;
    }
    return names;
}

// The local files an input name reads: the file itself, or the files that the libraries'
// file-reading protocols (concat, concatf, subfile, cache, async, crypto) name inside it.
void CollectReadFiles(const std::string& AName, std::vector<std::string>& AFiles, int ADepth = 0) {
    // The depth limit stops a list that names itself, directly or through another list, from
    // recursing without end. The outermost name has depth 0, so nine levels are followed.
    if (ADepth > 8 || AName.empty()) return;
    const char* proto = av::format.avio_find_protocol_name(AName.c_str());
    if (!proto) return;
    if (std::strcmp(proto, "file") == 0) {
        AFiles.push_back(AName);
    } else if (std::strcmp(proto, "concat") == 0) {
        // "concat:a.ts|b.ts" leaves "a.ts|b.ts", and each piece is resolved again, because it may
        // carry a protocol of its own. The loop also visits an empty last piece, which the
        // recursive call ignores.
        const std::string parts = AName.substr(AName.find(':') + 1);
        size_t start = 0;
        while (start <= parts.size()) {
            size_t end = parts.find('|', start);
            if (end == std::string::npos) end = parts.size();
            CollectReadFiles(parts.substr(start, end - start), AFiles, ADepth + 1);
            start = end + 1;
        }
    } else if (std::strcmp(proto, "concatf") == 0) {
        const std::string list = AName.substr(AName.find(':') + 1);
        // The list file is itself read, so it counts as an input file next to the names in it.
        CollectReadFiles(list, AFiles, ADepth + 1);
        for (const std::string& name : ListedNames(list)) CollectReadFiles(name, AFiles, ADepth + 1);
    } else {
        CollectReadFiles(InnerName(AName, proto), AFiles, ADepth + 1);
    }
}

// Gives the earliest start in microseconds among streams that are not discarded, or INT64_MAX when
// none has a start. Rescaling to a common unit comes before the comparison because time bases
// differ per stream: 180000 at 1/90000 becomes 2000000.
int64_t SmallestStreamStart(AVFormatContext* AContext) {
    int64_t start = INT64_MAX;
    for (unsigned i = 0; i < AContext->nb_streams; ++i) {
        const AVStream* st = AContext->streams[i];
        if (st->discard == AVDISCARD_ALL || st->start_time == AV_NOPTS_VALUE) continue;
        start = std::min(start, av::util.av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q));
    }
    return start;
}

// Keeps the AV_NOPTS_VALUE marker out of sums, where it would act as a huge negative number.
int64_t SeekOrZero(int64_t AStart) { return AStart == AV_NOPTS_VALUE ? 0 : AStart; }

// Recomputes an input's offset from the streams actually in use, since the container's start may
// come from a discarded one. This is done only for formats that allow timestamp discontinuities.
// On an early return ts_offset keeps its earlier value, while start_time_effective is set in any
// case for SyncInputOffsets.
void AdjustInputStartTime(TBaseFFmpeg& E, TInputFile& AFile) {
    AVFormatContext* ic = AFile.ctx.get();
    AFile.start_time_effective = ic->start_time;
    if (ic->start_time == AV_NOPTS_VALUE || !(ic->iformat->flags & AVFMT_TS_DISCONT)) return;
    const int64_t newStart = SmallestStreamStart(ic);
    // Without any stream start there is nothing to correct.
    if (newStart == INT64_MAX || newStart == ic->start_time) return;
    FFLogger().Log(&E, llVerbose, "Correcting start time of Input #%d by %" PRId64 " us.",
                   AFile.index, newStart - ic->start_time);
    AFile.start_time_effective = newStart;
    if (E.Fcopy_ts && E.Fstart_at_zero) {
        AFile.ts_offset = -newStart;
    } else if (!E.Fcopy_ts) {
        // The later of the seek target and the first used stream becomes zero. With a container
        // start of 1 s, a stream start of 3 s and a seek of 5 s, the offset is -6 s; without a
        // seek it is -3 s.
        const int64_t absStartSeek = ic->start_time + SeekOrZero(AFile.start_time);
        AFile.ts_offset = -std::max(absStartSeek, newStart);
    } else {
        AFile.ts_offset = 0;
    }
    // The branches above overwrite ts_offset, so the user's own offset has to be added again
    // afterwards.
    AFile.ts_offset += AFile.input_ts_offset;
}

} // namespace

int ParseAndOpen(TBaseFFmpeg& AEngine, int argc, char** argv) {
    TSplitContext ctx;
    const char* prefix = "";
    int ret = 0;
    {
        TFileOptionsScope rec(AEngine);
        ret = SplitIntoGroups(&rec.Rec(), ctx, argc, argv, AEngine.OptionTable(), EngineGroupKinds,
                              2);
    }
    if (ret < 0) {
        prefix = "Error splitting the argument list: ";
    } else {
        TFileOptionsScope rec(AEngine);
        ret = ApplyGroup(&rec.Rec(), ctx.global_opts);
        if (ret < 0) prefix = "Error parsing global options: ";
    }
    if (ret >= 0) {
        ret = OpenGroupFiles(AEngine, ctx.groups[InputGroups], "input", OpenInputFile);
        if (ret < 0) prefix = "Error opening input files: ";
    }
    if (ret >= 0) {
        ret = CreateComplexGraphs(AEngine);
        if (ret < 0) prefix = "Error initializing complex filters: ";
    }
    if (ret >= 0) {
        ret = OpenGroupFiles(AEngine, ctx.groups[OutputGroups], "output", OpenOutputFile);
        // A refused output (EEXIST) was reported with its reason by the overwrite check.
        if (ret < 0) prefix = ret == AVERROR(EEXIST) ? nullptr : "Error opening output files: ";
    }
    if (ret >= 0) {
        ret = PrepareProgressFile(AEngine);
        if (ret < 0) prefix = "Error opening the progress file: ";
    }
    if (ret >= 0) {
        AdjustInputStartTimes(AEngine);
        SyncInputOffsets(AEngine);
        VerifyFilterOutputsBound(AEngine);
    }
    FreeSplitContext(nullptr, ctx);
    // An information option ends the parse on purpose: nothing failed.
    if (ret < 0 && ret != AVERROR_EXIT && prefix)
        ReportError(nullptr, std::string(prefix) + ErrorText(ret) + "\n");
    return ret;
}

int OpenGroupFiles(TBaseFFmpeg& AEngine, TParsedGroupList& AList, const char* AKindWord,
                   TFileOpener AOpener) {
    for (TParsedGroup& group : AList.groups) {
        // A new record per file keeps the options of one file from reaching the next. It is freed
        // at the end of each pass, including the early returns.
        TFileOptionsScope rec(AEngine);
        rec->group = &group;
        int ret = ApplyGroup(&rec.Rec(), group);
        if (ret < 0) {
            LogFmt(&rec.Rec(), AV_LOG_ERROR, "Error parsing options for %s file %s.\n", AKindWord,
                   group.arg);
            return ret;
        }
        LogFmt(&rec.Rec(), AV_LOG_DEBUG, "Opening an %s file: %s.\n", AKindWord, group.arg);
        // "-" names the standard input or output, as the pipe protocol does.
        const char* name = std::strcmp(group.arg, "-") == 0 ? "pipe:" : group.arg;
        ret = AOpener(AEngine, rec.Rec(), name);
        if (ret < 0) {
            LogFmt(&rec.Rec(), AV_LOG_ERROR, "Error opening %s file %s.\n", AKindWord, group.arg);
            return ret;
        }
        LogText(&rec.Rec(), AV_LOG_DEBUG, "Successfully opened the file.\n");
    }
    return 0;
}

int CreateComplexGraphs(TBaseFFmpeg& AEngine) {
    for (int i = 0; i < AEngine.Fnb_filtergraphs; ++i) {
        TFilterGraph* graph = AEngine.Ffiltergraphs[i];
        // A graph without a description text has nothing to be built from here.
        if (!graph->graph_desc) continue;
        int ret = NewComplexGraph(AEngine, graph);
        if (ret < 0) return ret;
    }
    return 0;
}

int CheckOutputOverwrite(TBaseFFmpeg& AEngine, const char* AFileName) {
    const char* proto = av::format.avio_find_protocol_name(AFileName);
    const bool isFile = proto && std::strcmp(proto, "file") == 0;
    if (AEngine.Ffile_overwrite && AEngine.Fno_file_overwrite)
        AEngine.RaiseException("Error, both -y and -n supplied.", llFatal);
    if (!AEngine.Ffile_overwrite && isFile && av::format.avio_check(AFileName, 0) == 0) {
        const std::string msg = FormatText("File '%s' already exists.", AFileName);
        if (!AEngine.Fno_file_overwrite) AEngine.RaiseException(msg, llFatal);
        AEngine.DoErrLog(msg, llError);
        return 0;
    }
    if (isFile) {
        std::string readName;
        int readIndex = -1;
        const int input = InputIndexOfFile(AEngine, AFileName, &readName, &readIndex);
        if (input >= 0) {
            std::string text = FormatText("Output %s same as Input #%d", AFileName, input);
            // An input that reads several files or names its file otherwise: which one.
            const AVFormatContext* ic = AEngine.Finput_files[input]->ctx.get();
            if (ic->iformat->flags & AVFMT_NOFILE)
                text += FormatText(" (the joined file #%d %s)", readIndex + 1, readName.c_str());
            else if (readName != ic->url)
                text += " (the file " + readName + ")";
            AEngine.DoErrLog(text, llError);
            return 0;
        }
    }
    return 1;
}

int InputIndexOfFile(TBaseFFmpeg& AEngine, const char* AFileName, std::string* AReadName,
                     int* AReadIndex) {
    for (int i = 0; i < AEngine.Fnb_input_files; ++i) {
        AVFormatContext* ic = AEngine.Finput_files[i]->ctx.get();
        if (!ic || !ic->url) continue;
        std::vector<std::string> readFiles;
        if (ic->iformat->flags & AVFMT_NOFILE)
            readFiles = CustomInputFilesRead(ic);
        else
            CollectReadFiles(ic->url, readFiles);
        for (size_t k = 0; k < readFiles.size(); ++k) {
            if (!SameFile(AFileName, readFiles[k].c_str())) continue;
            if (AReadName) *AReadName = readFiles[k];
            if (AReadIndex) *AReadIndex = static_cast<int>(k);
            return i;
        }
    }
    return -1;
}

// The progress file was opened without emptying it (its option may come before the
// inputs): now that the inputs are known, one of them is refused, any other file is
// opened anew and emptied.
int PrepareProgressFile(TBaseFFmpeg& AEngine) {
    if (!AEngine.Fprogress_avio || AEngine.Fprogress_url.empty()) return 0;
    const char* url = AEngine.Fprogress_url.c_str();
    const char* proto = av::format.avio_find_protocol_name(url);
    // Pipes, sockets and the like stay open as they are; only a real file can coincide with an
    // input or needs emptying.
    if (!proto || std::strcmp(proto, "file") != 0) return 0;
    const int input = InputIndexOfFile(AEngine, url);
    if (input >= 0) {
        AEngine.Fprogress_avio.reset();
        LogFmt(nullptr, AV_LOG_ERROR, "Progress file %s same as Input #%d\n", url, input);
        return AVERROR(EINVAL);
    }
    // The input check has to come before this reopening, because opening a file for writing
    // empties it.
    AEngine.Fprogress_avio.reset();
    AEngine.FLastWrite = av::util.av_gettime_relative();
    const int ret = av::format.avio_open2(InOut(AEngine.Fprogress_avio), url, AVIO_FLAG_WRITE,
                                         &AEngine.FWriteCallback, nullptr);
    if (ret < 0) LogFmt(nullptr, AV_LOG_ERROR, "Failed to open progress URL '%s': %s\n", url, ErrorText(ret).c_str());
    return ret;
}

// Looks the name up as that of an implementation first, then as that of a codec format. "h264"
// names no encoder of its own, for instance, but its descriptor leads to the library's default
// encoder for that format, if there is one.
const AVCodec* FindCodecByName(TBaseFFmpeg& AEngine, void* ALogCtx, const char* AName,
                               AVMediaType AType, bool AEncoder) {
    const char* kind = AEncoder ? "encoder" : "decoder";
    const AVCodec* codec = AEncoder ? av::codec.avcodec_find_encoder_by_name(AName)
                                    : av::codec.avcodec_find_decoder_by_name(AName);
    if (!codec) {
        if (const AVCodecDescriptor* desc = av::codec.avcodec_descriptor_get_by_name(AName)) {
            codec = AEncoder ? av::codec.avcodec_find_encoder(desc->id)
                             : av::codec.avcodec_find_decoder(desc->id);
            if (codec)
                LogFmt(ALogCtx, AV_LOG_VERBOSE, "Matched %s '%s' for codec '%s'.\n", kind,
                       codec->name, desc->name);
        }
    }
    if (!codec)
        AEngine.RaiseAtLibraryLevel(FormatText("Unknown %s '%s'", kind, AName), ALogCtx,
                                    AV_LOG_FATAL);
    // This line relies on the raise above not returning, since codec would be null here.
    // Frecast_media lets a codec of another media type through.
    if (codec->type != AType && !AEngine.Frecast_media)
        AEngine.RaiseAtLibraryLevel(FormatText("Invalid %s type '%s'", kind, AName), ALogCtx,
                                    AV_LOG_FATAL);
    return codec;
}

std::optional<std::string> ReadTextFile(TBaseFFmpeg& AEngine, const char* AFileName, size_t ALimit) {
    AEngine.FLastRead = av::util.av_gettime_relative();
    // A FIFO or pipe is read through an input of ours that a stop can wake.
    TLocalInputPtr local = OpenLocalInput(AFileName, AEngine.ReadLimits());
    TIOContextPtr pb;
    const int opened =
        local ? 0 : av::format.avio_open2(InOut(pb), AFileName, AVIO_FLAG_READ, &AEngine.FReadCallback, nullptr);
    if (opened < 0) {
        LogFmt(nullptr, AV_LOG_ERROR, "Error opening file %s.\n", AFileName);
        return std::nullopt;
    }
    AVBPrint bp;
    av::util.av_bprint_init(&bp, 0, AV_BPRINT_SIZE_UNLIMITED);
    int ret = av::format.avio_read_to_bprint(local ? local->Context() : pb.get(), &bp,
                                             ALimit == SIZE_MAX ? ALimit : ALimit + 1);
    const bool tooLarge = ret >= 0 && ALimit != SIZE_MAX && bp.len > ALimit;
    pb.reset();
    char* text = nullptr;
    av::util.av_bprint_finalize(&bp, &text);
    TAvMemPtr<char> owner(text);
    if (tooLarge) {
        LogFmt(nullptr, AV_LOG_ERROR, "Script file %s is larger than %d MiB.\n", AFileName,
               static_cast<int>(ALimit >> 20));
        return std::nullopt;
    }
    if (ret < 0 || !text) {
        LogText(nullptr, AV_LOG_ERROR, "avio_read_to_bprint() failed\n");
        return std::nullopt;
    }
    return std::string(text);
}

void AdjustInputStartTimes(TBaseFFmpeg& AEngine) {
    // Entries without an open context have no start time to read and are passed over.
    for (int i = 0; i < AEngine.Fnb_input_files; ++i)
        if (AEngine.Finput_files[i]->ctx) AdjustInputStartTime(AEngine, *AEngine.Finput_files[i]);
}

// Shifts each input that names a reference so that both share one timeline. A reference of -1 or
// the input itself means no shift; a number outside the list raises.
void SyncInputOffsets(TBaseFFmpeg& AEngine) {
    for (int i = 0; i < AEngine.Fnb_input_files; ++i) {
        TInputFile& self = *AEngine.Finput_files[i];
        const int ref = self.input_sync_ref;
        if (ref == -1 || ref == i) continue;
        if (ref < -1 || ref >= AEngine.Fnb_input_files)
            AEngine.RaiseExceptionFmt(llFatal, "-isync for input %d references non-existent input %d.",
                                      i, ref);
        if (AEngine.Fcopy_ts && !AEngine.Fstart_at_zero)
            AEngine.RaiseException("Use of -isync requires that start_at_zero be set if copyts is set.",
                                   llFatal);
        const TInputFile& reference = *AEngine.Finput_files[ref];
        // A reference that is itself synced to a third input has a moving offset, and the result
        // would depend on the order of the loop. One that refers to itself is accepted.
        if (reference.input_sync_ref != -1 && reference.input_sync_ref != ref) {
            FFLogger().Log(&AEngine, llError,
                           "-isync for input %d references a resynced input %d. Sync not set.", i,
                           ref);
            continue;
        }
        int64_t selfStart, refStart;
        // Both starts must come from the same clock. Wall-clock times are preferred, and the
        // effective stream starts are used only when either input lacks one; the two kinds are
        // never mixed.
        if (self.ctx->start_time_realtime != AV_NOPTS_VALUE &&
            reference.ctx->start_time_realtime != AV_NOPTS_VALUE) {
            selfStart = self.ctx->start_time_realtime;
            refStart = reference.ctx->start_time_realtime;
        } else if (self.start_time_effective != AV_NOPTS_VALUE &&
                   reference.start_time_effective != AV_NOPTS_VALUE) {
            selfStart = self.start_time_effective;
            refStart = reference.start_time_effective;
        } else {
            FFLogger().Log(&AEngine, llInfo,
                           "Unable to identify start times for Inputs #%d and %d both. No sync "
                           "adjustment made.",
                           i, ref);
            continue;
        }
        // An input that starts later gets a positive shift: starts of 12 s and 10 s give +2 s.
        // Without copied timestamps the seeks count as well, so a seek of 5 s in this input alone
        // makes it +7 s.
        int64_t adjustment = selfStart - refStart + reference.input_ts_offset;
        if (!AEngine.Fcopy_ts)
            adjustment += SeekOrZero(self.start_time) - SeekOrZero(reference.start_time);
        // Added rather than assigned, so that the offset from the earlier steps stays in effect.
        self.ts_offset += adjustment;
        FFLogger().Log(&AEngine, llInfo,
                       "Adjusted ts offset for Input #%d by %" PRId64 " us to sync with Input #%d.",
                       i, adjustment, ref);
    }
}

} // namespace vexmo
