// Per-file option handlers: options that apply another option of the table, and the
// handlers that write codec options, metadata, stream ids and attachments.
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/BaseFFmpeg.h"
#include "options/CmdUtils.h"
#include "engine/options/EngineOptionHandlers.h"
#include "engine/FileOptions.h"
#include "runtime/Assert.h"
#include "runtime/LibEntries.h"
#include "runtime/SizeTimeUtils.h"

namespace vexmo {

namespace {

TFileOptions& Rec(void* ARec) { return *static_cast<TFileOptions*>(ARec); }

int Apply(void* ARec, const std::string& AOpt, const char* AArg) {
    return ParseOneOption(ARec, AOpt.c_str(), AArg, EngineOf(ARec).OptionTable());
}

// Sets AKey in the codec options of the group being applied.
int SetGroupCodecOption(void* ARec, const char* AKey, const char* AValue) {
    TParsedGroup* group = Rec(ARec).group;
    VX_ASSERT(group);
    return av::util.av_dict_set(&group->codec_opts, AKey, AValue, 0);
}

} // namespace

// ---- re-dispatch ---------------------------------------------------------------------

int OptVideoCodec(void* ARec, const char*, const char* AArg) { return Apply(ARec, "codec:v", AArg); }
int OptAudioCodec(void* ARec, const char*, const char* AArg) { return Apply(ARec, "codec:a", AArg); }
int OptSubtitleCodec(void* ARec, const char*, const char* AArg) {
    return Apply(ARec, "codec:s", AArg);
}
int OptDataCodec(void* ARec, const char*, const char* AArg) { return Apply(ARec, "codec:d", AArg); }
int OptVideoFrames(void* ARec, const char*, const char* AArg) {
    return Apply(ARec, "frames:v", AArg);
}
int OptAudioFrames(void* ARec, const char*, const char* AArg) {
    return Apply(ARec, "frames:a", AArg);
}
int OptDataFrames(void* ARec, const char*, const char* AArg) { return Apply(ARec, "frames:d", AArg); }
int OptVideoFilters(void* ARec, const char*, const char* AArg) {
    return Apply(ARec, "filter:v", AArg);
}
int OptAudioFilters(void* ARec, const char*, const char* AArg) {
    return Apply(ARec, "filter:a", AArg);
}
int OptAudioQuality(void* ARec, const char*, const char* AArg) { return Apply(ARec, "q:a", AArg); }

int OptOldTag(void* ARec, const char* AOpt, const char* AArg) {
    return Apply(ARec, std::string(AOpt + 1) + ":" + AOpt[0], AArg);
}

// ---- codec options -------------------------------------------------------------------

int OptBitrate(void* ARec, const char* AOpt, const char* AArg) {
    if (std::strcmp(AOpt, "ab") == 0) return SetGroupCodecOption(ARec, "b:a", AArg);
    if (std::strcmp(AOpt, "b") == 0) {
        LogText(ARec, AV_LOG_WARNING, "Please use -b:a or -b:v, -b is ambiguous\n");
        return SetGroupCodecOption(ARec, "b:v", AArg);
    }
    return SetGroupCodecOption(ARec, AOpt, AArg);
}

int OptQscale(void* ARec, const char* AOpt, const char* AArg) {
    if (std::strcmp(AOpt, "qscale") == 0) {
        LogText(ARec, AV_LOG_WARNING, "Please use -q:a or -q:v, -qscale is ambiguous\n");
        return Apply(ARec, "q:v", AArg);
    }
    return Apply(ARec, "q" + std::string(AOpt + std::strlen("qscale")), AArg);
}

int OptProfile(void* ARec, const char* AOpt, const char* AArg) {
    if (std::strcmp(AOpt, "profile") == 0) {
        LogText(ARec, AV_LOG_WARNING, "Please use -profile:a or -profile:v, -profile is ambiguous\n");
        return SetGroupCodecOption(ARec, "profile:v", AArg);
    }
    return SetGroupCodecOption(ARec, AOpt, AArg);
}

// ---- metadata ------------------------------------------------------------------------

int OptTimecode(void* ARec, const char*, const char* AArg) {
    int ret = Apply(ARec, "metadata:g", ("timecode=" + std::string(AArg)).c_str());
    if (ret < 0) return ret;
    return SetGroupCodecOption(ARec, "gop_timecode", AArg);
}

int OptRecordingTimestamp(void* ARec, const char* AOpt, const char* AArg) {
    int64_t us = ParseTimeOrRaise(ARec, AOpt, AArg, false);
    std::time_t seconds = static_cast<std::time_t>(std::llround(static_cast<double>(us) / 1000000.0));
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
    const std::string value = "creation_time=" + std::string(date) + " " + UtcOffsetText();
    int ret = Apply(ARec, "metadata", value.c_str());
    LogFmt(ARec, AV_LOG_WARNING, "%s is deprecated, set the 'creation_time' metadata tag instead.\n",
           AOpt);
    return ret;
}

int OptStreamId(void* ARec, const char* AOpt, const char* AArg) {
    const char* colon = std::strchr(AArg, ':');
    if (!colon) {
        ReportErrorFmt(ARec, false,
                       "Invalid value '%s' for option '%s', required syntax is 'index:value'", AArg,
                       AOpt);
        return AVERROR(EINVAL);
    }
    std::string index(AArg, static_cast<size_t>(colon - AArg));
    if (index.size() > 15) index.resize(15);
    const int idx = static_cast<int>(ParseNumberOrRaise(ARec, AOpt, index.c_str(), OF_INT, 0, 1023));
    const int value =
        static_cast<int>(ParseNumberOrRaise(ARec, AOpt, colon + 1, OF_INT, 0, INT32_MAX));
    TFileOptions& o = Rec(ARec);
    EnlargeArray(o.stream_ids, o.nb_stream_ids, idx + 1);
    o.stream_ids[idx] = value;
    return 0;
}

int OptAttach(void* ARec, const char*, const char* AArg) {
    TFileOptions& o = Rec(ARec);
    EnlargeArray(o.attach_files, o.nb_attach_files, o.nb_attach_files + 1);
    o.attach_files[o.nb_attach_files - 1] = AArg;
    return 0;
}

} // namespace vexmo
