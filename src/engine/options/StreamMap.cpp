// -map and -map_channel: choosing the input streams (or filter graph outputs) an output
// file takes, and mapping single audio channels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/BaseFFmpeg.h"
#include "options/CmdUtils.h"
#include "engine/options/EngineOptionHandlers.h"
#include "engine/FileOptions.h"
#include "engine/PerStreamOptions.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

TFileOptions& Rec(void* ARec) { return *static_cast<TFileOptions*>(ARec); }

TStreamMapEntry& AppendMapEntry(TFileOptions& ARec) {
    ARec.map_entries.emplace_back();
    ARec.nb_map_entries = static_cast<int>(ARec.map_entries.size());
    return ARec.map_entries.back();
}

// "[label]": a complex filter graph output.
void MapLinkLabel(TFileOptions& ARec, const char* AMap) {
    const char* cursor = AMap + 1;
    TAvStringPtr label(av::util.av_get_token(&cursor, "]"));
    if (!label || !label[0]) RaiseFromRecord(ARec, FormatText("Invalid output link label: %s.", AMap));
    AppendMapEntry(ARec).link_label = std::move(label);
}

bool StreamDiscardedByUser(TBaseFFmpeg& AEngine, int AFile, int AStream) {
    const TInputFile* file = AEngine.Finput_files[AFile];
    return AStream < file->nb_streams && file->streams[AStream] &&
           file->streams[AStream]->user_set_discard == AVDISCARD_ALL;
}

struct TMapResult {
    bool added = false;
    bool disabledMatched = false;
};

// A negative map disables the entries taken so far from that input's matching streams.
void DisableMatchingEntries(TFileOptions& ARec, AVFormatContext* AContext, int AFile,
                            const char* ASpec) {
    for (int i = 0; i < ARec.nb_map_entries; ++i) {
        TStreamMapEntry& m = ARec.map_entries[i];
        if (m.link_label || m.file_index != AFile) continue;
        if (CheckStreamSpecifier(AContext, AContext->streams[m.stream_index], ASpec) > 0)
            m.disabled = 1;
    }
}

TMapResult AddMatchingStreams(TBaseFFmpeg& AEngine, TFileOptions& ARec, AVFormatContext* AContext,
                              int AFile, const char* ASpec) {
    TMapResult result;
    for (unsigned i = 0; i < AContext->nb_streams; ++i) {
        if (CheckStreamSpecifier(AContext, AContext->streams[i], ASpec) <= 0) continue;
        if (StreamDiscardedByUser(AEngine, AFile, static_cast<int>(i))) {
            result.disabledMatched = true;
            continue;
        }
        TStreamMapEntry& m = AppendMapEntry(ARec);
        m.file_index = AFile;
        m.stream_index = static_cast<int>(i);
        result.added = true;
    }
    return result;
}

void CheckChannelMapEntry(TBaseFFmpeg& AEngine, TFileOptions& ARec, const TChannelMapEntry& AMap,
                          bool AOptional) {
    if (AMap.file_index < 0 || AMap.file_index >= AEngine.Fnb_input_files)
        RaiseFromRecord(ARec, FormatText("mapchan: invalid input file index: %d", AMap.file_index));
    AVFormatContext* ic = AEngine.Finput_files[AMap.file_index]->ctx.get();
    if (AMap.stream_index < 0 || static_cast<unsigned>(AMap.stream_index) >= ic->nb_streams)
        RaiseFromRecord(ARec, FormatText("mapchan: invalid input file stream index #%d.%d",
                                         AMap.file_index, AMap.stream_index));
    const AVCodecParameters* par = ic->streams[AMap.stream_index]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO)
        RaiseFromRecord(ARec, FormatText("mapchan: stream #%d.%d is not an audio stream.",
                                         AMap.file_index, AMap.stream_index));
    if (AMap.channel_index < 0 || AMap.channel_index >= par->ch_layout.nb_channels ||
        StreamDiscardedByUser(AEngine, AMap.file_index, AMap.stream_index)) {
        const std::string msg = FormatText("mapchan: invalid audio channel #%d.%d.%d",
                                           AMap.file_index, AMap.stream_index, AMap.channel_index);
        if (!AOptional) RaiseFromRecord(ARec, msg);
        LogText(&ARec, AV_LOG_VERBOSE, msg + "\n");
    }
}

} // namespace

int OptMap(void* ARec, const char*, const char* AArg) {
    TFileOptions& rec = Rec(ARec);
    TBaseFFmpeg& engine = EngineOf(ARec);
    const bool negative = AArg[0] == '-';
    const char* mapText = negative ? AArg + 1 : AArg;
    TAvMemPtr<char> map(av::util.av_strdup(mapText));
    if (!map) return AVERROR(ENOMEM);

    if (char* sync = std::strchr(map.get(), ',')) {
        *sync = '\0';
        LogText(ARec, AV_LOG_WARNING, "Specifying a sync stream is deprecated and has no effect\n");
    }
    if (map.get()[0] == '[') {
        MapLinkLabel(rec, map.get());
        return 0;
    }

    char* question = std::strchr(map.get(), '?');
    const bool optional = question != nullptr;
    if (question) *question = '\0';
    char* cursor = nullptr;
    const long file = std::strtol(map.get(), &cursor, 0);
    if (file < 0 || file >= engine.Fnb_input_files)
        RaiseFromRecord(rec, FormatText("Invalid input file index: %d.", static_cast<int>(file)));
    if (*cursor == ':') ++cursor;
    const char* spec = cursor;
    AVFormatContext* ic = engine.Finput_files[file]->ctx.get();

    TMapResult result;
    if (negative) {
        result.added = rec.nb_map_entries > 0;
        DisableMatchingEntries(rec, ic, static_cast<int>(file), spec);
    } else {
        result = AddMatchingStreams(engine, rec, ic, static_cast<int>(file), spec);
    }
    if (!result.added) {
        if (optional)
            LogFmt(ARec, AV_LOG_VERBOSE, "Stream map '%s' matches no streams; ignoring.\n", mapText);
        else if (result.disabledMatched)
            RaiseFromRecord(rec, FormatText("Stream map '%s' matches disabled streams.\r\n"
                                            "To ignore this, add a trailing '?' to the map.",
                                            mapText));
        else
            RaiseFromRecord(rec, FormatText("Stream map '%s' matches no streams.\r\n"
                                            "To ignore this, add a trailing '?' to the map.",
                                            mapText));
    }
    return 0;
}

int OptMapChannel(void* ARec, const char* AOpt, const char* AArg) {
    TFileOptions& rec = Rec(ARec);
    LogFmt(ARec, AV_LOG_WARNING,
           "The -%s option is deprecated and will be removed. It can be replaced by the 'pan' "
           "filter, or in some cases by combinations of 'channelsplit', 'channelmap', 'amerge' "
           "filters.\n",
           AOpt);
    EnlargeArray(rec.channel_map_entries, rec.nb_channel_map_entries,
                 rec.nb_channel_map_entries + 1);
    TChannelMapEntry& m = rec.channel_map_entries[rec.nb_channel_map_entries - 1];

    // A muted channel: "-1[:outfile.outstream]".
    int n = std::sscanf(AArg, "%d:%d.%d", &m.channel_index, &m.out_file_index, &m.out_stream_index);
    if ((n == 1 || n == 3) && m.channel_index == -1) {
        m.file_index = m.stream_index = -1;
        if (n == 1) m.out_file_index = m.out_stream_index = -1;
        return 0;
    }

    n = std::sscanf(AArg, "%d.%d.%d:%d.%d", &m.file_index, &m.stream_index, &m.channel_index,
                    &m.out_file_index, &m.out_stream_index);
    if (n != 3 && n != 5)
        RaiseFromRecord(rec, "Syntax error, mapchan usage: "
                             "[file.stream.channel|-1][:syncfile:syncstream]");
    if (n != 5) m.out_file_index = m.out_stream_index = -1;
    CheckChannelMapEntry(EngineOf(ARec), rec, m, std::strchr(AArg, '?') != nullptr);
    return 0;
}

} // namespace vexmo
