// TCustomDecoder: opening, attaching and closing files, option parsing, the read
// time-out and the stream counts.
#include "components/FFDecode.h"

#include <sys/stat.h>

#include <cstdarg>
#include <filesystem>

#include "components/DecoderState.h"
#include "engine/LocalInput.h"
#include "options/CmdUtils.h"
#include "options/CodecOptions.h"
#include "options/HelpOutput.h"
#include "options/OptCommon.h"
#include "options/FFUtils.h"
#include "options/OptionTokenizer.h"
#include "runtime/LibraryDemand.h"
#include "runtime/LogWorker.h"
#include "runtime/MainThread.h"
#include "runtime/TextUtils.h"

namespace vexmo {

namespace {

constexpr int DecoderOptionCount = CommonOptionCount + 1;

// The common options, "f" and the terminating entry.
const TOptionDef* MakeOptionTable() {
    static TOptionDef table[DecoderOptionCount + 1] = {};
    int n = FillCommonOptions(table);
    table[n++] = {"f", OF_ARG | OF_STRING | OF_OFFSET, OptOff(offsetof(TDecoderOptions, ForceFormat)), "force format",
                  "fmt"};
    table[n] = {nullptr, 0, {}, nullptr, nullptr};
    return table;
}

} // namespace

const TOptionDef* TCustomDecoder::OptionTable() {
    static const TOptionDef* const table = MakeOptionTable();
    return table;
}

void TCustomDecoder::ShowHelp(TObject* /*AOwner*/, const char* /*ATopic*/, const char* /*AParam*/) {
    LogText(nullptr, AV_LOG_INFO, "Vexmo - Vexmo\n");
    LogText(nullptr, AV_LOG_INFO, "usage: DERevedor.LoadFile(input_file, [options])\n\n");
    ShowHelpOptions(OptionTable(), "Main options:", 0, OF_EXPERT, 0);
    ShowHelpOptions(OptionTable(), "Advanced options:", OF_EXPERT, 0, 0);
    LogText(nullptr, AV_LOG_INFO, "\n");
    ShowHelpChildren(av::codec.avcodec_get_class(), AV_OPT_FLAG_DECODING_PARAM);
    ShowHelpChildren(av::format.avformat_get_class(), AV_OPT_FLAG_DECODING_PARAM);
    if (FFLoader().Need(avFilter)) ShowHelpChildren(av::filter.avfilter_get_class(), AV_OPT_FLAG_FILTERING_PARAM);
}

TCustomDecoder::TFileState::TFileState() : FReadWake(std::make_unique<TReadWake>()) {}

TCustomDecoder::TFileState::~TFileState() = default;

TCustomDecoder::TCustomDecoder(TComponent* AOwner)
    : TFFBaseComponent(AOwner), FState(std::make_unique<TFileState>()) {
    InitDefaultOptions(FState->FLogContext, this);
    InitDefaultOptions(FState->FOptions.header, this, ShowHelp);
}

TCustomDecoder::~TCustomDecoder() {
    // Runs the base class's CloseFile: a derived decoder has closed its own part already.
    TCustomDecoder::CloseFile();
    FreeOptions();
}

bool TCustomDecoder::AVLibLoaded() const { return FFLoader().Loaded(DecoderLibraries); }

bool TCustomDecoder::LoadAVLib(const TPathFileName& APath) {
    if (Designing()) return true;
    FFLoader().SetLibraryPath(APath);
    if (FFLoader().Load(DecoderLibraries)) return true;
    FState->FLastErrMsg = FFLoader().LastErrMsg();
    return false;
}

void TCustomDecoder::UnloadAVLib() { FFLoader().Unload(DecoderLibraries); }

void TCustomDecoder::UseLibraries() {
    try {
        FState->FLibraryUse.Require(DecoderLibraries);
    } catch (const std::runtime_error& e) {
        // Refused like the decoder's other misuses; not logged through the media
        // library's log, which may be the library that is missing.
        FState->FLastErrMsg = e.what();
        throw FFmpegException(TMessageLogged{}, AV_LOG_ERROR, FState->FLastErrMsg);
    }
}

void TCustomDecoder::Log(TLogLevel ALevel, const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    FFLogger().LogV(this, ALevel, AFormat, args);
    va_end(args);
}

void TCustomDecoder::SetLastError(TLogLevel ALevel, const std::string& AMessage) {
    FState->FLastErrMsg = AMessage;
    FFLogger().Log(this, ALevel, AMessage);
}

void TCustomDecoder::TouchLastRead() { FState->FLastRead = av::util.av_gettime_relative(); }

bool TCustomDecoder::CheckFileLoaded() {
    if (FState->FFileHandle) return true;
    SetLastError(llWarning, "file not loaded.");
    return false;
}

bool TCustomDecoder::CheckOwnFile() {
    if (!CheckFileLoaded()) return false;
    if (FState->FDescribed) return ReopenReleased();
    if (FState->FOwnHandle) return true;
    FState->FLastErrMsg = "file cannot be seeked, handle is readonly.";
    throw FFmpegException(&FState->FLogContext, AV_LOG_WARNING, FState->FLastErrMsg);
}

// ---- options --------------------------------------------------------------------------

void TCustomDecoder::FreeOptions() {
    if (!FState->FLibraryUse.Held().Contains(avUtil)) return;  // nothing was stored without it
    FreeOptionValues(&FState->FOptions, OptionTable());
    FreeCmdUtilsOpts(FState->FOptions.header.def_opts);
}

bool TCustomDecoder::ParseOptions(const std::string& AOptions) {
    FreeOptions();
    InitDefaultOptions(FState->FOptions.header, this, ShowHelp);
    FState->FOptions.ForceFormat = nullptr;
    FState->FForceFormat.clear();
    if (AOptions.empty()) {
        FCmdOptions.clear();
        return true;
    }

    Log(llInfo, "ParseOptions: %s", EscapeControlCharacters(AOptions).c_str());
    std::string error;
    int ret = 0;
    try {
        ret = TokenizeOptionString(AOptions, FCmdLineBuf, [this](int argc, char** argv) {
            return ParseOptionList(&FState->FOptions, argc, argv, OptionTable(), nullptr);
        });
        if (ret < 0) {
            error = LastOptionError;
            if (error.empty()) {
                error = ErrorText(ret);
                Log(llError, "%s", error.c_str());
            }
        }
    } catch (const FFmpegException& e) {
        ret = AVERROR(EINVAL);
        error = e.what();
    } catch (const std::exception& e) {
        ret = AVERROR(EINVAL);
        error = e.what();
        Log(llFatal, "%s", error.c_str());
    }
    // Options such as -loglevel act on the library's log: the pipeline follows it.
    FFLogger().SetLogFlags(av::util.av_log_get_flags());
    FFLogger().SetLogLevel(LogLevelOf(av::util.av_log_get_level()));
    FFLogger().FlushRepeats();
    if (ret < 0) {
        FState->FLastErrMsg = FState->FLastErrMsg.empty() ? error : FState->FLastErrMsg + "\r\n" + error;
        return false;
    }
    if (FState->FOptions.ForceFormat) FState->FForceFormat = FState->FOptions.ForceFormat;
    FCmdOptions = AOptions;
    return true;
}

int TCustomDecoder::ScalerFlags() const {
    if (FState->FOptions.header.def_opts.sws_flags) return FState->FOptions.header.def_opts.sws_flags;
    if (const AVDictionaryEntry* e =
            av::util.av_dict_get(FState->FOptions.header.def_opts.sws_dict, "sws_flags", nullptr, 0)) {
        char* end = nullptr;
        const long flags = std::strtol(e->value, &end, 0);
        if (end != e->value && *end == '\0' && flags > 0) return static_cast<int>(flags);
    }
    return SWS_BICUBIC;
}

// ---- opening --------------------------------------------------------------------------

const AVInputFormat* TCustomDecoder::FindForcedFormat() {
    if (FState->FForceFormat.empty()) return nullptr;
    if (const AVInputFormat* f = FindCustomInputFormat(FState->FForceFormat.c_str())) return f;
    return FindInputFormat(FState->FForceFormat.c_str());
}

int TCustomDecoder::InterruptCallback(void* AOpaque) {
    auto* self = static_cast<TCustomDecoder*>(AOpaque);
    const bool opening = self->FState->FOpening != nullptr;
    auto stop = [self, opening](TOpenStop AReason) {
        if (opening && self->FState->FOpenStop == TOpenStop::None) self->FState->FOpenStop = AReason;
        return 1;
    };
    if (self->FState->FCancelled.load()) {
        self->Log(llInfo, "connecting/reading canceled");
        return stop(TOpenStop::Cancelled);
    }
    // Opening reads are held to a limit (see OpeningByteLimit).
    if (opening && OpeningReadTooMuch(self->FState->FOpening, self->FState->FOpenLimitHit)) return stop(TOpenStop::ByteLimit);
    const int64_t lastRead = self->FState->FLastRead;
    if (lastRead == INT64_MAX) return 0;
    if (lastRead == 0) {
        self->Log(llInfo, "connecting/reading canceled");
        return stop(TOpenStop::Cancelled);
    }
    const int timeout = self->ReadTimeout();
    if (timeout > 0 && av::util.av_gettime_relative() - lastRead > static_cast<int64_t>(timeout) * 1000) {
        self->Log(llInfo, "connecting/reading timeout");
        return stop(TOpenStop::TimeOut);
    }
    return 0;
}

void TCustomDecoder::CancelReads() {
    FState->FCancelled = true;
    FState->FReadWake->Signal();
}

std::string TCustomDecoder::OpeningErrorText(const TPathFileName& AFileName, int ACode) const {
    switch (FState->FOpenStop) {
    case TOpenStop::ByteLimit:
        return OpeningLimitText(AFileName, FState->FOpenLimitHit);
    case TOpenStop::TimeOut:
        return FormatText("%s: no data within the read time-out of %d ms", AFileName.c_str(), ReadTimeout());
    case TOpenStop::Cancelled:
        return AFileName + ": opening canceled";
    case TOpenStop::None:
        break;
    }
    // No format shows in nothing at all: the file is empty (a copy or a download that
    // never got its bytes), not damaged.
    struct stat st {};
    if (ACode == AVERROR_INVALIDDATA && ::stat(AFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        return AFileName + ": the file is empty";
    return ErrorTextWithPrefix(AFileName, ACode);
}

bool TCustomDecoder::OpenInput(const TPathFileName& AFileName, const AVInputFormat* AFormat) {
    AVFormatContext* ic = av::format.avformat_alloc_context();
    if (!ic) {
        SetLastError(llError, ErrorText(AVERROR(ENOMEM)));
        return false;
    }
    ic->interrupt_callback.callback = InterruptCallback;
    ic->interrupt_callback.opaque = this;
    TouchLastRead();
    const auto name = StringToUtf8Buffer(AFileName);
    FState->FOpening = ic;
    // A FIFO, pipe or device is read through an input of ours that a cancel can wake.
    if (!AFormat || !(AFormat->flags & AVFMT_NOFILE)) {
        FState->FLocalInput = OpenLocalInput(name.data(), {FState->FReadWake.get(), ic->interrupt_callback, [this] {
                                                       return ReadTimeLeftMs(FState->FLastRead.load(), ReadTimeout());
                                                   }});
        if (FState->FLocalInput) ic->pb = FState->FLocalInput->Context();
    }
    // On failure the library frees the context itself.
    const int ret = av::format.avformat_open_input(&ic, name.data(), AFormat, &FState->FOptions.header.def_opts.format_opts);
    if (ret < 0) {
        FState->FLocalInput.reset();
        FState->FLastErrMsg = OpeningErrorText(AFileName, ret);
        FState->FOpening = nullptr;
        Log(llError, "%s", FState->FLastErrMsg.c_str());
        return false;
    }
    FState->FFileHandle = ic;
    FState->FOwnHandle = true;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av::util.av_dict_get(FState->FOptions.header.def_opts.format_opts, "", e, AV_DICT_IGNORE_SUFFIX)))
        Log(llError, "Option %s not found, ignored.", e->key);
    return true;
}

void TCustomDecoder::RaiseBeforeFindStreamInfo() {
    if (!OnBeforeFindStreamInfo) return;
    AVFormatContext* ic = FState->FFileHandle;
    auto raise = [this, ic] { OnBeforeFindStreamInfo(this, ic); };
    if (FState->FTriggerEventInMainThread)
        RunInMainThread(raise);
    else
        raise();
}

bool TCustomDecoder::FindStreamInfo(const TPathFileName& AFileName) {
    AVDictionary** options = nullptr;
    try {
        options = StreamInfoOptions(FState->FFileHandle, FState->FOptions.header.def_opts.codec_opts);
    } catch (const FFmpegException& e) {
        FState->FLastErrMsg = e.what();
        return false;
    }
    const unsigned count = FState->FFileHandle->nb_streams;
    TouchLastRead();
    const int ret = av::format.avformat_find_stream_info(FState->FFileHandle, options);
    FreeStreamInfoOptions(options, count);
    // A limit that stopped the analysis leaves streams half known: that is no success.
    if (ret < 0 || FState->FOpenStop != TOpenStop::None) {
        FState->FLastErrMsg = FState->FOpenStop != TOpenStop::None ? OpeningErrorText(AFileName, ret)
                                                   : AFileName + ": could not find codec parameters";
        Log(llError, "%s", FState->FLastErrMsg.c_str());
        return false;
    }
    return true;
}

// Random data named like a media file can pass for a format with a stream in it, but the
// analysis then finds nothing it could decode: a sound without channels or rate, a
// picture without a size.  A file whose every picture and sound stream is like that is
// refused here rather than read for ever.
bool TCustomDecoder::FoundDecodableStream(const TPathFileName& AFileName) {
    bool media = false;
    for (unsigned i = 0; i < FState->FFileHandle->nb_streams; ++i) {
        const AVCodecParameters* par = FState->FFileHandle->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (par->sample_rate > 0 && par->ch_layout.nb_channels > 0) return true;
            media = true;
        } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (par->width > 0 && par->height > 0) return true;
            media = true;
        }
    }
    if (!media) return true;
    FState->FLastErrMsg = AFileName + ": none of its streams can be decoded (no sound format or picture size found)";
    Log(llError, "%s", FState->FLastErrMsg.c_str());
    return false;
}

bool TCustomDecoder::LoadFile(const TPathFileName& AFileName, const std::string& AOptions) {
    UseLibraries();
    CloseFile();
    FState->FLastErrMsg.clear();
    FState->FCancelled = false;
    FState->FReadWake->Clear();
    FState->FOpenStop = TOpenStop::None;
    if (!ParseOptions(AOptions)) return false;

    const AVInputFormat* format = FindForcedFormat();
    if (!FState->FForceFormat.empty() && !format) {
        SetLastError(llError, "Unknown input format: " + FState->FForceFormat);
        return false;
    }
    if (!OpenInput(AFileName, format)) {
        CloseFile();
        return false;
    }
    FState->FFileHandle->flags |= AVFMT_FLAG_NONBLOCK;
    RaiseBeforeFindStreamInfo();
    const bool found = FindStreamInfo(AFileName) && FoundDecodableStream(AFileName);
    FState->FOpening = nullptr;
    if (!found) {
        const std::string error = FState->FLastErrMsg;
        CloseFile();
        FState->FLastErrMsg = error;
        return false;
    }
    if (FState->FFileHandle->pb) {
        FState->FFileHandle->pb->eof_reached = 0;
        FState->FFileHandle->pb->error = 0;
    }
    RefreshStreamInfo();
    ApplyScalerFlags(ScalerFlags());
    return true;
}

bool TCustomDecoder::Rewind() {
    if (!FState->FFileHandle || !FState->FOwnHandle) return true;
    const TPathFileName name = FileName();
    const std::string options = FCmdOptions;
    return LoadFile(name, options);
}

bool TCustomDecoder::FileReleased() const { return FState->FDescribed != nullptr; }

bool TCustomDecoder::Rereadable() const {
    const AVFormatContext* ic = FState->FFileHandle;
    if (!ic || !FState->FOwnHandle || FState->FDescribed) return false;
    if (ic->pb) return (ic->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
    // A format that opens the files it names itself (pictures) opens them again as well.
    return FState->FFileSize > 0;
}

bool TCustomDecoder::ReleaseFile() {
    if (FState->FDescribed) return true;
    if (!Rereadable()) return false;
    std::unique_ptr<TDescribedFile> described = DescribeFile(FState->FFileHandle);
    // Without the memory for a description the file stays open.
    if (!described) return false;
    const std::string options = FCmdOptions;
    const int64_t size = FState->FFileSize;
    CloseFile();
    FCmdOptions = options;
    FState->FDescribed = std::move(described);
    FState->FFileHandle = FState->FDescribed->Context.get();
    RefreshStreamInfo();
    FState->FFileSize = size;
    return true;
}

bool TCustomDecoder::ReopenReleased() {
    std::unique_ptr<TDescribedFile> described = std::move(FState->FDescribed);
    const TPathFileName name = described->Context->url;
    const std::string options = FCmdOptions;
    const int64_t size = FState->FFileSize;
    // The description is no input of the library's: it is never closed as one.
    FState->FFileHandle = nullptr;
    if (LoadFile(name, options)) {
        if (SameStreams(described->Context.get(), FState->FFileHandle)) return true;
        // Read against the old description it would be taken for something it is not.
        CloseFile();
        FState->FLastErrMsg = name + ": the file changed after it was opened first (its streams are not the same)";
        Log(llError, "%s", FState->FLastErrMsg.c_str());
    }
    const std::string error = FState->FLastErrMsg;
    FState->FDescribed = std::move(described);
    FState->FFileHandle = FState->FDescribed->Context.get();
    FState->FOwnHandle = false;
    FCmdOptions = options;
    RefreshStreamInfo();
    FState->FFileSize = size;
    FState->FLastErrMsg = error;
    return false;
}

void TCustomDecoder::SetFileHandle(AVFormatContext* AValue) {
    if (AValue == FState->FFileHandle) return;
    UseLibraries();
    CloseFile();
    FState->FFileHandle = AValue;
    FState->FOwnHandle = false;
    RefreshStreamInfo();
}

void TCustomDecoder::CloseFile() {
    if (FState->FFileHandle && FState->FOwnHandle) av::format.avformat_close_input(&FState->FFileHandle);
    FState->FLocalInput.reset();
    FState->FFileHandle = nullptr;
    FState->FDescribed.reset();
    FState->FOwnHandle = false;
    FreeOptions();
    InitDefaultOptions(FState->FOptions.header, this, ShowHelp);
    FState->FOptions.ForceFormat = nullptr;
    RefreshStreamInfo();
}

// ---- stream counts --------------------------------------------------------------------

// The size of what the context reads: a regular file's size from the file system (an
// image read by a format that opens its files itself included), the stream's size where
// the protocol knows it, -1 when it is not known (a pipe, a FIFO, a device), and 0 for a
// format that reads no file at all.
int64_t TCustomDecoder::SizeOfInput(AVFormatContext* AContext) {
    const char* url = AContext->url;
    if (url && *url) {
        struct stat st {};
        if (stat(url, &st) == 0) return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
    }
    if (AContext->iformat && (AContext->iformat->flags & AVFMT_NOFILE)) return 0;
    if (!AContext->pb) return -1;
    const int64_t size = av::format.avio_size(AContext->pb);
    return size >= 0 ? size : -1;
}

void TCustomDecoder::RefreshStreamInfo() {
    FState->FFileSize = -1;
    FState->FStreamCount = FState->FProgramCount = -1;
    FState->FAudioStreamCount = FState->FVideoStreamCount = FState->FSubtitleStreamCount = -1;
    FState->FFirstAudioStreamIndex = FState->FFirstVideoStreamIndex = FState->FFirstSubtitleStreamIndex = -1;
    if (!FState->FFileHandle) return;

    FState->FFileSize = SizeOfInput(FState->FFileHandle);
    FState->FStreamCount = static_cast<int>(FState->FFileHandle->nb_streams);
    FState->FProgramCount = static_cast<int>(FState->FFileHandle->nb_programs);
    FState->FAudioStreamCount = FState->FVideoStreamCount = FState->FSubtitleStreamCount = 0;
    for (int i = 0; i < FState->FStreamCount; ++i) {
        switch (FState->FFileHandle->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            if (FState->FAudioStreamCount++ == 0) FState->FFirstAudioStreamIndex = i;
            break;
        case AVMEDIA_TYPE_VIDEO:
            if (FState->FVideoStreamCount++ == 0) FState->FFirstVideoStreamIndex = i;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            if (FState->FSubtitleStreamCount++ == 0) FState->FFirstSubtitleStreamIndex = i;
            break;
        default: break;
        }
    }
}

bool TCustomDecoder::IsStreamOfType(int AStreamIndex, AVMediaType AType) {
    return CheckFileLoaded() && AStreamIndex >= 0 && AStreamIndex < FState->FStreamCount &&
           FState->FFileHandle->streams[AStreamIndex]->codecpar->codec_type == AType;
}

bool TCustomDecoder::IsAudioStream(int AStreamIndex) { return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_AUDIO); }
bool TCustomDecoder::IsVideoStream(int AStreamIndex) { return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_VIDEO); }
bool TCustomDecoder::IsSubtitleStream(int AStreamIndex) {
    return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_SUBTITLE);
}

AVStream* TCustomDecoder::StreamOfType(int AIndex, AVMediaType AType) {
    if (!CheckFileLoaded()) return nullptr;
    if (AIndex < 0 || AIndex >= FState->FStreamCount) {
        SetLastError(llError, FormatText("stream index #%d is invalid.", AIndex));
        return nullptr;
    }
    AVStream* st = FState->FFileHandle->streams[AIndex];
    if (st->codecpar->codec_type != AType) {
        SetLastError(llError,
                     FormatText("stream #%d is not %s stream.", AIndex, av::util.av_get_media_type_string(AType)));
        return nullptr;
    }
    return st;
}

} // namespace vexmo
