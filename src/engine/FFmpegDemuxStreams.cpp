// The streams of an opened input: one TInputStream per container stream, with its
// decoder chosen and configured from the per-stream options of the input's group.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/BaseFFmpeg.h"
#include "engine/FFmpegDemux.h"
#include "engine/FileOptions.h"
#include "options/CodecOptions.h"
#include "options/ErrorText.h"
#include "options/LibraryLog.h"
#include "options/OptionArrays.h"
#include "engine/ParseFlow.h"
#include "engine/PerStreamOptions.h"
#include "runtime/AVPtr.h"
#include "runtime/LogWorker.h"

namespace vexmo {

namespace {

// A codec tag written as a number (any base) or as up to four characters, the first in
// the lowest byte.
uint32_t ParseCodecTag(const char* AText) {
    // A base of 0 lets strtol take decimal, 0x-prefixed hex and 0-prefixed octal. The number
    // counts only if the whole text was consumed, so "2vuy" stops at 'v' and falls through to the
    // character form.
    char* end = nullptr;
    uint32_t tag = static_cast<uint32_t>(std::strtol(AText, &end, 0));
    if (*end == 0 && end != AText) return tag;
    tag = 0;
    // For "avc1" the bytes 0x61, 0x76, 0x63 and 0x31 give 0x31637661. Characters after the fourth
    // are ignored, shorter text leaves the upper bytes zero, and empty text gives tag 0. The cast
    // to uint8_t keeps a character above 127 from sign-extending into the higher bytes.
    for (int i = 0; i < 4 && AText[i]; ++i) tag |= static_cast<uint32_t>(static_cast<uint8_t>(AText[i])) << (8 * i);
    return tag;
}

// Maps the option pair to a pixel format. An explicit format name wins; without one, cuvid, qsv
// and mediacodec imply their own format and everything else gives AV_PIX_FMT_NONE. AHwaccel may be
// null, which the lambda treats as matching no name.
AVPixelFormat HwaccelOutputFormat(TBaseFFmpeg& AEngine, const char* AHwaccel, const char* AFormat) {
    auto is = [&](const char* AName) { return AHwaccel && std::strcmp(AHwaccel, AName) == 0; };
    if (!AFormat && is("cuvid")) {
        FFLogger().Log(&AEngine, llWarning,
                       "WARNING: defaulting hwaccel_output_format to cuda for compatibility with "
                       "old commandlines. This behaviour is DEPRECATED and will be removed in the "
                       "future. Please explicitly set \"-hwaccel_output_format cuda\".");
        return AV_PIX_FMT_CUDA;
    }
    if (!AFormat && is("qsv")) {
        FFLogger().Log(&AEngine, llWarning,
                       "WARNING: defaulting hwaccel_output_format to qsv for compatibility with "
                       "old commandlines. This behaviour is DEPRECATED and will be removed in the "
                       "future. Please explicitly set \"-hwaccel_output_format qsv\".");
        return AV_PIX_FMT_QSV;
    }
    if (!AFormat && is("mediacodec")) return AV_PIX_FMT_MEDIACODEC;
    if (!AFormat) return AV_PIX_FMT_NONE;
    AVPixelFormat fmt = av::util.av_get_pix_fmt(AFormat);
    if (fmt == AV_PIX_FMT_NONE)
        FFLogger().Log(&AEngine, llFatal, "Unrecognised hwaccel output format: %s", AFormat);
    return fmt;
}

// -hwaccel, -hwaccel_output_format and -hwaccel_device of a video stream.
void ChooseHwaccel(TBaseFFmpeg& AEngine, TFileOptions& AOptions, TInputFile* AFile, TInputStream* AIst) {
    const char* hwaccel = nullptr;
    const char* output_format = nullptr;
    const char* device = nullptr;
    GetPerStreamOption("hwaccels_str", hwaccel, AFile->ctx.get(), AIst->st, AOptions);
    GetPerStreamOption("hwaccel_output_formats_str", output_format, AFile->ctx.get(), AIst->st, AOptions);
    GetPerStreamOption("hwaccel_devices_str", device, AFile->ctx.get(), AIst->st, AOptions);
    // This has to see the name as the user typed it: "cuvid" implies a CUDA output format here,
    // but a few lines below it is rewritten to "cuda", which implies none.
    AIst->hwaccel_output_format = HwaccelOutputFormat(AEngine, hwaccel, output_format);
    AIst->hwaccel_id = HWACCEL_NONE;
    AIst->hwaccel_device_type = AV_HWDEVICE_TYPE_NONE;
    if (hwaccel) {
        // The library looks device types up by name, so these two names are turned into the device
        // type name "cuda" before the lookup.
        if (!std::strcmp(hwaccel, "nvdec") || !std::strcmp(hwaccel, "cuvid")) hwaccel = "cuda";
        if (!std::strcmp(hwaccel, "none")) {
            AIst->hwaccel_id = HWACCEL_NONE;
        } else if (!std::strcmp(hwaccel, "auto")) {
            AIst->hwaccel_id = HWACCEL_AUTO;
        } else {
            AVHWDeviceType type = av::util.av_hwdevice_find_type_by_name(hwaccel);
            if (type == AV_HWDEVICE_TYPE_NONE) {
                // Passing AV_HWDEVICE_TYPE_NONE starts the library's enumeration, and getting it
                // back ends it, so t serves as both cursor and end mark. The names are logged
                // ahead of the raise that rejects the option.
                for (AVHWDeviceType t = AV_HWDEVICE_TYPE_NONE;
                     (t = av::util.av_hwdevice_iterate_types(t)) != AV_HWDEVICE_TYPE_NONE;)
                    FFLogger().Log(&AEngine, llFatal, "%s ", av::util.av_hwdevice_get_type_name(t));
                AEngine.RaiseExceptionFmt(llFatal, "Unrecognized hwaccel: %s.\nSupported hwaccels:",
                                          hwaccel);
            }
            // GENERIC together with a concrete device type is the combination that makes
            // ChooseDecoder search for a decoder supporting that device. "auto" and "none" leave
            // the type at NONE and so skip that search.
            AIst->hwaccel_id = HWACCEL_GENERIC;
            AIst->hwaccel_device_type = type;
        }
    }
    if (device) {
        // The stream keeps its own copy of the device string, so it doesn't depend on how long the
        // option's text lives.
        AIst->hwaccel_device.reset(av::util.av_strdup(device));
        if (!AIst->hwaccel_device) AEngine.RaiseException(ErrorText(AVERROR(ENOMEM)));
    }
    AIst->hwaccel_pix_fmt = AV_PIX_FMT_NONE;
}

// Reads -discard as a value of the decoder option "skip_frame".  A real context is the
// object, so that the library's messages about a bad value name a valid log context.
int ParseDiscard(TBaseFFmpeg& AEngine, const char* AText) {
    TCodecContextPtr probe(av::codec.avcodec_alloc_context3(nullptr));
    if (!probe) AEngine.RaiseException(ErrorText(AVERROR(ENOMEM)));
    // Going through the option system accepts the same names and numbers as the decoder option
    // itself; the parsed result is then read back from the probe's field.
    if (av::util.av_opt_set(probe.get(), "skip_frame", AText, 0) < 0)
        AEngine.RaiseExceptionFmt(llFatal, "Error parsing discard %s.", AText);
    return probe->skip_frame;
}

// Gives the starting value of user_set_discard in CreateInputStream, which a matching -discard
// option then overrides. Attachments and unknown types have no switch here and count as enabled.
bool TypeDisabled(const TFileOptions& AOptions, AVMediaType AType) {
    switch (AType) {
    case AVMEDIA_TYPE_VIDEO: return AOptions.no_video;
    case AVMEDIA_TYPE_AUDIO: return AOptions.no_audio;
    case AVMEDIA_TYPE_SUBTITLE: return AOptions.no_subtitle;
    case AVMEDIA_TYPE_DATA: return AOptions.no_data;
    default: return false;
    }
}

// Builds the decoder context from the stream's codec parameters, so changes to codecpar, such as a
// forced tag or the id of a named decoder, must be made before this call. AIst->avdec may be null
// when no decoder was found; the context is then allocated without codec-specific defaults.
void SetupDecoderContext(TBaseFFmpeg& AEngine, TFileOptions& AOptions, TInputStream* AIst) {
    AIst->dec_ctx.reset(av::codec.avcodec_alloc_context3(AIst->avdec));
    if (!AIst->dec_ctx) AEngine.RaiseException(ErrorText(AVERROR(ENOMEM)));
    if (av::codec.avcodec_parameters_to_context(AIst->dec_ctx.get(), AIst->st->codecpar) < 0)
        AEngine.RaiseException("Error initializing the decoder context.");
    if (AOptions.bitexact) AIst->dec_ctx->flags |= AV_CODEC_FLAG_BITEXACT;
    AIst->decoded_frame.reset(av::util.av_frame_alloc());
    AIst->pkt.reset(av::codec.av_packet_alloc());
    if (!AIst->decoded_frame || !AIst->pkt) AEngine.RaiseException(ErrorText(AVERROR(ENOMEM)));
}

void SetupVideoStream(TBaseFFmpeg& AEngine, TFileOptions& AOptions, TInputFile* AFile,
                      TInputStream* AIst) {
    // The context starts with the container's average rate. A rate given by option goes into
    // AIst->framerate instead, which LastFrameDuration prefers when its numerator is set.
    AIst->dec_ctx->framerate = AIst->st->avg_frame_rate;
    const char* rate = nullptr;
    GetPerStreamOption("frame_rates_str", rate, AFile->ctx.get(), AIst->st, AOptions);
    if (rate && av::util.av_parse_video_rate(&AIst->framerate, rate) < 0)
        AEngine.RaiseExceptionFmt(llFatal, "Error parsing framerate %s.", rate);
    // The default is stored first because GetPerStreamOption is used throughout to overwrite a
    // variable only when an option applies to the stream.
    AIst->top_field_first = -1;
    GetPerStreamOption("top_field_first_i", AIst->top_field_first, AFile->ctx.get(), AIst->st, AOptions);
    AIst->framerate_guessed = av::format.av_guess_frame_rate(AFile->ctx.get(), AIst->st, nullptr);
}

// Also used for data streams. A canvas size such as "1280x720" is parsed straight into the decoder
// context's width and height, so SetupDecoderContext must have run already.
void SetupSubtitleStream(TBaseFFmpeg& AEngine, TFileOptions& AOptions, TInputFile* AFile,
                         TInputStream* AIst) {
    GetPerStreamOption("fix_sub_duration_i", AIst->fix_sub_duration, AFile->ctx.get(), AIst->st, AOptions);
    const char* canvas = nullptr;
    GetPerStreamOption("canvas_sizes_str", canvas, AFile->ctx.get(), AIst->st, AOptions);
    if (canvas && av::util.av_parse_video_size(&AIst->dec_ctx->width, &AIst->dec_ctx->height, canvas) < 0)
        AEngine.RaiseExceptionFmt(llFatal, "Invalid canvas size: %s.", canvas);
}

// Builds one stream record in a fixed order: container-level overrides first, then the hardware
// choice, the decoder, its options, the decoder context and the per-type settings. Each step reads
// what the earlier ones wrote. Failures are raised through AEngine, by which time the record is
// already in the file's list.
void CreateInputStream(TBaseFFmpeg& AEngine, TFileOptions& AOptions, TInputFile* AFile, AVStream* st) {
    AVFormatContext* ic = AFile->ctx.get();
    // The list owns the record; ist is a plain pointer used to fill it in.
    TInputStream* ist = AFile->streams.Append(std::make_unique<TInputStream>());
    ist->st = st;
    ist->file_index = AFile->index;
    ist->discard = 1;
    // The stream starts out discarded in the demuxer; the user's own wish is kept separately in
    // user_set_discard.
    st->discard = AVDISCARD_ALL;
    ist->first_dts = AV_NOPTS_VALUE;
    // The inverted range marks "no timestamp seen". The first pts in FixPacketTimestamps replaces
    // both ends, and until then max_pts > min_pts is false, so UpdateLoopDuration adds no span for
    // this stream.
    ist->min_pts = INT64_MAX;
    ist->max_pts = INT64_MIN;
    ist->ts_scale = 1.0;
    GetPerStreamOption("ts_scale_dbl", ist->ts_scale, ic, st, AOptions);
    ist->autorotate = 1;
    GetPerStreamOption("autorotate_i", ist->autorotate, ic, st, AOptions);
    const char* tag = nullptr;
    GetPerStreamOption("codec_tags_str", tag, ic, st, AOptions);
    // Written into codecpar so that the decoder context, filled from it later, gets the forced tag
    // too.
    if (tag) st->codecpar->codec_tag = ParseCodecTag(tag);

    const AVMediaType type = st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO) {
        ApplyDisplayMatrixOption(AEngine, AOptions, ic, st);
        ChooseHwaccel(AEngine, AOptions, AFile, ist);
    }
    // ChooseDecoder can change codecpar->codec_id when a decoder is named, so the decoder options
    // are collected only afterwards, for the final id and decoder. For video it also needs the
    // hwaccel fields set just above.
    ist->avdec = ChooseDecoder(AEngine, AOptions, ic, st, ist->hwaccel_id, ist->hwaccel_device_type);
    ist->decoder_opts.reset(CodecOptionsForStream(AOptions.group->codec_opts, st->codecpar->codec_id,
                                                  ic, st, ist->avdec));
    ist->reinit_filters = -1;
    GetPerStreamOption("reinit_filters_i", ist->reinit_filters, ic, st, AOptions);

    ist->user_set_discard = TypeDisabled(AOptions, type) ? AVDISCARD_ALL : AVDISCARD_NONE;
    const char* discard = nullptr;
    GetPerStreamOption("discard_str", discard, ic, st, AOptions);
    if (discard) ist->user_set_discard = ParseDiscard(AEngine, discard);

    ist->filter_in_rescale_delta_last = AV_NOPTS_VALUE;
    ist->prev_pkt_pts = AV_NOPTS_VALUE;
    SetupDecoderContext(AEngine, AOptions, ist);

    switch (type) {
    case AVMEDIA_TYPE_VIDEO: SetupVideoStream(AEngine, AOptions, AFile, ist); break;
    case AVMEDIA_TYPE_AUDIO:
        // By default no channel count is too large to guess a layout for; the option lowers the
        // limit.
        ist->guess_layout_max = INT32_MAX;
        GetPerStreamOption("guess_layout_max_i", ist->guess_layout_max, ic, st, AOptions);
        GuessChannelLayout(AEngine, ist);
        break;
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_SUBTITLE: SetupSubtitleStream(AEngine, AOptions, AFile, ist); break;
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_UNKNOWN: break;
    default: AEngine.RaiseException("Never occur");
    }

    // A snapshot of the finished context, taken last so that it includes a guessed channel layout
    // or a canvas size set by the per-type step.
    ist->par.reset(av::codec.avcodec_parameters_alloc());
    if (!ist->par || av::codec.avcodec_parameters_from_context(ist->par.get(), ist->dec_ctx.get()) < 0)
        AEngine.RaiseException("Error initializing the decoder context.");
}

} // namespace

// Replaces the stream's display matrix when at least one of the three options is given. NAN and -1
// stand for "not given", so an explicit 0 still counts: -display_hflip 0 alone writes a matrix
// with no rotation or flip over the one from the container.
void ApplyDisplayMatrixOption(TBaseFFmpeg& AEngine, TFileOptions& AOptions, AVFormatContext* AContext,
                              AVStream* AStream) {
    double rotation = NAN;
    int hflip = -1, vflip = -1;
    GetPerStreamOption("display_rotations_dbl", rotation, AContext, AStream, AOptions);
    GetPerStreamOption("display_hflips_i", hflip, AContext, AStream, AOptions);
    GetPerStreamOption("display_vflips_i", vflip, AContext, AStream, AOptions);
    if (std::isnan(rotation) && hflip < 0 && vflip < 0) return;
    auto* matrix = reinterpret_cast<int32_t*>(
        av::format.av_stream_new_side_data(AStream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    if (!matrix) AEngine.RaiseException("Failed to generate a display matrix!");
    // Setting the rotation writes the whole matrix, so the flips must come second or they would be
    // lost. The sign is reversed: an option value of 90 is passed on as -90.
    av::util.av_display_rotation_set(matrix, std::isnan(rotation) ? 0.0 : -rotation);
    av::util.av_display_matrix_flip(matrix, hflip > 0, vflip > 0);
}

// Fills in a missing channel layout from the channel count, for example stereo for 2 channels.
// Returns true if the layout is known afterwards and false if the count exceeds guess_layout_max
// or has no default layout.
bool GuessChannelLayout(TBaseFFmpeg& AEngine, TInputStream* AIst) {
    AVCodecContext* dec = AIst->dec_ctx.get();
    if (dec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) return true;
    // The count must be read before the uninit below, which clears it. With guess_layout_max at 0,
    // any positive count is refused here and the context stays unchanged.
    int channels = dec->ch_layout.nb_channels;
    if (channels > AIst->guess_layout_max) return false;
    av::util.av_channel_layout_uninit(&dec->ch_layout);
    av::util.av_channel_layout_default(&dec->ch_layout, channels);
    // For a count without a standard layout the library sets an unspecified order again, which
    // means the guess failed.
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) return false;
    char layout[256];
    av::util.av_channel_layout_describe(&dec->ch_layout, layout, sizeof(layout));
    FFLogger().Log(&AEngine, llWarning, "Guessed Channel Layout for Input Stream #%d.%d : %s",
                   AIst->file_index, AIst->st->index, layout);
    return true;
}

// Picks the decoder in order of preference: the one named by the user, then for video one that
// supports the requested device type, then the library's default for the codec id. The last step
// can return null when no decoder exists.
const AVCodec* ChooseDecoder(TBaseFFmpeg& AEngine, TFileOptions& AOptions, AVFormatContext* AContext,
                             AVStream* AStream, THWAccelID AHwaccel, AVHWDeviceType ADeviceType) {
    const char* name = nullptr;
    GetPerStreamOption("codec_names_str", name, AContext, AStream, AOptions);
    AVCodecParameters* par = AStream->codecpar;
    if (name) {
        const AVCodec* codec = FindCodecByName(AEngine, nullptr, name, par->codec_type, false);
        // The stream takes on the id of the named decoder, so later steps that go by
        // codecpar->codec_id agree with the choice.
        par->codec_id = codec->id;
        if (AEngine.Frecast_media && codec->type != par->codec_type) par->codec_type = codec->type;
        return codec;
    }
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && AHwaccel == HWACCEL_GENERIC &&
        ADeviceType != AV_HWDEVICE_TYPE_NONE) {
        void* it = nullptr;
        while (const AVCodec* c = av::codec.av_codec_iterate(&it)) {
            // The iteration covers encoders as well as decoders, and several entries can share one
            // codec id.
            if (c->id != par->codec_id || !av::codec.av_codec_is_decoder(c)) continue;
            // A decoder lists its hardware configurations by index, and a null result ends the
            // list. The first decoder with a matching device type wins; without a match the
            // default lookup below decides.
            for (int j = 0; const AVCodecHWConfig* config = av::codec.avcodec_get_hw_config(c, j); ++j) {
                if (config->device_type != ADeviceType) continue;
                FFLogger().Log(&AEngine, llVerbose,
                               "Selecting decoder '%s' because of requested hwaccel method %s",
                               c->name, av::util.av_hwdevice_get_type_name(ADeviceType));
                return c;
            }
        }
    }
    return av::codec.avcodec_find_decoder(par->codec_id);
}

void CreateInputStreams(TBaseFFmpeg& AEngine, TFileOptions& AOptions, TInputFile* AFile) {
    // Records are appended in container order, so a packet's stream_index also indexes
    // AFile->streams. FixPacketTimestamps and InputFileGetPacket depend on this.
    for (unsigned i = 0; i < AFile->ctx->nb_streams; ++i)
        CreateInputStream(AEngine, AOptions, AFile, AFile->ctx->streams[i]);
}

} // namespace vexmo
