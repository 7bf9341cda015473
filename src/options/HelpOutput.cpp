#include "options/HelpOutput.h"

#include <cstring>
#include <mutex>

#include "options/CmdUtils.h"
#include "options/FFUtils.h"
#include "options/LogOptions.h"
#include "options/OptCommon.h"
#include "runtime/LibEntries.h"
#include "runtime/LibraryDemand.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// Help text goes through the library log so that it is collected with the library's own
// option tables, in order.
void Print(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
// AFormat is a printf format, so names and descriptions must come in as arguments; a percent sign
// inside them would otherwise be read as a conversion.
void Print(const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    std::string text = FormatTextV(AFormat, args);
    va_end(args);
    LogText(nullptr, AV_LOG_INFO, text);
}

void ShowClassOptions(const AVClass* AClass, int AFlags) {
    if (!AClass) return;
    // av_opt_show2 expects an object whose first member is an AVClass pointer. The address of the
    // local pointer serves as such an object, so the options can be printed without creating an
    // instance.
    av::util.av_opt_show2(&AClass, nullptr, AFlags, 0);
}

// AVRational has no equality operator, so PrintList needs this overload, which is preferred to the
// template for rationals. It compares the members and not the quotient, so only 0/0 matches the
// end marker of a frame rate list.
bool SameValue(const AVRational& A, const AVRational& B) { return A.num == B.num && A.den == B.den; }
template <typename T>
bool SameValue(const T& A, const T& B) {
    return A == B;
}

// AList is a library array without a length, ended by an element equal to AEnd, which is not
// printed. A null list prints nothing, not even the title.
template <typename T>
void PrintList(const char* ATitle, const T* AList, T AEnd, void (*APrintOne)(T)) {
    if (!AList) return;
    Print("    %s:", ATitle);
    for (const T* p = AList; !SameValue(*p, AEnd); ++p) APrintOne(*p);
    Print("\n");
}


// Prints the name of each table row that shares at least one bit with ACaps. The "threads" row
// joins three bits, so slice threading alone is enough to show it; ThreadingText tells the kinds
// apart.
void PrintCapabilities(int ACaps) {
    struct TCap {
        int bits;
        const char* name;
    };
    static const TCap caps[] = {
        {AV_CODEC_CAP_DRAW_HORIZ_BAND, "horizband"},
        {AV_CODEC_CAP_DR1, "dr1"},
        {AV_CODEC_CAP_DELAY, "delay"},
        {AV_CODEC_CAP_SMALL_LAST_FRAME, "small"},
        {AV_CODEC_CAP_SUBFRAMES, "subframes"},
        {AV_CODEC_CAP_EXPERIMENTAL, "exp"},
        {AV_CODEC_CAP_CHANNEL_CONF, "chconf"},
        {AV_CODEC_CAP_PARAM_CHANGE, "paramchange"},
        {AV_CODEC_CAP_VARIABLE_FRAME_SIZE, "variable"},
        {AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS,
         "threads"},
        {AV_CODEC_CAP_AVOID_PROBING, "avoidprobe"},
        {AV_CODEC_CAP_HARDWARE, "hardware"},
        {AV_CODEC_CAP_HYBRID, "hybrid"},
    };
    Print("    General capabilities:");
    // Stays false when no table row matches, also if ACaps has only bits that the table does not
    // name; the line then ends in "none".
    bool any = false;
    for (const TCap& cap : caps)
        if (ACaps & cap.bits) {
            Print(" %s", cap.name);
            any = true;
        }
    Print(any ? "\n" : " none\n");
}

const char* ThreadingText(int ACaps) {
    const int both = AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS;
    // Both bits are tested first, because either of the single tests below would also match a
    // codec that has both and would name just one kind.
    if ((ACaps & both) == both) return "frame and slice";
    if (ACaps & AV_CODEC_CAP_FRAME_THREADS) return "frame";
    if (ACaps & AV_CODEC_CAP_SLICE_THREADS) return "slice";
    if (ACaps & AV_CODEC_CAP_OTHER_THREADS) return "other";
    return "none";
}

void PrintHardwareDevices(const AVCodec* ACodec) {
    // Index 0 is probed before the title is printed, so a codec without hardware configurations
    // leaves no empty heading.
    if (!av::codec.avcodec_get_hw_config(ACodec, 0)) return;
    Print("    Supported hardware devices:");
    for (int i = 0;; ++i) {
        // Null marks the index after the last configuration. Configurations are listed, not
        // distinct device types, so a type can appear more than once.
        const AVCodecHWConfig* config = av::codec.avcodec_get_hw_config(ACodec, i);
        if (!config) break;
        Print(" %s", av::util.av_hwdevice_get_type_name(config->device_type));
    }
    Print("\n");
}

void PrintChannelLayouts(const AVChannelLayout* ALayouts) {
    if (!ALayouts) return;
    Print("    Supported channel layouts:");
    // The array has no length; a layout with zero channels ends it.
    for (const AVChannelLayout* l = ALayouts; l->nb_channels; ++l) {
        char name[128] = {};
        av::util.av_channel_layout_describe(l, name, sizeof name);
        Print(" %s", name);
    }
    Print("\n");
}

// ACodec must not be null. Lists that do not apply to a codec are null and their sections vanish:
// a video decoder, for instance, has no sample rates to print.
void PrintCodec(const AVCodec* ACodec, bool AEncoder) {
    const int caps = ACodec->capabilities;
    Print("%s %s [%s]:\n", AEncoder ? "Encoder" : "Decoder", ACodec->name,
          ACodec->long_name ? ACodec->long_name : "");
    PrintCapabilities(caps);
    Print("    Threading capabilities: %s\n", ThreadingText(caps));
    PrintHardwareDevices(ACodec);
    // The element type is given explicitly because a lambda is not converted to a function pointer
    // during template deduction. The lambdas here must stay free of captures, or that conversion
    // is no longer possible.
    PrintList<AVRational>("Supported framerates", ACodec->supported_framerates, AVRational{0, 0},
                          [](AVRational r) { Print(" %d/%d", r.num, r.den); });
    PrintList<AVPixelFormat>("Supported pixel formats", ACodec->pix_fmts, AV_PIX_FMT_NONE,
                             [](AVPixelFormat f) { Print(" %s", av::util.av_get_pix_fmt_name(f)); });
    PrintList<int>("Supported sample rates", ACodec->supported_samplerates, 0,
                   [](int r) { Print(" %d", r); });
    PrintList<AVSampleFormat>("Supported sample formats", ACodec->sample_fmts, AV_SAMPLE_FMT_NONE,
                              [](AVSampleFormat f) {
                                  Print(" %s", av::util.av_get_sample_fmt_name(f));
                              });
    PrintChannelLayouts(ACodec->ch_layouts);
    // An AVCodec is either an encoder or a decoder, but options of both directions can share one
    // class, so the flag limits the table to the direction being shown.
    ShowClassOptions(ACodec->priv_class,
                     AEncoder ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM);
}

// Lists the declared pads of one direction, numbered from 0. AOutputs selects the count, the pad
// array, the dynamic flag and the wording together, and these must agree.
void PrintPads(const AVFilter* AFilter, bool AOutputs) {
    const unsigned count = av::filter.avfilter_filter_pad_count(AFilter, AOutputs ? 1 : 0);
    const AVFilterPad* pads = AOutputs ? AFilter->outputs : AFilter->inputs;
    const int dynamic = AOutputs ? AVFILTER_FLAG_DYNAMIC_OUTPUTS : AVFILTER_FLAG_DYNAMIC_INPUTS;
    Print(AOutputs ? "    Outputs:\n" : "    Inputs:\n");
    for (unsigned i = 0; i < count; ++i) {
        const int index = static_cast<int>(i);
        const char* type =
            av::util.av_get_media_type_string(av::filter.avfilter_pad_get_type(pads, index));
        Print("       #%d: %s (%s)\n", index, av::filter.avfilter_pad_get_name(pads, index),
              type ? type : "unknown");
    }
    // Dynamic pads can exist beside declared ones, so this line may follow a list of pads. "none"
    // needs both an empty list and a clear dynamic flag.
    if (AFilter->flags & dynamic)
        Print("        dynamic (depending on the options)\n");
    else if (!count)
        Print(AOutputs ? "        none (sink filter)\n" : "        none (source filter)\n");
}

bool Empty(const char* AText) { return !AText || !*AText; }

// The section table of the engine's help.
struct THelpSection {
    const char* title;
    int required;
    int rejected;
    int anyOf;
    bool advanced;  // shown with "long" and "full" only
};

// The masks sort options into sections. One with OF_VIDEO, OF_EXPERT and OF_PERFILE is rejected by
// the global, per-file and plain video rows and lands in "Advanced Video options". The rows are
// not exclusive: an option with OF_VIDEO alone matches both "Global options" and "Video options".
// The subtitle row rejects nothing, so expert subtitle options show in basic help too.
const THelpSection HelpSections[] = {
    {"Print help / information / capabilities:", OF_EXIT, 0, 0, false},
    {"Global options (affect whole program instead of just one file):", 0,
     OF_EXPERT | OF_EXIT | OF_PERFILE | OF_OFFSET | OF_SPEC, 0, false},
    {"Advanced global options:", OF_EXPERT, OF_EXIT | OF_PERFILE | OF_OFFSET | OF_SPEC, 0, true},
    {"Per-file main options:", 0, OF_EXPERT | OF_VIDEO | OF_AUDIO | OF_EXIT | OF_SUBTITLE,
     OF_PERFILE | OF_OFFSET | OF_SPEC, false},
    {"Advanced per-file options:", OF_EXPERT, OF_VIDEO | OF_AUDIO | OF_SUBTITLE,
     OF_PERFILE | OF_OFFSET | OF_SPEC, true},
    {"Video options:", OF_VIDEO, OF_EXPERT | OF_AUDIO, 0, false},
    {"Advanced Video options:", OF_VIDEO | OF_EXPERT, OF_AUDIO, 0, true},
    {"Audio options:", OF_AUDIO, OF_EXPERT | OF_VIDEO, 0, false},
    {"Advanced Audio options:", OF_AUDIO | OF_EXPERT, OF_VIDEO, 0, true},
    {"Subtitle options:", OF_SUBTITLE, 0, 0, false},
};

} // namespace

std::string CollectHelpText(const std::function<void()>& AHelp) {
    std::string text;
    {
        // The inner block ends the capture before text is returned, and also when AHelp throws, so
        // later log lines of this thread are not collected.
        TLibraryLogCapture capture(text);
        AHelp();
    }
    return text;
}

int OptShowHelp(void* ARec, const char*, const char* AArg) {
    // The help shows what every library holds, the devices' formats and options too.
    OpenPendingLibraries();
    std::string topic = AArg ? AArg : "";
    std::string param;
    bool hasParam = false;
    if (size_t eq = topic.find('='); eq != std::string::npos) {
        param = topic.substr(eq + 1);
        topic.erase(eq);
        hasParam = !param.empty();
    }
    const char* par = hasParam ? param.c_str() : nullptr;
    auto* header = static_cast<TDefaultOptions*>(ARec);
    bool found = true;
    std::string text = CollectHelpText([&] {
        if (topic == "decoder" || topic == "encoder")
            found = ShowCodecHelp(par, topic == "encoder");
        else if (topic == "demuxer" || topic == "muxer")
            found = ShowFormatHelp(par, topic == "muxer");
        else if (topic == "protocol")
            found = ShowProtocolHelp(par);
        else if (topic == "filter")
            found = ShowFilterHelp(par);
        else if (topic == "bsf")
            found = ShowBsfHelp(par);
        else if (header->show_help_default)
            header->show_help_default(header->Owner, topic.empty() ? nullptr : topic.c_str(), par);
    });
    // Help of an item that does not exist is an error, not help text.
    if (!found) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        FFLogger().Log(nullptr, llError, text);
        return AVERROR(EINVAL);
    }
    FFLogger().Log(text);
    return 0;
}

bool ShowCodecHelp(const char* AName, bool AEncoder) {
    if (Empty(AName)) {
        Print("No codec name specified.\n");
        return false;
    }
    const AVCodec* codec = AEncoder ? av::codec.avcodec_find_encoder_by_name(AName)
                                    : av::codec.avcodec_find_decoder_by_name(AName);
    if (codec) {
        PrintCodec(codec, AEncoder);
        return true;
    }
    const AVCodecDescriptor* desc = av::codec.avcodec_descriptor_get_by_name(AName);
    if (!desc) {
        Print("Codec '%s' is not recognized by FFmpeg.\n", AName);
        return false;
    }
    bool printed = false;
    void* opaque = nullptr;
    // The iterator keeps its position in opaque, which must start as null. It yields encoders and
    // decoders mixed, so the loop checks direction as well as codec id.
    while (const AVCodec* c = av::codec.av_codec_iterate(&opaque)) {
        if (c->id != desc->id || (av::codec.av_codec_is_encoder(c) != 0) != AEncoder) continue;
        PrintCodec(c, AEncoder);
        printed = true;
    }
    // A known codec without a coder in this direction still returns false, so the caller reports
    // it as an error.
    if (!printed)
        Print("Codec '%s' is known to FFmpeg, but no %s for it are available. FFmpeg might need to "
              "be recompiled with additional external libraries.\n",
              AName, AEncoder ? "encoders" : "decoders");
    return printed;
}

bool ShowFormatHelp(const char* AName, bool AMuxer) {
    if (Empty(AName)) {
        Print(AMuxer ? "No muxer name specified.\n" : "No demuxer name specified.\n");
        return false;
    }
    if (!AMuxer) {
        // The registry of the system's own formats is asked first, so a registered format hides a
        // library format of the same name.
        const AVInputFormat* fmt = FindCustomInputFormat(AName);
        if (!fmt) fmt = av::format.av_find_input_format(AName);
        if (!fmt) {
            Print("Unknown format '%s'.\n", AName);
            return false;
        }
        Print("Demuxer %s [%s]:\n", fmt->name, fmt->long_name ? fmt->long_name : "");
        if (fmt->extensions) Print("    Common extensions: %s.\n", fmt->extensions);
        ShowClassOptions(fmt->priv_class, AV_OPT_FLAG_DECODING_PARAM);
        return true;
    }
    const AVOutputFormat* fmt = FindCustomOutputFormat(AName);
    // With file name and MIME type null, av_guess_format can match by short name only.
    if (!fmt) fmt = av::format.av_guess_format(AName, nullptr, nullptr);
    if (!fmt) {
        Print("Unknown format '%s'.\n", AName);
        return false;
    }
    Print("Muxer %s [%s]:\n", fmt->name, fmt->long_name ? fmt->long_name : "");
    if (fmt->extensions) Print("    Common extensions: %s.\n", fmt->extensions);
    if (fmt->mime_type) Print("    Mime type: %s.\n", fmt->mime_type);
    struct TDefaultCodec {
        const char* kind;
        AVCodecID id;
    };
    const TDefaultCodec defaults[] = {{"video", fmt->video_codec},
                                      {"audio", fmt->audio_codec},
                                      {"subtitle", fmt->subtitle_codec}};
    // AV_CODEC_ID_NONE means that the muxer has no default for that kind, so an audio-only muxer
    // prints just the audio line.
    for (const TDefaultCodec& d : defaults)
        if (d.id != AV_CODEC_ID_NONE)
            if (const AVCodecDescriptor* desc = av::codec.avcodec_descriptor_get(d.id))
                Print("    Default %s codec: %s.\n", d.kind, desc->name);
    ShowClassOptions(fmt->priv_class, AV_OPT_FLAG_ENCODING_PARAM);
    return true;
}

bool ShowProtocolHelp(const char* AName) {
    if (Empty(AName)) {
        Print("No protocol name specified.\n");
        return false;
    }
    const AVClass* cls = av::format.avio_protocol_get_class(AName);
    if (!cls) {
        Print("Unknown protocol '%s'.\n", AName);
        return false;
    }
    // av_opt_show2 accepts an option that has any of the required flags, so joining both
    // directions lists reading and writing options alike.
    ShowClassOptions(cls, AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    return true;
}

bool ShowFilterHelp(const char* AName) {
    if (Empty(AName)) {
        Print("No filter name specified.\n");
        return false;
    }
    const AVFilter* f = FFLoader().Need(avFilter) ? av::filter.avfilter_get_by_name(AName) : nullptr;
    if (!f) {
        Print("Unknown filter '%s'.\n", AName);
        return false;
    }
    Print("Filter %s\n", f->name);
    if (f->description) Print("  %s\n", f->description);
    if (f->flags & AVFILTER_FLAG_SLICE_THREADS) Print("    slice threading supported\n");
    PrintPads(f, false);
    PrintPads(f, true);
    ShowClassOptions(f->priv_class, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_FILTERING_PARAM |
                                        AV_OPT_FLAG_AUDIO_PARAM);
    if (f->flags & AVFILTER_FLAG_SUPPORT_TIMELINE)
        Print("This filter has support for timeline through the 'enable' option.\n");
    return true;
}

bool ShowBsfHelp(const char* AName) {
    if (Empty(AName)) {
        Print("No bitstream filter name specified.\n");
        return false;
    }
    const AVBitStreamFilter* bsf = av::codec.av_bsf_get_by_name(AName);
    if (!bsf) {
        Print("Unknown bit stream filter '%s'.\n", AName);
        return false;
    }
    Print("Bit stream filter %s\n", bsf->name);
    Print("    Supported codecs:");
    // A null codec_ids means that the filter takes any codec; the line then ends right after its
    // title.
    for (const AVCodecID* id = bsf->codec_ids; id && *id != AV_CODEC_ID_NONE; ++id)
        if (const AVCodecDescriptor* desc = av::codec.avcodec_descriptor_get(*id))
            Print(" %s", desc->name);
    Print("\n");
    ShowClassOptions(bsf->priv_class, AV_OPT_FLAG_BSF_PARAM);
    return true;
}

void ShowHelpOptions(const TOptionDef* ATable, const char* AMsg, int ARequired, int ARejected,
                     int AAnyOf) {
    bool first = true;
    // The table has no length; an entry with a null name ends it.
    for (const TOptionDef* po = ATable; po->name; ++po) {
        // The first test needs the full mask, so ARequired 0 lets all options pass; the other two
        // look for a single common bit.
        if ((po->flags & ARequired) != ARequired || (po->flags & ARejected) ||
            (AAnyOf && !(po->flags & AAnyOf)))
            continue;
        if (first) {
            Print("%s\n", AMsg);
            first = false;
        }
        std::string name = po->name;
        if (po->argname) name = name + " " + po->argname;
        if (name.size() > 127) name.resize(127);
        // Name and argument are padded to 17 characters so that the help texts line up: "t
        // duration" has 10 and gets 7 spaces. Longer names are not cut to this width; they push
        // their text to the right.
        Print("-%-17s  %s\n", name.c_str(), po->help ? po->help : "");
    }
    Print("\n");
}

// Prints depth first: the class itself, then each child with its own subtree, with the same flags
// throughout. AClass must not be null. A class without options prints nothing itself, but its
// children are still visited.
void ShowHelpChildren(const AVClass* AClass, int AFlags) {
    if (AClass->option) {
        av::util.av_opt_show2(&AClass, nullptr, AFlags, 0);
        Print("\n");
    }
    // Local to this call, because each level of the recursion needs its own position among the
    // children.
    void* iter = nullptr;
    while (const AVClass* child = av::util.av_opt_child_class_iterate(AClass, &iter))
        ShowHelpChildren(child, AFlags);
}

namespace {

std::mutex& UsageProgramLock() {
    static std::mutex lock;
    return lock;
}

std::string& UsageProgram() {
    static std::string program;
    return program;
}

} // namespace

std::string TaskUsageText() {
    constexpr const char* Arguments = "[options] [[infile options] -i infile]... {[outfile options] outfile}...";
    std::lock_guard<std::mutex> guard(UsageProgramLock());
    const std::string& program = UsageProgram();
    return std::string("Vexmo - Vexmo\nusage: ") +
           (program.empty() ? std::string("RURorerev.AddTask(") + Arguments + ")" : program + " " + Arguments) + "\n";
}

void SetTaskUsageProgram(const std::string& AProgram) {
    std::lock_guard<std::mutex> guard(UsageProgramLock());
    UsageProgram() = AProgram;
}

void EngineHelp(const TOptionDef* ATable, const char* ATopic) {
    const std::string topic = ATopic ? ATopic : "";
    const bool full = topic == "full";
    const bool advanced = full || topic == "long";
    if (!topic.empty() && !advanced)
        LogFmt(nullptr, AV_LOG_ERROR, "Unknown help option '%s'.\n", topic.c_str());

    Print("%s\n", TaskUsageText().c_str());
    Print("Getting help:\n"
          "    -h      -- print basic options\n"
          "    -h long -- print more options\n"
          "    -h full -- print all options (including all format and codec specific options, "
          "very long)\n"
          "    -h type=name -- print all options for the named "
          "decoder/encoder/demuxer/muxer/filter/bsf/protocol\n\n");

    if (!ATable) return;
    for (const THelpSection& s : HelpSections)
        if (!s.advanced || advanced)
            ShowHelpOptions(ATable, s.title, s.required, s.rejected, s.anyOf);

    if (!full) return;
    Print("\n");
    const int coding = AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_ENCODING_PARAM;
    ShowHelpChildren(av::codec.avcodec_get_class(), coding);
    ShowHelpChildren(av::format.avformat_get_class(), coding);
    ShowHelpChildren(av::sws.sws_get_class(), coding);
    ShowHelpChildren(av::swr.swr_get_class(), AV_OPT_FLAG_AUDIO_PARAM);
    if (FFLoader().Need(avFilter))
        ShowHelpChildren(av::filter.avfilter_get_class(),
                         AV_OPT_FLAG_FILTERING_PARAM | AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_AUDIO_PARAM);
    ShowHelpChildren(av::codec.av_bsf_get_class(),
                     AV_OPT_FLAG_BSF_PARAM | AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_AUDIO_PARAM);
}

} // namespace vexmo
