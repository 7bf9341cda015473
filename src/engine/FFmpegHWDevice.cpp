/*
 * Creates hardware devices, keeps them in the engine's list and hands references to decoders,
 * encoders and filters. A device comes either from a text specification or from a bare type; both
 * ways settle a unique name first, open the device through the library and append it to the list
 * only on success. The setup functions then search that list by name, by type or by the hardware
 * configurations of a codec, and the decoder setup may also create a device on demand. Each user
 * takes its own buffer reference, so clearing the list does not pull a device away from a context
 * still using it. Decoded hardware frames can be copied back to ordinary memory by a callback
 * stored in the input stream.
 */
#include "engine/FFmpegHWDevice.h"

#include <cstring>
#include <string>

#include "engine/BaseFFmpeg.h"
#include "options/LibraryLog.h"
#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

// Besides log texts, the result is the prefix of generated device names, so it must not be null.
const char* TypeName(AVHWDeviceType AType) {
    const char* name = av::util.av_hwdevice_get_type_name(AType);
    return name ? name : "unknown";
}

// The hardware configurations of ACodec, in order, as long as AVisit returns false.
template <typename TVisit>
const AVCodecHWConfig* FindConfig(const AVCodec* ACodec, TVisit AVisit) {
    // A null codec has no configurations. The result is the configuration at which AVisit stopped
    // the walk, or nullptr when the library ran out of them; callers often take what they need
    // from the visitor's captured variables instead.
    if (!ACodec) return nullptr;
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = av::codec.avcodec_get_hw_config(ACodec, i);
        if (!config) return nullptr;
        if (AVisit(config)) return config;
    }
}

// methods is a bit mask: one configuration can offer a device context and a frames context at
// once.
bool UsesDeviceContext(const AVCodecHWConfig* AConfig) {
    return AConfig->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX;
}

// Logs and returns the code together, so a parsing step can leave with a single return.
int InvalidSpec(const char* ASpec, const char* AReason) {
    LogFmt(nullptr, AV_LOG_ERROR, "Invalid device specification \"%s\": %s\n", ASpec, AReason);
    return AVERROR(EINVAL);
}

// Adds a created device to the engine's list under AName.
THWDevice* AppendDevice(TBaseFFmpeg& AEngine, TAvStringPtr AName, AVHWDeviceType AType, TBufferRefPtr ARef) {
    // The list becomes the owner; the returned pointer is borrowed and ends with FreeAllHWDevices.
    // The name must not be null, since FindHWDeviceByName compares it with strcmp; both callers
    // check that beforehand.
    auto device = std::make_unique<THWDevice>();
    device->name = std::move(AName);
    device->type_ = AType;
    device->device_ref = std::move(ARef);
    return AEngine.Fhw_devices.Append(std::move(device));
}

int CreateDevice(AVHWDeviceType AType, const char* ADeviceText, AVDictionary* AOptions, TBufferRefPtr& ARef) {
    // A null ADeviceText leaves the choice of the default device to the library.
    const int ret = av::util.av_hwdevice_ctx_create(InOut(ARef), AType, ADeviceText, AOptions, 0);
    if (ret < 0) LogFmt(nullptr, AV_LOG_ERROR, "Device creation failed: %d.\n", ret);
    return ret;
}

bool ParseDeviceOptions(const char* AText, TDictionaryPtr& AOptions) {
    // Splits pairs at commas and keys from values at the equals sign: "a=1,b=2" gives two entries.
    return av::util.av_dict_parse_string(InOut(AOptions), AText, "=", ",", 0) >= 0;
}

} // namespace

// Two devices of the type give nullptr just as none does, so a caller can't tell the cases apart
// and may go on to create another one.
THWDevice* FindHWDeviceByType(TBaseFFmpeg& AEngine, AVHWDeviceType AType) {
    THWDevice* found = nullptr;
    for (THWDevice* device : AEngine.Fhw_devices) {
        if (device->type_ != AType) continue;
        if (found) return nullptr;  // ambiguous: more than one of the type
        found = device;
    }
    return found;
}

THWDevice* FindHWDeviceByName(TBaseFFmpeg& AEngine, const char* AName) {
    if (!AName) return nullptr;
    for (THWDevice* device : AEngine.Fhw_devices)
        if (std::strcmp(device->name.get(), AName) == 0) return device;
    return nullptr;
}

// Fills gaps: with "opencl0" and "opencl2" in the list the result is "opencl1". It is null when
// all 1000 numbers are taken or the copy can't be allocated; callers report both as out of memory.
TAvStringPtr MakeHWDeviceName(TBaseFFmpeg& AEngine, AVHWDeviceType AType) {
    const std::string base = TypeName(AType);
    for (int i = 0; i < 1000; ++i) {
        const std::string name = base + std::to_string(i);
        if (!FindHWDeviceByName(AEngine, name.c_str())) return TAvStringPtr(av::util.av_strdup(name.c_str()));
    }
    return nullptr;
}

// Reads the text from left to right with p on the next delimiter. For "cuda=gpu:1" the type is
// "cuda", the name "gpu" and the device text "1".
int CreateHWDeviceFromSpec(TBaseFFmpeg& AEngine, const char* ASpec, THWDevice** ADevice) {
    if (ADevice) *ADevice = nullptr;
    const char* p = ASpec;
    // Without a delimiter k is the whole length, and p then rests on the terminating zero, which
    // selects the default device below.
    size_t k = std::strcspn(p, ":=@,");
    const std::string typeName(p, k);
    p += k;
    const AVHWDeviceType type = av::util.av_hwdevice_find_type_by_name(typeName.c_str());
    if (type == AV_HWDEVICE_TYPE_NONE) return InvalidSpec(ASpec, "unknown device type");

    TAvStringPtr name;
    if (*p == '=') {
        ++p;
        // The equals sign is not a delimiter here, so a name may contain one.
        k = std::strcspn(p, ":@,");
        name.reset(av::util.av_strndup(p, k));
        if (!name) return AVERROR(ENOMEM);
        p += k;
        // Lookups return the first match, so a second device of the same name could never be
        // reached. Checked before the device is opened.
        if (FindHWDeviceByName(AEngine, name.get())) return InvalidSpec(ASpec, "named device already exists");
    } else {
        name = MakeHWDeviceName(AEngine, type);
        if (!name) return AVERROR(ENOMEM);
    }

    TBufferRefPtr ref;
    TDictionaryPtr options;
    int ret;
    if (!*p) {
        ret = CreateDevice(type, nullptr, nullptr, ref);
    } else if (*p == ':') {
        ++p;
        std::string deviceText;
        // The first comma ends the device text, so the text itself can't contain one; the rest is
        // parsed as options.
        if (const char* comma = std::strchr(p, ',')) {
            deviceText.assign(p, comma);
            if (!ParseDeviceOptions(comma + 1, options)) return InvalidSpec(ASpec, "failed to parse options");
        } else {
            deviceText = p;
        }
        // An empty device text, as in "cuda:,key=value", means the default device and is passed as
        // null.
        ret = CreateDevice(type, deviceText.empty() ? nullptr : deviceText.c_str(), options.get(), ref);
    } else if (*p == '@') {
        // All that follows the @ is the source name, so no options can be added. The source must
        // already be in this engine's list.
        THWDevice* source = FindHWDeviceByName(AEngine, p + 1);
        if (!source) return InvalidSpec(ASpec, "invalid source device name");
        ret = av::util.av_hwdevice_ctx_create_derived(InOut(ref), type, source->device_ref.get(), 0);
        if (ret < 0) LogFmt(nullptr, AV_LOG_ERROR, "Device creation failed: %d.\n", ret);
    } else if (*p == ',') {
        if (!ParseDeviceOptions(p + 1, options)) return InvalidSpec(ASpec, "failed to parse options");
        ret = CreateDevice(type, nullptr, options.get(), ref);
    } else {
        return InvalidSpec(ASpec, "parse error");
    }
    // Nothing has been appended yet: on failure the list is unchanged, and the name and options
    // are released by their owners.
    if (ret < 0) return ret;

    THWDevice* device = AppendDevice(AEngine, std::move(name), type, std::move(ref));
    if (ADevice) *ADevice = device;
    return 0;
}

int CreateHWDeviceOfType(TBaseFFmpeg& AEngine, AVHWDeviceType AType, const char* ADeviceText,
                         THWDevice** ADevice) {
    // Cleared first, so a caller that gets an error also sees a null device.
    if (ADevice) *ADevice = nullptr;
    TAvStringPtr name = MakeHWDeviceName(AEngine, AType);
    if (!name) return AVERROR(ENOMEM);
    TBufferRefPtr ref;
    const int ret = CreateDevice(AType, ADeviceText, nullptr, ref);
    if (ret < 0) return ret;
    THWDevice* device = AppendDevice(AEngine, std::move(name), AType, std::move(ref));
    if (ADevice) *ADevice = device;
    return 0;
}

// The filter device is only a borrowed pointer, so it is reset along with the list that owns the
// devices; otherwise it would dangle.
void FreeAllHWDevices(TBaseFFmpeg& AEngine) {
    AEngine.Ffilter_hw_device = nullptr;
    AEngine.Fhw_devices.Clear();
}

THWDevice* FindHWDeviceForCodec(TBaseFFmpeg& AEngine, const AVCodec* ACodec) {
    THWDevice* device = nullptr;
    // The codec's configuration order decides, not the order of the list. A type with several
    // devices is passed over, because the lookup by type finds it ambiguous.
    FindConfig(ACodec, [&](const AVCodecHWConfig* AConfig) {
        if (UsesDeviceContext(AConfig)) device = FindHWDeviceByType(AEngine, AConfig->device_type);
        return device != nullptr;
    });
    return device;
}

namespace {

// The automatic choice of -hwaccel auto: an existing device of one of the decoder's
// configurations, else the first configuration whose device can be created.
THWDevice* ChooseAutoDecoderDevice(TBaseFFmpeg& AEngine, TInputStream* AIst, int& AError) {
    THWDevice* device = nullptr;
    // First pass, existing devices only. The visitor stops exactly when device is set, so a
    // non-null config guarantees a device for the log line.
    const AVCodecHWConfig* config = FindConfig(AIst->avdec, [&](const AVCodecHWConfig* AConfig) {
        if (UsesDeviceContext(AConfig)) device = FindHWDeviceByType(AEngine, AConfig->device_type);
        return device != nullptr;
    });
    if (config) {
        LogFmt(AIst->dec_ctx.get(), AV_LOG_INFO, "Using auto hwaccel type %s with existing device %s.\n",
               TypeName(config->device_type), device->name.get());
        AIst->hwaccel_device_type = config->device_type;
        return device;
    }
    const char* deviceText = AIst->hwaccel_device.get();
    // Second pass, which opens devices. A failed attempt leaves its code in AError and the walk
    // goes on with the next configuration, so only a success ends it early.
    config = FindConfig(AIst->avdec, [&](const AVCodecHWConfig* AConfig) {
        if (!UsesDeviceContext(AConfig)) return false;
        AError = CreateHWDeviceOfType(AEngine, AConfig->device_type, deviceText, &device);
        return AError >= 0;
    });
    // Finding no device is not an error in automatic mode: the code of the last failed attempt is
    // cleared and the caller returns success without attaching anything.
    if (!config) {
        LogText(AIst->dec_ctx.get(), AV_LOG_INFO, "Auto hwaccel disabled: no device found.\n");
        AIst->hwaccel_id = HWACCEL_NONE;
        AError = 0;
        return nullptr;
    }
    if (deviceText)
        LogFmt(AIst->dec_ctx.get(), AV_LOG_INFO, "Using auto hwaccel type %s with new device created from %s.\n",
               TypeName(config->device_type), deviceText);
    else
        LogFmt(AIst->dec_ctx.get(), AV_LOG_INFO, "Using auto hwaccel type %s with new default device.\n",
               TypeName(config->device_type));
    AIst->hwaccel_device_type = config->device_type;
    return device;
}

} // namespace

// Picks the device in one of four ways: by the given name, automatically, by the requested type,
// or from the codec's configurations. Returning 0 does not mean a device was attached.
int SetupDecoderHWDevice(TBaseFFmpeg& AEngine, TInputStream* AIst) {
    THWDevice* device = nullptr;
    bool chooseAutomatically = false;
    int err = 0;
    if (AIst->hwaccel_device) {
        device = FindHWDeviceByName(AEngine, AIst->hwaccel_device.get());
        // The text may name no listed device. Automatic and generic modes then use it as the
        // device text for opening a new one; other modes attach nothing.
        if (!device) {
            if (AIst->hwaccel_id == HWACCEL_AUTO)
                chooseAutomatically = true;
            else if (AIst->hwaccel_id == HWACCEL_GENERIC)
                err = CreateHWDeviceOfType(AEngine, AIst->hwaccel_device_type, AIst->hwaccel_device.get(), &device);
            else
                return 0;
        } else if (AIst->hwaccel_id == HWACCEL_AUTO) {
            AIst->hwaccel_device_type = device->type_;
        } else if (AIst->hwaccel_device_type != device->type_) {
            // A listed device of another type is refused here, not replaced by a new one of the
            // requested type.
            LogFmt(AIst->dec_ctx.get(), AV_LOG_ERROR,
                   "Invalid hwaccel device specified for decoder: device %s of type %s is not usable with "
                   "hwaccel %s.\n",
                   device->name.get(), TypeName(device->type_), TypeName(AIst->hwaccel_device_type));
            return AVERROR(EINVAL);
        }
    } else if (AIst->hwaccel_id == HWACCEL_AUTO) {
        chooseAutomatically = true;
    } else if (AIst->hwaccel_id == HWACCEL_GENERIC) {
        // Also null when several devices share the type: with "cuda0" and "cuda1" listed, the
        // creation below adds "cuda2".
        device = FindHWDeviceByType(AEngine, AIst->hwaccel_device_type);
        if (!device && AIst->hwaccel_device_type == AV_HWDEVICE_TYPE_QSV)
            device = FindHWDeviceByName(AEngine, "__qsv_device");
        if (!device) err = CreateHWDeviceOfType(AEngine, AIst->hwaccel_device_type, nullptr, &device);
    } else {
        // No acceleration was asked for, so only a device already in the list is used and none is
        // created.
        device = FindHWDeviceForCodec(AEngine, AIst->avdec);
        if (!device) return 0;
    }

    if (chooseAutomatically) {
        // A codec whose first configuration is missing has none at all, so the search is skipped.
        if (!AIst->avdec || !av::codec.avcodec_get_hw_config(AIst->avdec, 0)) return 0;
        device = ChooseAutoDecoderDevice(AEngine, AIst, err);
        if (!device) return err;
    }
    // Reached when creating the device failed. The creation's own code is passed on, with ENODEV
    // as the fallback.
    if (!device) {
        LogFmt(AIst->dec_ctx.get(), AV_LOG_ERROR,
               "No device available for decoder: device type %s needed for codec %s.\n",
               TypeName(AIst->hwaccel_device_type), AIst->avdec ? AIst->avdec->name : "?");
        return err < 0 ? err : AVERROR(ENODEV);
    }
    // The context gets a reference of its own, so the device outlives its list entry for as long
    // as the decoder needs it.
    AIst->dec_ctx->hw_device_ctx = av::util.av_buffer_ref(device->device_ref.get());
    return AIst->dec_ctx->hw_device_ctx ? 0 : AVERROR(ENOMEM);
}

// Prefers the frames context of the filter output and falls back to a device. An encoder that
// matches neither is left as it is, with success.
int SetupEncoderHWDevice(TBaseFFmpeg& AEngine, TOutputStream* AOst) {
    AVCodecContext* enc = AOst->enc_ctx.get();
    if (!enc || !enc->codec) return 0;
    AVBufferRef* framesRef = nullptr;
    if (AOst->filter && AOst->filter->filter) {
        // The sink keeps ownership of this reference, so it must not be released here. It is
        // dropped from consideration if its frames have another pixel format than the encoder
        // expects.
        framesRef = av::filter.av_buffersink_get_hw_frames_ctx(AOst->filter->filter);
        if (framesRef && reinterpret_cast<const AVHWFramesContext*>(framesRef->data)->format != enc->pix_fmt)
            framesRef = nullptr;
    }
    THWDevice* device = nullptr;
    // One walk serves both choices: the first matching device is remembered, but the visitor
    // returns false so that a later configuration can still accept the frames context.
    const AVCodecHWConfig* framesConfig = FindConfig(enc->codec, [&](const AVCodecHWConfig* AConfig) {
        if (framesRef && (AConfig->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX) &&
            (AConfig->pix_fmt == AV_PIX_FMT_NONE || AConfig->pix_fmt == enc->pix_fmt))
            return true;
        if (!device && UsesDeviceContext(AConfig)) device = FindHWDeviceByType(AEngine, AConfig->device_type);
        return false;
    });
    if (framesConfig) {
        LogFmt(enc, AV_LOG_VERBOSE, "Using input frames context (format %s) with %s encoder.\n",
               av::util.av_get_pix_fmt_name(enc->pix_fmt), enc->codec->name);
        // Only a configuration checked with a non-null framesRef stops the walk, so there is a
        // buffer to reference here.
        enc->hw_frames_ctx = av::util.av_buffer_ref(framesRef);
        return enc->hw_frames_ctx ? 0 : AVERROR(ENOMEM);
    }
    if (!device) return 0;
    LogFmt(enc, AV_LOG_VERBOSE, "Using device %s (type %s) with %s encoder.\n", device->name.get(),
           TypeName(device->type_), enc->codec->name);
    enc->hw_device_ctx = av::util.av_buffer_ref(device->device_ref.get());
    return enc->hw_device_ctx ? 0 : AVERROR(ENOMEM);
}

int SetupFilterHWDevice(TBaseFFmpeg& AEngine, AVFilterGraph* AGraph) {
    THWDevice* device = AEngine.Ffilter_hw_device;
    if (!device && !AEngine.Fhw_devices.empty()) {
        // Devices are appended as they are created, so the last entry is the newest.
        device = AEngine.Fhw_devices[AEngine.Fhw_devices.size() - 1];
        if (AEngine.Fhw_devices.size() > 1)
            LogFmt(nullptr, AV_LOG_WARNING,
                   "There are %d hardware devices. device %s of type %s is picked for filters by default. Set "
                   "hardware device explicitly with the filter_hw_device option if device %s is not usable for "
                   "filters.\n",
                   AEngine.Fhw_devices.size(), device->name.get(), TypeName(device->type_), device->name.get());
    }
    if (!device) return 0;
    for (unsigned i = 0; i < AGraph->nb_filters; ++i) {
        AVFilterContext* filter = AGraph->filters[i];
        // A filter that already has a device keeps it; overwriting the pointer would lose its
        // reference.
        if (filter->hw_device_ctx) continue;
        filter->hw_device_ctx = av::util.av_buffer_ref(device->device_ref.get());
        if (!filter->hw_device_ctx) return AVERROR(ENOMEM);
    }
    return 0;
}

int InstallHWFrameRetrieval(TInputStream* AIst) {
    AIst->hwaccel_retrieve_data = RetrieveHWFrame;
    return 0;
}

// Called with the decoder context, whose opaque pointer leads back to the stream. Until the copy
// is complete AFrame is untouched, so a failure leaves the hardware frame as it was.
int RetrieveHWFrame(AVCodecContext* ADecoder, AVFrame* AFrame) {
    const TInputStream* ist = static_cast<const TInputStream*>(ADecoder->opaque);
    // Nothing to copy if the frame is already in the wanted format.
    if (AFrame->format == ist->hwaccel_output_format) return 0;
    TFramePtr output(av::util.av_frame_alloc());
    if (!output) return AVERROR(ENOMEM);
    // Set before the transfer, which allocates the empty frame's buffers in this format; left
    // unset, the library would choose one.
    output->format = ist->hwaccel_output_format;
    int ret = av::util.av_hwframe_transfer_data(output.get(), AFrame, 0);
    if (ret < 0) {
        LogFmt(ADecoder, AV_LOG_ERROR, "Failed to transfer data to output frame: %d.\n", ret);
        return ret;
    }
    // The transfer brings over the picture data only; timestamps and other properties are copied
    // separately.
    ret = av::util.av_frame_copy_props(output.get(), AFrame);
    if (ret < 0) return ret;
    // The move overwrites its target without releasing it, so the hardware frame's references must
    // be dropped first or they would leak.
    av::util.av_frame_unref(AFrame);
    av::util.av_frame_move_ref(AFrame, output.get());
    return 0;
}

} // namespace vexmo
