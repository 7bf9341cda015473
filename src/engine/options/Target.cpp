// -target: the settings of VCD, SVCD, DVD and DV outputs for the PAL, NTSC or film norm.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/BaseFFmpeg.h"
#include "options/CmdUtils.h"
#include "engine/options/EngineOptionHandlers.h"
#include "engine/FileOptions.h"
#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

enum TNorm { nmUnknown, nmPal, nmNtsc, nmFilm };

struct TSetting {
    std::string key;
    std::string value;
};

bool StartsWith(const char* AText, const char* APrefix) {
    return std::strncmp(AText, APrefix, std::strlen(APrefix)) == 0;
}

TNorm NormOfPrefix(const char*& AType) {
    static const struct {
        const char* prefix;
        TNorm norm;
    } prefixes[] = {{"pal-", nmPal}, {"ntsc-", nmNtsc}, {"film-", nmFilm}};
    for (const auto& p : prefixes)
        if (StartsWith(AType, p.prefix)) {
            AType += std::strlen(p.prefix);
            return p.norm;
        }
    return nmUnknown;
}

// The norm of the first input video stream whose frame rate is a PAL or NTSC rate.
TNorm NormOfInputs(TBaseFFmpeg& AEngine) {
    for (int j = 0; j < AEngine.Fnb_input_files; ++j) {
        AVFormatContext* ic = AEngine.Finput_files[j]->ctx.get();
        if (!ic) continue;
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            AVStream* st = ic->streams[i];
            if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            const AVRational rate = av::format.av_guess_frame_rate(ic, st, nullptr);
            const long fr = std::lround((rate.den ? static_cast<double>(rate.num) / rate.den : 0.0) * 1000);
            if (fr == 25000) return nmPal;
            if (fr == 29970 || fr == 23976) return nmNtsc;
        }
    }
    return nmUnknown;
}

std::vector<TSetting> TargetSettings(const std::string& AType, TNorm ANorm) {
    const bool pal = ANorm == nmPal;
    const std::string rate = pal ? "25" : ANorm == nmNtsc ? "30000/1001" : "24000/1001";
    const std::string gop = pal ? "15" : "18";
    if (AType == "vcd")
        return {{"codec:v", "mpeg1video"}, {"codec:a", "mp2"},          {"f", "vcd"},
                {"s", pal ? "352x288" : "352x240"}, {"r", rate},        {"g", gop},
                {"b:v", "1150000"},       {"maxrate:v", "1150000"},     {"minrate:v", "1150000"},
                {"bufsize:v", "327680"},  {"b:a", "224000"},            {"ar", "44100"},
                {"ac", "2"},              {"packetsize", "2324"},       {"muxrate", "1411200"}};
    if (AType == "svcd")
        return {{"codec:v", "mpeg2video"}, {"codec:a", "mp2"},         {"f", "svcd"},
                {"s", pal ? "480x576" : "480x480"}, {"r", rate},       {"pix_fmt", "yuv420p"},
                {"g", gop},                {"b:v", "2040000"},          {"maxrate:v", "2516000"},
                {"minrate:v", "0"},        {"bufsize:v", "1835008"},    {"scan_offset", "1"},
                {"b:a", "224000"},         {"ar", "44100"},             {"packetsize", "2324"}};
    if (AType == "dvd")
        return {{"codec:v", "mpeg2video"}, {"codec:a", "ac3"},        {"f", "dvd"},
                {"s", pal ? "720x576" : "720x480"}, {"r", rate},      {"pix_fmt", "yuv420p"},
                {"g", gop},                {"b:v", "6000000"},         {"maxrate:v", "9000000"},
                {"minrate:v", "0"},        {"bufsize:v", "1835008"},   {"packetsize", "2048"},
                {"muxrate", "10080000"},   {"b:a", "448000"},          {"ar", "48000"}};
    if (AType == "dv" || AType == "dv50")
        return {{"f", "dv"},
                {"s", pal ? "720x576" : "720x480"},
                {"pix_fmt", AType == "dv50" ? "yuv422p" : pal ? "yuv420p" : "yuv411p"},
                {"r", rate},
                {"ar", "48000"},
                {"ac", "2"}};
    return {};
}

// Table options go through the table, the others to the libraries' option look-up.
int ApplySetting(void* ARec, const TSetting& ASetting) {
    const TOptionDef* table = EngineOf(ARec).OptionTable();
    const char* key = ASetting.key.c_str();
    const char* value = ASetting.value.c_str();
    if (FindOptionDef(table, key)->name) return ParseOneOption(ARec, key, value, table);
    return ApplyLibraryOption(ARec, key, value);
}

void MergeIntoGroup(TFileOptions& ARec) {
    if (!ARec.group) return;
    av::util.av_dict_copy(&ARec.group->codec_opts, ARec.header.def_opts.codec_opts,
                          AV_DICT_DONT_OVERWRITE);
    av::util.av_dict_copy(&ARec.group->format_opts, ARec.header.def_opts.format_opts,
                          AV_DICT_DONT_OVERWRITE);
}

} // namespace

int OptTarget(void* ARec, const char*, const char* AArg) {
    auto& rec = *static_cast<TFileOptions*>(ARec);
    TBaseFFmpeg& engine = EngineOf(ARec);
    const char* type = AArg;
    TNorm norm = NormOfPrefix(type);
    if (norm == nmUnknown) {
        norm = NormOfInputs(engine);
        if (norm == nmUnknown)
            RaiseFromRecord(rec, "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\n"
                                 "Please prefix target with 'pal-', 'ntsc-' or 'film-',\r\n"
                                 "or set a framerate with '-r xxx'.");
        LogFmt(ARec, AV_LOG_INFO, "Assuming %s for target.\n", norm == nmPal ? "PAL" : "NTSC");
    }
    const std::vector<TSetting> settings = TargetSettings(type, norm);
    if (settings.empty()) {
        ReportErrorFmt(ARec, false, "Unknown target: %s", type);
        return AVERROR(EINVAL);
    }
    for (const TSetting& s : settings) {
        int ret = ApplySetting(ARec, s);
        if (ret < 0) return ret;
    }
    if (std::strcmp(type, "vcd") == 0) rec.muxpreload = 0.44f;
    MergeIntoGroup(rec);
    return 0;
}

} // namespace vexmo
