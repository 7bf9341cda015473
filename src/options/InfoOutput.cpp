#include "options/InfoOutput.h"

#include <cstring>
#include <map>
#include <vector>

extern "C" {
#include <libavutil/ffversion.h>
}

#include "options/CmdUtils.h"
#include "options/ErrorText.h"
#include "options/LibraryLog.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"
#include "runtime/LibraryDemand.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// The component set's name and version, the first line of every banner.
constexpr const char* ProductTitle = "Vexmo 10.1";

// "major.minor" of the media library release the system was built against.
std::string LibraryRelease() {
    std::string version = FFMPEG_VERSION;
    size_t dot = version.find('.');
    // A version without a dot, such as the revision name of a development build, is returned
    // whole.
    if (dot == std::string::npos) return version;
    // Finds the first non-digit after the dot: "6.1.2" gives "6.1". If only digits follow, end is
    // npos and substr keeps the whole text.
    size_t end = version.find_first_not_of("0123456789", dot + 1);
    return version.substr(0, end);
}

// Clang is tested first because it defines __GNUC__ as well and would otherwise be reported as
// gcc.
std::string ToolChain() {
#if defined(__clang__)
    return std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
    return std::string("gcc ") + __VERSION__;
#else
    return "an unknown compiler";
#endif
}

// The libraries of the banner, in its order.
constexpr TLibrary BannerLibraries[] = {avUtil,   avCodec, avFormat,  avDevice,
                                        avFilter, swScale, swResample};

std::string VersionTriple(int AVersion) {
    // The libraries pack a version into one integer: major from bit 16 up, minor in bits 8 to 15,
    // micro in the low byte. 0x3B2564 holds 59, 37 and 100 and prints as "59. 37.100"; the padding
    // keeps the columns aligned.
    return FormatText("%2d.%3d.%3d", AVersion >> 16, (AVersion >> 8) & 0xFF, AVersion & 0xFF);
}

char MediaTypeLetter(AVMediaType AType) {
    switch (AType) {
    case AVMEDIA_TYPE_VIDEO: return 'V';
    case AVMEDIA_TYPE_AUDIO: return 'A';
    case AVMEDIA_TYPE_DATA: return 'D';
    case AVMEDIA_TYPE_SUBTITLE: return 'S';
    case AVMEDIA_TYPE_ATTACHMENT: return 'T';
    default: return '?';
    }
}

// Replaces null by an empty string, because passing null to a %s conversion is undefined.
const char* Text(const char* AText) { return AText ? AText : ""; }

// Decides by the category of the private class. A format without such a class counts as an
// ordinary file format.
bool IsDevice(const AVClass* AClass) {
    if (!AClass) return false;
    AVClassCategory category = AClass->category;
    return category == AV_CLASS_CATEGORY_DEVICE_VIDEO_OUTPUT ||
           category == AV_CLASS_CATEGORY_DEVICE_VIDEO_INPUT ||
           category == AV_CLASS_CATEGORY_DEVICE_AUDIO_OUTPUT ||
           category == AV_CLASS_CATEGORY_DEVICE_AUDIO_INPUT ||
           category == AV_CLASS_CATEGORY_DEVICE_OUTPUT ||
           category == AV_CLASS_CATEGORY_DEVICE_INPUT;
}

// One line of the format listing. A muxer and a demuxer with the same name share a row, and each
// sets its own flag.
struct TFormatRow {
    bool demux = false;
    bool mux = false;
    std::string long_name;
};

void AddFormat(std::map<std::string, TFormatRow>& ARows, const char* AName,
               const char* ALongName, bool ADemuxer) {
    // Creates the row when the name is new. The first long name that is not empty stays, and as
    // ListFormats adds muxers first, the muxer's text wins over the demuxer's.
    TFormatRow& row = ARows[AName];
    (ADemuxer ? row.demux : row.mux) = true;
    if (row.long_name.empty()) row.long_name = Text(ALongName);
}

// Returns all coder names of one direction as soon as one of them differs from the codec's name.
// Decoders "h264" and "h264_qsv" of codec h264 give " (decoders: h264 h264_qsv )".
std::string CodecNamesDiffering(const AVCodecDescriptor* ADesc, bool AEncoders) {
    std::string names;
    bool differs = false;
    void* opaque = nullptr;
    while (const AVCodec* codec = av::codec.av_codec_iterate(&opaque)) {
        if (codec->id != ADesc->id) continue;
        bool isEncoder = av::codec.av_codec_is_encoder(codec) != 0;
        if (isEncoder != AEncoders) continue;
        names += std::string(codec->name) + " ";
        if (std::strcmp(codec->name, ADesc->name) != 0) differs = true;
    }
    // Also reached when the codec has no coder in this direction; nothing is appended to its line
    // in either case.
    if (!differs) return "";
    return std::string(AEncoders ? " (encoders: " : " (decoders: ") + names + ")";
}

bool HasCoder(const AVCodecDescriptor* ADesc, bool AEncoder) {
    return AEncoder ? av::codec.avcodec_find_encoder(ADesc->id) != nullptr
                    : av::codec.avcodec_find_decoder(ADesc->id) != nullptr;
}

// Gives one letter per declared pad, in pad order, so two video inputs become "VV".
std::string PadLetters(const AVFilter* AFilter, bool AOutputs) {
    unsigned count = av::filter.avfilter_filter_pad_count(AFilter, AOutputs ? 1 : 0);
    const AVFilterPad* pads = AOutputs ? AFilter->outputs : AFilter->inputs;
    std::string letters;
    for (unsigned i = 0; i < count; ++i)
        letters += MediaTypeLetter(av::filter.avfilter_pad_get_type(pads, static_cast<int>(i)));
    // "N" and "|" stand in only when no pad is declared; a filter with declared and dynamic pads
    // shows just the letters of the declared ones.
    if (letters.empty()) {
        int dynamic = AOutputs ? AVFILTER_FLAG_DYNAMIC_OUTPUTS : AVFILTER_FLAG_DYNAMIC_INPUTS;
        letters = (AFilter->flags & dynamic) ? "N" : "|";
    }
    return letters;
}

std::string ChannelName(AVChannel AChannel) {
    // Zeroed first, so the result is a valid string even if the call writes nothing.
    char buf[64] = {};
    av::util.av_channel_name(buf, sizeof buf, AChannel);
    return buf;
}

std::string ChannelDescription(AVChannel AChannel) {
    char buf[128] = {};
    av::util.av_channel_description(buf, sizeof buf, AChannel);
    return buf;
}

// The device name of a "-sources"/"-sinks" argument and its options.
struct TDeviceSpec {
    std::string device;
    TDictionaryPtr options;
};

// Splits at the first comma: "alsa,a=1,b=2" gives device "alsa" and the options a=1 and b=2.
// Without a comma the whole text is the device name and options stays null. A null ASpec leaves
// the device empty, which WantedDevice takes as a match for all devices.
TDeviceSpec ParseDeviceSpec(const char* ASpec) {
    TDeviceSpec spec;
    if (!ASpec) return spec;
    std::string text = ASpec;
    size_t comma = text.find(',');
    spec.device = text.substr(0, comma);
    if (comma != std::string::npos) {
        AVDictionary* dict = nullptr;
        av::util.av_dict_parse_string(&dict, text.c_str() + comma + 1, "=", ",", 0);
        // The parser allocates the dictionary through the raw pointer; from here on the spec owns
        // and frees it.
        spec.options.reset(dict);
    }
    return spec;
}

struct TDeviceListDeleter {
    // The library function takes the address of the pointer, and the by-value parameter provides
    // one. unique_ptr does not call a deleter for null.
    void operator()(AVDeviceInfoList* p) const { av::device.avdevice_free_list_devices(&p); }
};
using TDeviceListPtr = std::unique_ptr<AVDeviceInfoList, TDeviceListDeleter>;

std::string MediaTypesText(const AVDeviceInfo* AInfo) {
    if (AInfo->nb_media_types <= 0) return "none";
    std::string text;
    for (int i = 0; i < AInfo->nb_media_types; ++i) {
        if (i) text += ", ";
        const char* name = av::util.av_get_media_type_string(AInfo->media_types[i]);
        text += name ? name : "unknown";
    }
    return text;
}

void AppendDeviceList(TTextLines& ALines, const AVDeviceInfoList* AList) {
    for (int i = 0; i < AList->nb_devices; ++i) {
        const AVDeviceInfo* info = AList->devices[i];
        // default_device is an index into devices, or -1 when there is no default; in that case no
        // line gets the star.
        ALines.push_back(FormatText("%s %s [%s] (%s)", AList->default_device == i ? "*" : " ",
                                    Text(info->device_name), Text(info->device_description),
                                    MediaTypesText(info).c_str()));
    }
}

// The comparison is exact and case-sensitive.
bool WantedDevice(const TDeviceSpec& ASpec, const char* AName) {
    return ASpec.device.empty() || ASpec.device == AName;
}

// The device formats of one direction: audio devices first, then video devices.
template <typename TFormat>
std::vector<const TFormat*> DeviceFormats(const TFormat* (*AAudio)(const TFormat*),
                                          const TFormat* (*AVideo)(const TFormat*)) {
    // The library's functions start from null and take the previous format to find the next, so
    // the format itself is the iteration state.
    std::vector<const TFormat*> formats;
    for (const TFormat* d = AAudio(nullptr); d; d = AAudio(d)) formats.push_back(d);
    for (const TFormat* d = AVideo(nullptr); d; d = AVideo(d)) formats.push_back(d);
    return formats;
}

// AList is the library function that queries one device format. ATitle and AFailure are printf
// formats that must each hold exactly one %s, for the format's name and for the error text.
template <typename TFormat, typename TList>
TTextLines ListDevices(const char* ASpec, const std::vector<const TFormat*>& AFormats,
                       TList AList, const char* ATitle, const char* AFailure) {
    TDeviceSpec spec = ParseDeviceSpec(ASpec);
    TTextLines lines;
    for (const TFormat* fmt : AFormats) {
        // The lavfi input runs filter graphs; probing it would only build an empty one.
        if (std::strcmp(fmt->name, "lavfi") == 0 || !WantedDevice(spec, fmt->name)) continue;
        lines.push_back(FormatText(ATitle, fmt->name));
        AVDeviceInfoList* list = nullptr;
        // The format is passed directly, so the device name argument can stay null. The options
        // are only lent to the call and serve every format in the loop.
        int ret = AList(fmt, nullptr, spec.options.get(), &list);
        // Takes ownership before the result is checked, so the list is freed on both the failure
        // path and the normal one.
        TDeviceListPtr owner(list);
        // A failing device becomes a line of the listing, under its title, and the loop goes on
        // with the next one.
        if (ret < 0) {
            lines.push_back(FormatText(AFailure, ErrorText(ret).c_str()));
            continue;
        }
        AppendDeviceList(lines, list);
    }
    return lines;
}

} // namespace

void LogListing(const TTextLines& ALines) { FFLogger().Log(JoinLines(ALines)); }

std::string JoinLines(const TTextLines& ALines) {
    std::string text;
    for (size_t i = 0; i < ALines.size(); ++i) {
        // Line feeds go between lines only, so the text has none at its end, and an empty list
        // gives an empty string.
        if (i) text += '\n';
        text += ALines[i];
    }
    return text;
}

// The three title lines are fixed; the flags choose the blocks after them and whether the library
// rows are indented.
TTextLines BannerLines(int AFlags) {
    const std::string indent = (AFlags & BANNER_INDENT) ? "  " : "";
    TFFLoader& loader = FFLoader();
    TTextLines lines;
    lines.push_back(ProductTitle);
    lines.push_back("  built with " + ToolChain());
    lines.push_back("FFmpeg library version " + LibraryRelease());
    if (AFlags & BANNER_SHOW_CONFIG) {
        // When CheckLibConfigurations returns true, one line with avUtil's configuration stands
        // for all libraries; otherwise each library gets its own line.
        if (loader.CheckLibConfigurations()) {
            lines.push_back("  configuration: " + loader.GetLibConfiguration(avUtil));
        } else {
            for (TLibrary lib : BannerLibraries)
                lines.push_back(FormatText("%s%-11s configuration: %s", indent.c_str(),
                                           TFFLoader::LibraryBaseName(lib).c_str(),
                                           loader.GetLibConfiguration(lib).c_str()));
        }
    }
    if (AFlags & BANNER_SHOW_VERSION) {
        // Each row shows the build version before the file version, so a difference between the
        // two is visible at once.
        for (TLibrary lib : BannerLibraries)
            lines.push_back(FormatText("%slib%-11s %s / %s", indent.c_str(),
                                       TFFLoader::LibraryBaseName(lib).c_str(),
                                       VersionTriple(TFFLoader::GetLibBuildVer(lib)).c_str(),
                                       VersionTriple(loader.GetLibFileVer(lib)).c_str()));
    }
    return lines;
}

void LogBanner(int argc, char** argv, const TOptionDef* ATable) {
    // With "version" among the arguments the banner is left out, since OptShowVersion logs the
    // same blocks itself. ScanForOption's result counts as found from 0 up.
    if (HideBannerFlag().load() || ScanForOption(argc, argv, ATable, "version") >= 0) return;
    LogListing(BannerLines(BANNER_INDENT | BANNER_SHOW_CONFIG | BANNER_SHOW_VERSION));
}

TTextLines ListFormats(TFormatListing AWhich) {
    OpenPendingDevices();
    const bool devicesOnly = AWhich == flDevices;
    std::map<std::string, TFormatRow> rows;
    if (AWhich != flDemuxers) {
        void* opaque = nullptr;
        while (const AVOutputFormat* fmt = av::format.av_muxer_iterate(&opaque))
            if (!devicesOnly || IsDevice(fmt->priv_class))
                AddFormat(rows, fmt->name, fmt->long_name, false);
    }
    if (AWhich != flMuxers) {
        void* opaque = nullptr;
        while (const AVInputFormat* fmt = av::format.av_demuxer_iterate(&opaque))
            if (!devicesOnly || IsDevice(fmt->priv_class))
                AddFormat(rows, fmt->name, fmt->long_name, true);
    }
    TTextLines lines = {devicesOnly ? "Devices:" : "File formats:", " D. = Demuxing supported",
                        " .E = Muxing supported", " --"};
    for (const auto& [name, row] : rows)
        lines.push_back(FormatText(" %c%c %-15s %s", row.demux ? 'D' : ' ', row.mux ? 'E' : ' ',
                                   name.c_str(), row.long_name.c_str()));
    return lines;
}

TTextLines ListCodecs() {
    TTextLines lines = {"Codecs:",
                        " D..... = Decoding supported",
                        " .E.... = Encoding supported",
                        " ..V... = Video codec",
                        " ..A... = Audio codec",
                        " ..S... = Subtitle codec",
                        " ..D... = Data codec",
                        " ..T... = Attachment codec",
                        " ...I.. = Intra frame-only codec",
                        " ....L. = Lossy compression",
                        " .....S = Lossless compression",
                        " -------"};
    for (const AVCodecDescriptor* desc = av::codec.avcodec_descriptor_next(nullptr); desc;
         desc = av::codec.avcodec_descriptor_next(desc)) {
        // The six flag characters must keep the order of the legend above. A codec such as h264,
        // with a decoder and an encoder and both lossy and lossless modes, starts with "DEV.LS".
        std::string line = FormatText(
            " %c%c%c%c%c%c %-20s %s", HasCoder(desc, false) ? 'D' : '.',
            HasCoder(desc, true) ? 'E' : '.', MediaTypeLetter(desc->type),
            (desc->props & AV_CODEC_PROP_INTRA_ONLY) ? 'I' : '.',
            (desc->props & AV_CODEC_PROP_LOSSY) ? 'L' : '.',
            (desc->props & AV_CODEC_PROP_LOSSLESS) ? 'S' : '.', desc->name, Text(desc->long_name));
        line += CodecNamesDiffering(desc, false);
        line += CodecNamesDiffering(desc, true);
        lines.push_back(line);
    }
    return lines;
}

TTextLines ListCoders(bool AEncoders) {
    TTextLines lines = {AEncoders ? "Encoders:" : "Decoders:",
                        " V..... = Video",
                        " A..... = Audio",
                        " S..... = Subtitle",
                        " .F.... = Frame-level multithreading",
                        " ..S... = Slice-level multithreading",
                        " ...X.. = Codec is experimental",
                        " ....B. = Supports draw_horiz_band",
                        " .....D = Supports direct rendering method 1",
                        " ------"};
    void* opaque = nullptr;
    while (const AVCodec* codec = av::codec.av_codec_iterate(&opaque)) {
        // One iterator yields both kinds, so the other direction is skipped. The comparison with 0
        // turns the int result into a bool that can be compared with AEncoders.
        if ((av::codec.av_codec_is_encoder(codec) != 0) != AEncoders) continue;
        const int caps = codec->capabilities;
        // The characters follow the legend: a video decoder with frame and slice threads and
        // direct rendering starts with "VFS..D".
        std::string line = FormatText(
            " %c%c%c%c%c%c %-20s %s", MediaTypeLetter(codec->type),
            (caps & AV_CODEC_CAP_FRAME_THREADS) ? 'F' : '.',
            (caps & AV_CODEC_CAP_SLICE_THREADS) ? 'S' : '.',
            (caps & AV_CODEC_CAP_EXPERIMENTAL) ? 'X' : '.',
            (caps & AV_CODEC_CAP_DRAW_HORIZ_BAND) ? 'B' : '.',
            (caps & AV_CODEC_CAP_DR1) ? 'D' : '.', codec->name, Text(codec->long_name));
        const AVCodecDescriptor* desc = av::codec.avcodec_descriptor_get(codec->id);
        // Names the codec only where the coder is called something else: libx264 gets " (codec
        // h264)". desc is null for an id without a descriptor, and the line then stays as it is.
        if (desc && std::strcmp(codec->name, desc->name) != 0)
            line += FormatText(" (codec %s)", desc->name);
        lines.push_back(line);
    }
    return lines;
}

TTextLines ListBitstreamFilters() {
    TTextLines lines = {"Bitstream filters:"};
    void* opaque = nullptr;
    while (const AVBitStreamFilter* bsf = av::codec.av_bsf_iterate(&opaque))
        lines.push_back(bsf->name);
    return lines;
}

TTextLines ListProtocols() {
    TTextLines lines = {"Supported file protocols:"};
    for (int output = 0; output <= 1; ++output) {
        lines.push_back(output ? "Output:" : "Input:");
        // Starts again at null for each direction, because the position of a finished walk cannot
        // be reused. A protocol that can both read and write appears under both headings.
        void* opaque = nullptr;
        while (const char* name = av::format.avio_enum_protocols(&opaque, output))
            lines.push_back(std::string("  ") + name);
    }
    return lines;
}

TTextLines ListFilters() {
    if (!FFLoader().Need(avFilter)) return {FFLoader().LastErrMsg()};
    TTextLines lines = {"Filters:",
                        "  T.. = Timeline support",
                        "  .S. = Slice threading",
                        "  ..C = Command support",
                        "  A = Audio input/output",
                        "  V = Video input/output",
                        "  N = Dynamic number and/or type of input/output",
                        "  | = Source or sink filter"};
    void* opaque = nullptr;
    while (const AVFilter* filter = av::filter.av_filter_iterate(&opaque)) {
        const std::string pads = PadLetters(filter, false) + "->" + PadLetters(filter, true);
        lines.push_back(FormatText(
            " %c%c%c %-18s%-10s %s",
            (filter->flags & AVFILTER_FLAG_SUPPORT_TIMELINE) ? 'T' : '.',
            (filter->flags & AVFILTER_FLAG_SLICE_THREADS) ? 'S' : '.',
            filter->process_command ? 'C' : '.', filter->name, pads.c_str(),
            Text(filter->description)));
    }
    return lines;
}

TTextLines ListPixelFormats() {
    TTextLines lines = {"Pixel formats:",
                        "I.... = Supported Input  format for conversion",
                        ".O... = Supported Output format for conversion",
                        "..H.. = Hardware accelerated format",
                        "...P. = Paletted format",
                        "....B = Bitstream format",
                        "FLAGS NAME            NB_COMPONENTS BITS_PER_PIXEL BIT_DEPTHS",
                        "-----"};
    for (const AVPixFmtDescriptor* desc = av::util.av_pix_fmt_desc_next(nullptr); desc;
         desc = av::util.av_pix_fmt_desc_next(desc)) {
        AVPixelFormat fmt = av::util.av_pix_fmt_desc_get_id(desc);
        // Bit depths of the components joined by '-', in component order: yuv420p gives "8-8-8"
        // and rgb565le "5-6-5". A format without components leaves the column empty.
        std::string depths;
        for (int i = 0; i < desc->nb_components; ++i) {
            if (i) depths += '-';
            depths += std::to_string(desc->comp[i].depth);
        }
        lines.push_back(FormatText(
            "%c%c%c%c%c %-16s       %d           %3d      %s",
            av::sws.sws_isSupportedInput(fmt) ? 'I' : '.',
            av::sws.sws_isSupportedOutput(fmt) ? 'O' : '.',
            (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) ? 'H' : '.',
            (desc->flags & AV_PIX_FMT_FLAG_PAL) ? 'P' : '.',
            (desc->flags & AV_PIX_FMT_FLAG_BITSTREAM) ? 'B' : '.', desc->name,
            desc->nb_components, av::util.av_get_bits_per_pixel(desc), depths.c_str()));
    }
    return lines;
}

TTextLines ListChannelLayouts() {
    TTextLines lines = {"Individual channels:", "NAME           DESCRIPTION"};
    // Tries the channel ids from 0 to 62 one by one and keeps those that have a name.
    for (int i = 0; i < 63; ++i) {
        const auto channel = static_cast<AVChannel>(i);
        std::string name = ChannelName(channel);
        // libavutil calls an id it has no name for "USR" plus the number, so this drops the gaps
        // in the range.
        if (name.find("USR") != std::string::npos) continue;
        lines.push_back(FormatText("%-14s %s", name.c_str(), ChannelDescription(channel).c_str()));
    }
    lines.push_back("");
    lines.push_back("Standard channel layouts:");
    lines.push_back("NAME           DECOMPOSITION");
    void* opaque = nullptr;
    while (const AVChannelLayout* layout = av::util.av_channel_layout_standard(&opaque)) {
        char desc[128] = {};
        av::util.av_channel_layout_describe(layout, desc, sizeof desc);
        std::string names;
        for (int i = 0; i < layout->nb_channels; ++i) {
            if (i) names += '+';
            // Resolves the channel by its position in the layout, so the names come in the
            // layout's own order; stereo gives "FL+FR".
            names += ChannelName(av::util.av_channel_layout_channel_from_index(
                layout, static_cast<unsigned>(i)));
        }
        lines.push_back(FormatText("%-15s%s", desc, names.c_str()));
    }
    return lines;
}

TTextLines ListSampleFormats() {
    TTextLines lines;
    char buf[128];
    // For a negative format av_get_sample_fmt_string writes the column heading, so -1 supplies the
    // first line and the real formats follow from 0.
    for (int i = -1; i < AV_SAMPLE_FMT_NB; ++i) {
        av::util.av_get_sample_fmt_string(buf, sizeof buf, static_cast<AVSampleFormat>(i));
        lines.push_back(buf);
    }
    return lines;
}

TTextLines ListDispositions() {
    TTextLines lines;
    // Dispositions are single bits, so each bit position is tried; null means that the bit has no
    // name and adds no line.
    for (int i = 0; i < 32; ++i)
        if (const char* name = av::format.av_disposition_to_string(1 << i)) lines.push_back(name);
    return lines;
}

TTextLines ListColors() {
    TTextLines lines = {FormatText("%-32s #RRGGBB", "name")};
    const uint8_t* rgb = nullptr;
    for (int i = 0;; ++i) {
        // Also points rgb at the three color bytes, which belong to the library and are not freed
        // here. A null name marks the end of the table.
        const char* name = av::util.av_get_known_color_name(i, &rgb);
        if (!name) break;
        lines.push_back(FormatText("%-32s #%02x%02x%02x", name, rgb[0], rgb[1], rgb[2]));
    }
    return lines;
}

TTextLines ListDeviceSources(const char* ASpec) {
    if (!FFLoader().Need(avDevice)) return {FFLoader().LastErrMsg()};
    const auto devices =
        DeviceFormats(av::device.av_input_audio_device_next, av::device.av_input_video_device_next);
    return ListDevices(ASpec, devices, av::device.avdevice_list_input_sources,
                       "Auto-detected sources for %s:", "Cannot list sources: %s");
}

TTextLines ListDeviceSinks(const char* ASpec) {
    if (!FFLoader().Need(avDevice)) return {FFLoader().LastErrMsg()};
    const auto devices = DeviceFormats(av::device.av_output_audio_device_next,
                                       av::device.av_output_video_device_next);
    return ListDevices(ASpec, devices, av::device.avdevice_list_output_sinks,
                       "Auto-detected sinks for %s:", "Cannot list sinks: %s");
}

TTextLines ListHWAccelLines() {
    TTextLines lines = {"Hardware acceleration methods:"};
    AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
    // The previous type is the iteration state, and AV_HWDEVICE_TYPE_NONE both starts the walk and
    // ends it.
    while ((type = av::util.av_hwdevice_iterate_types(type)) != AV_HWDEVICE_TYPE_NONE)
        lines.push_back(av::util.av_hwdevice_get_type_name(type));
    return lines;
}

// ---- handlers ------------------------------------------------------------------------

int OptShowVersion(void*, const char*, const char*) {
    // Leaves out BANNER_INDENT, so the library rows start at the left margin, unlike those of
    // LogBanner. The result is 0 here and in the handlers below, as a listing has no failure to
    // report.
    LogListing(BannerLines(BANNER_SHOW_CONFIG | BANNER_SHOW_VERSION));
    return 0;
}

int OptShowFormats(void*, const char*, const char*) {
    LogListing(ListFormats(flAll));
    return 0;
}

int OptShowMuxers(void*, const char*, const char*) {
    LogListing(ListFormats(flMuxers));
    return 0;
}

int OptShowDemuxers(void*, const char*, const char*) {
    LogListing(ListFormats(flDemuxers));
    return 0;
}

int OptShowDevices(void*, const char*, const char*) {
    LogListing(ListFormats(flDevices));
    return 0;
}

int OptShowDecoders(void*, const char*, const char*) {
    LogListing(ListCoders(false));
    return 0;
}

int OptShowEncoders(void*, const char*, const char*) {
    LogListing(ListCoders(true));
    return 0;
}

int OptShowSources(void*, const char*, const char* AArg) {
    // AArg may be null, which selects all devices. A device that cannot be queried shows up as a
    // line in the text and does not change the result.
    LogListing(ListDeviceSources(AArg));
    return 0;
}

int OptShowSinks(void*, const char*, const char* AArg) {
    LogListing(ListDeviceSinks(AArg));
    return 0;
}

} // namespace vexmo
