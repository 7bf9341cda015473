// TCustomJoiner: the file list, the desired formats, locking, Reset and Prepare, and
// the registry of live joiners.
#include "components/FFJoin.h"

#include <cstdarg>
#include <map>

#include "components/JoinerCopy.h"
#include "components/JoinerFile.h"
#include "components/JoinerReader.h"
#include "components/JoinerState.h"
#include "components/JoinerRotation.h"
#include "components/JoinerRegistry.h"
#include "components/JoinerSound.h"
#include "options/FFmpegException.h"
#include "options/LibraryLog.h"
#include "runtime/LogWorker.h"
#include "threads/ThreadLayer.h"

namespace vexmo {

namespace {

constexpr const char* LockedText = "VEDazode is locked.";

// The map has no lock of its own. The constructor and destructor change it while holding
// JoinerLinkLock, and other callers of the functions below must do the same.
std::map<uint64_t, TCustomJoiner*>& LiveJoiners() {
    static std::map<uint64_t, TCustomJoiner*> joiners;
    return joiners;
}

const char* PixelFormatName(AVPixelFormat AFormat) {
    const char* name = av::util.av_get_pix_fmt_name(AFormat);
    // The result goes into a %s argument, where a null pointer would be undefined behaviour.
    return name ? name : "none";
}

} // namespace

// One mutex guards both the registry and the link between a joiner and its open reader. It is not
// recursive, so a thread that holds it must not call StopReader or Reset, or create or destroy a
// joiner.
std::mutex& JoinerLinkLock() {
    static std::mutex lock;
    return lock;
}

std::condition_variable& JoinerIdle() {
    static std::condition_variable idle;
    return idle;
}

void AddLiveJoiner(uint64_t AIdentity, TCustomJoiner* AJoiner) { LiveJoiners()[AIdentity] = AJoiner; }

void RemoveLiveJoiner(uint64_t AIdentity) { LiveJoiners().erase(AIdentity); }

// The pointer can be relied on only while the caller keeps holding JoinerLinkLock: the destructor
// needs that lock to deregister, so it cannot go on to free the files before then.
TCustomJoiner* FindLiveJoiner(uint64_t AIdentity) {
    const auto it = LiveJoiners().find(AIdentity);
    return it == LiveJoiners().end() ? nullptr : it->second;
}

uint64_t NewJoinerIdentity() {
    // Numbers are not reused: a task that names a destroyed joiner never reaches a newer
    // one that happens to live at the same address.
    static std::atomic<uint64_t> next{0x10000};
    // The increment comes first, so the first joiner gets 0x10001, which is 65537 in decimal.
    return ++next;
}

TCustomJoiner::TCustomJoiner(TComponent* AOwner)
    : TFFBaseComponent(AOwner), FState(std::make_unique<TJoinState>()) {
    std::lock_guard<std::mutex> guard(JoinerLinkLock());
    FState->FIdentity = NewJoinerIdentity();
    AddLiveJoiner(FState->FIdentity, this);
}

TCustomJoiner::~TCustomJoiner() {
    {
        std::lock_guard<std::mutex> guard(JoinerLinkLock());
        RemoveLiveJoiner(FState->FIdentity);
    }
    Reset();
}

void TCustomJoiner::Log(TLogLevel ALevel, const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    FFLogger().LogV(this, ALevel, AFormat, args);
    va_end(args);
}

// For calls that report a locked joiner by exception; Add and Prepare report it through
// FLastErrMsg and their return value instead.
void TCustomJoiner::CheckUnlocked() const {
    if (Locked()) throw FFmpegException(TMessageLogged{}, AV_LOG_ERROR, LockedText);
}

int TCustomJoiner::Add(const TPathFileName& AFileName, const std::string& AOptions) {
    if (Locked()) {
        FState->FLastErrMsg = LockedText;
        return -1;
    }
    // A long list keeps its files closed until they are read: only the newest stays open,
    // for a caller that tries it at once.
    if (!FState->FDecoders.empty()) FState->FDecoders.back()->ReleaseFile();
    auto decoder = std::make_unique<TJoinerFile>();
    decoder->SetReadTimeout(ReadTimeout());
    decoder->SetWriteTimeout(WriteTimeout());
    try {
        // A copying joiner reads no file through its decoder: one the copy check has just
        // opened is taken as it described it.
        const bool described = FState->FStreamCopy && AOptions.empty() &&
                               decoder->LoadDescribed(AFileName, TakeCheckedDescription(AFileName));
        if (!described && !decoder->LoadFile(AFileName, AOptions)) {
            FState->FLastErrMsg = decoder->LastErrMsg();
            return -1;
        }
    } catch (const std::exception& e) {
        FState->FLastErrMsg = e.what();
        return -1;
    }
    const int index = FileCount();
    decoder->SetName(Name() + "_" + std::to_string(index));
    // The joined input is read on the engine's reading thread, beside the conversion
    // thread: slicing the scaling of each picture over more threads would cost more in
    // hand-overs between them than it gains.
    decoder->SetVideoFilterThreads(1);
    // Every picture is copied into a packet of the joined input: straight from the frame.
    decoder->SetPackedPicture(false);
    // Each file's pictures are decoded on a thread of their own, beside the reading thread
    // that scales them and decodes the sound; on a single usable core that thread would
    // only add hand-overs.
    decoder->SetReadAhead(CoreCount() > 1);
    FState->FDecoders.push_back(std::move(decoder));
    FState->FTrims.emplace_back();
    return index;
}

// The open input's reading thread reads the files' time-outs: they change only while
// no input is open.
void TCustomJoiner::SetReadTimeout(int32_t AValue) {
    CheckUnlocked();
    TFFBaseComponent::SetReadTimeout(AValue);
    for (const auto& decoder : FState->FDecoders) decoder->SetReadTimeout(AValue);
}

void TCustomJoiner::SetWriteTimeout(int32_t AValue) {
    CheckUnlocked();
    TFFBaseComponent::SetWriteTimeout(AValue);
    for (const auto& decoder : FState->FDecoders) decoder->SetWriteTimeout(AValue);
}

void TCustomJoiner::StopReader() {
    std::unique_lock<std::mutex> lock(JoinerLinkLock());
    if (FState->FReader) {
        FState->FReader->ResetFlag = 1;
        FState->FReader->Joiner = nullptr;
        FState->FReader = nullptr;
    }
    // No read can begin now; one in progress ends by itself and says so.
    JoinerIdle().wait(lock, [this] { return !FState->FBusy; });
}

void TCustomJoiner::Reset() {
    StopReader();
    FState->FCurrentIndex = -1;
    FState->FLocked = 0;
    FState->FDecoders.clear();
    FState->FTrims.clear();
    ClearReadingState();
    FState->FCopy.reset();
    FState->FDesireVideoWidth = 0;
    FState->FDesireVideoHeight = 0;
    FState->FDesireVideoFormat = AV_PIX_FMT_NONE;
    FState->FDesireAudioChannels = 0;
    FState->FDesireAudioSampleRate = 0;
    FState->FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
}

void TCustomJoiner::Exchange(int AIndex1, int AIndex2) {
    CheckUnlocked();
    if (AIndex1 < 0 || AIndex1 >= FileCount() || AIndex2 < 0 || AIndex2 >= FileCount())
        throw FFmpegException(TMessageLogged{}, AV_LOG_ERROR,
                              FormatText("List index out of bounds (%d, %d)", AIndex1, AIndex2));
    std::swap(FState->FDecoders[static_cast<size_t>(AIndex1)], FState->FDecoders[static_cast<size_t>(AIndex2)]);
    std::swap(FState->FTrims[static_cast<size_t>(AIndex1)], FState->FTrims[static_cast<size_t>(AIndex2)]);
}

void TCustomJoiner::Remove(int AIndex) {
    CheckUnlocked();
    if (AIndex < 0 || AIndex >= FileCount())
        throw FFmpegException(TMessageLogged{}, AV_LOG_ERROR, FormatText("List index out of bounds (%d)", AIndex));
    FState->FDecoders.erase(FState->FDecoders.begin() + AIndex);
    FState->FTrims.erase(FState->FTrims.begin() + AIndex);
}

int TCustomJoiner::IndexOf(const TDERevedor* ADecoder) const {
    for (int i = 0; i < FileCount(); ++i)
        if (FState->FDecoders[static_cast<size_t>(i)].get() == ADecoder) return i;
    return -1;
}

TDERevedor* TCustomJoiner::Files(int AIndex) const {
    return AIndex >= 0 && AIndex < FileCount() ? FState->FDecoders[static_cast<size_t>(AIndex)].get() : nullptr;
}

AVFormatContext* TCustomJoiner::Handles(int AIndex) const {
    const TDERevedor* decoder = Files(AIndex);
    return decoder ? decoder->FileHandle() : nullptr;
}

int64_t TCustomJoiner::Duration() {
    int64_t total = 0;
    for (int i = 0; i < FileCount(); ++i) {
        const int64_t d = FileDuration(i);
        if (d == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
        total += d;
    }
    return total;
}

bool TCustomJoiner::SetTrim(int AIndex, const TJoinTrim& ATrim) {
    if (Locked()) {
        FState->FLastErrMsg = LockedText;
        return false;
    }
    TDERevedor* decoder = Files(AIndex);
    if (!decoder) {
        FState->FLastErrMsg = FormatText("List index out of bounds (%d)", AIndex);
        return false;
    }
    const std::string refusal = JoinTrimRefusal(ATrim, decoder->FileStreamInfo().Duration);
    if (!refusal.empty()) {
        FState->FLastErrMsg = decoder->FileName() + ": " + refusal;
        return false;
    }
    FState->FTrims[static_cast<size_t>(AIndex)] = ATrim;
    return true;
}

TJoinTrim TCustomJoiner::Trim(int AIndex) const {
    return AIndex >= 0 && AIndex < FileCount() ? FState->FTrims[static_cast<size_t>(AIndex)] : TJoinTrim{};
}

int64_t TCustomJoiner::FileDuration(int AIndex) {
    TDERevedor* decoder = Files(AIndex);
    if (!decoder) return AV_NOPTS_VALUE;
    const int64_t length = TrimmedLength(FState->FTrims[static_cast<size_t>(AIndex)], decoder->FileStreamInfo().Duration);
    return length > 0 ? length : AV_NOPTS_VALUE;
}

// ---- settings -------------------------------------------------------------------------

void TCustomJoiner::SetDesireVideoWidth(int AValue) {
    CheckUnlocked();
    FState->FDesireVideoWidth = AValue;
}

void TCustomJoiner::SetDesireVideoHeight(int AValue) {
    CheckUnlocked();
    FState->FDesireVideoHeight = AValue;
}

void TCustomJoiner::SetDesireVideoFormat(AVPixelFormat AValue) {
    CheckUnlocked();
    FState->FDesireVideoFormat = AValue;
}

void TCustomJoiner::SetDesireAudioChannels(int AValue) {
    CheckUnlocked();
    FState->FDesireAudioChannels = AValue;
}

void TCustomJoiner::SetDesireAudioSampleRate(int AValue) {
    CheckUnlocked();
    FState->FDesireAudioSampleRate = AValue;
}

void TCustomJoiner::SetDesireAudioSampleFormat(AVSampleFormat AValue) {
    CheckUnlocked();
    FState->FDesireAudioSampleFormat = AValue;
}

void TCustomJoiner::SetDisableAudio(bool AValue) {
    CheckUnlocked();
    FState->FDisableAudio = AValue;
}

void TCustomJoiner::SetDisableVideo(bool AValue) {
    CheckUnlocked();
    FState->FDisableVideo = AValue;
}

void TCustomJoiner::SetStreamCopy(bool AValue) {
    CheckUnlocked();
    FState->FStreamCopy = AValue;
}

TCopyCheck TCustomJoiner::CheckCopy() const {
    std::vector<std::string> names;
    for (const auto& decoder : FState->FDecoders) names.push_back(decoder->FileName());
    return CheckStreamCopy(names, names, FState->FTrims);
}

void TCustomJoiner::SetPadColor(const std::string& AValue) {
    if (AValue.empty()) {
        FState->FPadColor = "violet";
        return;
    }
    uint8_t rgba[4];
    if (av::util.av_parse_color && av::util.av_parse_color(rgba, AValue.c_str(), -1, nullptr) < 0)
        throw FFmpegException(TMessageLogged{}, AV_LOG_ERROR,
                              FormatText("Invalid 0xRRGGBB[AA] color string: '%s'", AValue.c_str()));
    FState->FPadColor = AValue;
}

// ---- preparing ------------------------------------------------------------------------

bool TCustomJoiner::Prepare() {
    if (Locked()) {
        FState->FLastErrMsg = LockedText;
        return false;
    }
    if (FState->FDecoders.empty()) {
        FState->FLastErrMsg = "VEDazode is empty.";
        return false;
    }
    return PrepareFiles();
}

bool TCustomJoiner::Prepare(int AIndex) {
    if (Locked()) {
        FState->FLastErrMsg = LockedText;
        return false;
    }
    if (AIndex < 0 || AIndex >= FileCount()) {
        FState->FLastErrMsg = FormatText("List index out of bounds (%d)", AIndex);
        return false;
    }
    ChooseDesiredFormats(AIndex + 1);
    PrepareFile(*FState->FDecoders[static_cast<size_t>(AIndex)]);
    return true;
}

bool TCustomJoiner::PrepareFiles() {
    ChooseDesiredFormats(FileCount());
    for (const auto& decoder : FState->FDecoders) PrepareFile(*decoder);
    return true;
}

// The first file that has a kind of stream decides the desired values still unset.
void TCustomJoiner::ChooseDesiredFormats(int ACount) {
    for (int i = 0; i < ACount; ++i) {
        TDERevedor& decoder = *FState->FDecoders[static_cast<size_t>(i)];
        if (decoder.VideoStreamCount() > 0) {
            const TVideoStreamInfo info = decoder.FirstVideoStreamInfo();
            const bool swaps = JoinRotationOf(decoder).Swaps();
            if (FState->FDesireVideoWidth <= 0) FState->FDesireVideoWidth = swaps ? info.Height : info.Width;
            if (FState->FDesireVideoHeight <= 0) FState->FDesireVideoHeight = swaps ? info.Width : info.Height;
            if (FState->FDesireVideoFormat == AV_PIX_FMT_NONE) FState->FDesireVideoFormat = info.PixFmt;
        }
        if (decoder.AudioStreamCount() > 0) {
            const TAudioStreamInfo info = decoder.FirstAudioStreamInfo();
            if (FState->FDesireAudioChannels <= 0) FState->FDesireAudioChannels = info.Channels;
            if (FState->FDesireAudioSampleRate <= 0) FState->FDesireAudioSampleRate = info.SampleRate;
        }
    }
}

void TCustomJoiner::PrepareFile(TDERevedor& ADecoder) {
    if (ADecoder.VideoStreamCount() > 0) {
        const TVideoStreamInfo info = ADecoder.FirstVideoStreamInfo();
        // Pictures are turned as a player shows them, then sized as they stand.
        const TJoinRotation rotation = JoinRotationOf(ADecoder);
        const int width = rotation.Swaps() ? info.Height : info.Width;
        const int height = rotation.Swaps() ? info.Width : info.Height;
        const std::string sizing = BuildVideoFilter(width, height, FState->FDesireVideoWidth, FState->FDesireVideoHeight, info.PixFmt,
                                                    FState->FDesireVideoFormat, FState->FKeepAspect, FState->FPadColor);
        const std::string filter =
            rotation.Filter.empty() ? sizing : rotation.Filter + (sizing.empty() ? std::string() : "," + sizing);
        ADecoder.SetVideoFilters(filter);
        if (!filter.empty()) {
            Log(llInfo, "%s will change frame from %dx%d@%s to %dx%d@%s", ADecoder.FileName().c_str(), info.Width,
                info.Height, PixelFormatName(info.PixFmt), FState->FDesireVideoWidth, FState->FDesireVideoHeight,
                PixelFormatName(FState->FDesireVideoFormat));
            Log(llVerbose, "%s will apply video filter: %s", ADecoder.FileName().c_str(), filter.c_str());
        }
    }
    if (ADecoder.AudioStreamCount() > 0) {
        ADecoder.SetDesireAudioChannels(FState->FDesireAudioChannels);
        ADecoder.SetDesireAudioSampleRate(FState->FDesireAudioSampleRate);
        ADecoder.SetDesireAudioSampleFormat(FState->FDesireAudioSampleFormat);
    }
}

// ---- properties ----

int TCustomJoiner::FileCount() const { return static_cast<int>(FState->FDecoders.size()); }
const std::string& TCustomJoiner::LastErrMsg() const { return FState->FLastErrMsg; }
uint64_t TCustomJoiner::Identity() const { return FState->FIdentity; }
bool TCustomJoiner::Locked() const { return FState->FLocked.load() != 0; }
int TCustomJoiner::CurrentIndex() const { return FState->FCurrentIndex.load(); }
int TCustomJoiner::DesireVideoWidth() const { return FState->FDesireVideoWidth; }
int TCustomJoiner::DesireVideoHeight() const { return FState->FDesireVideoHeight; }
AVPixelFormat TCustomJoiner::DesireVideoFormat() const { return FState->FDesireVideoFormat; }
int TCustomJoiner::DesireAudioChannels() const { return FState->FDesireAudioChannels; }
int TCustomJoiner::DesireAudioSampleRate() const { return FState->FDesireAudioSampleRate; }
AVSampleFormat TCustomJoiner::DesireAudioSampleFormat() const { return FState->FDesireAudioSampleFormat; }
bool TCustomJoiner::DisableAudio() const { return FState->FDisableAudio; }
bool TCustomJoiner::DisableVideo() const { return FState->FDisableVideo; }
bool TCustomJoiner::StreamCopy() const { return FState->FStreamCopy; }
bool TCustomJoiner::Chapters() const { return FState->FChapters; }
void TCustomJoiner::SetChapters(bool AValue) { FState->FChapters = AValue; }
bool TCustomJoiner::KeepAspect() const { return FState->FKeepAspect; }
void TCustomJoiner::SetKeepAspect(bool AValue) { FState->FKeepAspect = AValue; }
const std::string& TCustomJoiner::PadColor() const { return FState->FPadColor; }

} // namespace vexmo
