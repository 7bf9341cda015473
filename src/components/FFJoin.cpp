// TCustomJoiner: the file list, the desired formats, locking, Reset and Prepare, and
// the registry of live joiners.
#include "components/FFJoin.h"

#include <cstdarg>
#include <map>

#include "components/JoinerCopy.h"
#include "components/JoinerReader.h"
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

std::map<uint64_t, TCustomJoiner*>& LiveJoiners() {
    static std::map<uint64_t, TCustomJoiner*> joiners;
    return joiners;
}

const char* PixelFormatName(AVPixelFormat AFormat) {
    const char* name = av::util.av_get_pix_fmt_name(AFormat);
    return name ? name : "none";
}

} // namespace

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

TCustomJoiner* FindLiveJoiner(uint64_t AIdentity) {
    const auto it = LiveJoiners().find(AIdentity);
    return it == LiveJoiners().end() ? nullptr : it->second;
}

uint64_t NewJoinerIdentity() {
    // Numbers are not reused: a task that names a destroyed joiner never reaches a newer
    // one that happens to live at the same address.
    static std::atomic<uint64_t> next{0x10000};
    return ++next;
}

TCustomJoiner::TCustomJoiner(TComponent* AOwner)
    : TFFBaseComponent(AOwner), FSound(std::make_unique<TJoinerSound>()) {
    std::lock_guard<std::mutex> guard(JoinerLinkLock());
    FIdentity = NewJoinerIdentity();
    AddLiveJoiner(FIdentity, this);
}

TCustomJoiner::~TCustomJoiner() {
    {
        std::lock_guard<std::mutex> guard(JoinerLinkLock());
        RemoveLiveJoiner(FIdentity);
    }
    Reset();
}

void TCustomJoiner::Log(TLogLevel ALevel, const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    FFLogger().LogV(this, ALevel, AFormat, args);
    va_end(args);
}

void TCustomJoiner::CheckUnlocked() const {
    if (Locked()) throw FFmpegException(TMessageLogged{}, AV_LOG_ERROR, LockedText);
}

int TCustomJoiner::Add(const TPathFileName& AFileName, const std::string& AOptions) {
    if (Locked()) {
        FLastErrMsg = LockedText;
        return -1;
    }
    auto decoder = std::make_unique<TDERevedor>();
    try {
        if (!decoder->LoadFile(AFileName, AOptions)) {
            FLastErrMsg = decoder->LastErrMsg();
            return -1;
        }
    } catch (const std::exception& e) {
        FLastErrMsg = e.what();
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
    FDecoders.push_back(std::move(decoder));
    FTrims.emplace_back();
    return index;
}

void TCustomJoiner::StopReader() {
    std::unique_lock<std::mutex> lock(JoinerLinkLock());
    if (FReader) {
        FReader->ResetFlag = 1;
        FReader->Joiner = nullptr;
        FReader = nullptr;
    }
    // No read can begin now; one in progress ends by itself and says so.
    JoinerIdle().wait(lock, [this] { return !FBusy; });
}

void TCustomJoiner::Reset() {
    StopReader();
    FCurrentIndex = -1;
    FLocked = 0;
    FDecoders.clear();
    FTrims.clear();
    ClearReadingState();
    FCopy.reset();
    FDesireVideoWidth = 0;
    FDesireVideoHeight = 0;
    FDesireVideoFormat = AV_PIX_FMT_NONE;
    FDesireAudioChannels = 0;
    FDesireAudioSampleRate = 0;
    FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
}

void TCustomJoiner::Exchange(int AIndex1, int AIndex2) {
    CheckUnlocked();
    if (AIndex1 < 0 || AIndex1 >= FileCount() || AIndex2 < 0 || AIndex2 >= FileCount())
        throw FFmpegException(TMessageLogged{}, AV_LOG_ERROR,
                              FormatText("List index out of bounds (%d, %d)", AIndex1, AIndex2));
    std::swap(FDecoders[static_cast<size_t>(AIndex1)], FDecoders[static_cast<size_t>(AIndex2)]);
    std::swap(FTrims[static_cast<size_t>(AIndex1)], FTrims[static_cast<size_t>(AIndex2)]);
}

void TCustomJoiner::Remove(int AIndex) {
    CheckUnlocked();
    if (AIndex < 0 || AIndex >= FileCount())
        throw FFmpegException(TMessageLogged{}, AV_LOG_ERROR, FormatText("List index out of bounds (%d)", AIndex));
    FDecoders.erase(FDecoders.begin() + AIndex);
    FTrims.erase(FTrims.begin() + AIndex);
}

int TCustomJoiner::IndexOf(const TDERevedor* ADecoder) const {
    for (int i = 0; i < FileCount(); ++i)
        if (FDecoders[static_cast<size_t>(i)].get() == ADecoder) return i;
    return -1;
}

TDERevedor* TCustomJoiner::Files(int AIndex) const {
    return AIndex >= 0 && AIndex < FileCount() ? FDecoders[static_cast<size_t>(AIndex)].get() : nullptr;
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
        FLastErrMsg = LockedText;
        return false;
    }
    TDERevedor* decoder = Files(AIndex);
    if (!decoder) {
        FLastErrMsg = FormatText("List index out of bounds (%d)", AIndex);
        return false;
    }
    const std::string refusal = JoinTrimRefusal(ATrim, decoder->FileStreamInfo().Duration);
    if (!refusal.empty()) {
        FLastErrMsg = decoder->FileName() + ": " + refusal;
        return false;
    }
    FTrims[static_cast<size_t>(AIndex)] = ATrim;
    return true;
}

TJoinTrim TCustomJoiner::Trim(int AIndex) const {
    return AIndex >= 0 && AIndex < FileCount() ? FTrims[static_cast<size_t>(AIndex)] : TJoinTrim{};
}

int64_t TCustomJoiner::FileDuration(int AIndex) {
    TDERevedor* decoder = Files(AIndex);
    if (!decoder) return AV_NOPTS_VALUE;
    const int64_t length = TrimmedLength(FTrims[static_cast<size_t>(AIndex)], decoder->FileStreamInfo().Duration);
    return length > 0 ? length : AV_NOPTS_VALUE;
}

// ---- settings -------------------------------------------------------------------------

void TCustomJoiner::SetDesireVideoWidth(int AValue) {
    CheckUnlocked();
    FDesireVideoWidth = AValue;
}

void TCustomJoiner::SetDesireVideoHeight(int AValue) {
    CheckUnlocked();
    FDesireVideoHeight = AValue;
}

void TCustomJoiner::SetDesireVideoFormat(AVPixelFormat AValue) {
    CheckUnlocked();
    FDesireVideoFormat = AValue;
}

void TCustomJoiner::SetDesireAudioChannels(int AValue) {
    CheckUnlocked();
    FDesireAudioChannels = AValue;
}

void TCustomJoiner::SetDesireAudioSampleRate(int AValue) {
    CheckUnlocked();
    FDesireAudioSampleRate = AValue;
}

void TCustomJoiner::SetDesireAudioSampleFormat(AVSampleFormat AValue) {
    CheckUnlocked();
    FDesireAudioSampleFormat = AValue;
}

void TCustomJoiner::SetDisableAudio(bool AValue) {
    CheckUnlocked();
    FDisableAudio = AValue;
}

void TCustomJoiner::SetDisableVideo(bool AValue) {
    CheckUnlocked();
    FDisableVideo = AValue;
}

void TCustomJoiner::SetStreamCopy(bool AValue) {
    CheckUnlocked();
    FStreamCopy = AValue;
}

TCopyCheck TCustomJoiner::CheckCopy() const {
    std::vector<std::string> names;
    for (const auto& decoder : FDecoders) names.push_back(decoder->FileName());
    return CheckStreamCopy(names, names, FTrims);
}

void TCustomJoiner::SetPadColor(const std::string& AValue) {
    if (AValue.empty()) {
        FPadColor = "violet";
        return;
    }
    uint8_t rgba[4];
    if (av::util.av_parse_color && av::util.av_parse_color(rgba, AValue.c_str(), -1, nullptr) < 0)
        throw FFmpegException(TMessageLogged{}, AV_LOG_ERROR,
                              FormatText("Invalid 0xRRGGBB[AA] color string: '%s'", AValue.c_str()));
    FPadColor = AValue;
}

// ---- preparing ------------------------------------------------------------------------

bool TCustomJoiner::Prepare() {
    if (Locked()) {
        FLastErrMsg = LockedText;
        return false;
    }
    if (FDecoders.empty()) {
        FLastErrMsg = "VEDazode is empty.";
        return false;
    }
    return PrepareFiles();
}

// The first file that has a kind of stream decides the desired values still unset.
bool TCustomJoiner::PrepareFiles() {
    for (const auto& decoder : FDecoders) {
        if (decoder->VideoStreamCount() > 0) {
            const TVideoStreamInfo info = decoder->FirstVideoStreamInfo();
            const bool swaps = JoinRotationOf(*decoder).Swaps();
            if (FDesireVideoWidth <= 0) FDesireVideoWidth = swaps ? info.Height : info.Width;
            if (FDesireVideoHeight <= 0) FDesireVideoHeight = swaps ? info.Width : info.Height;
            if (FDesireVideoFormat == AV_PIX_FMT_NONE) FDesireVideoFormat = info.PixFmt;
        }
        if (decoder->AudioStreamCount() > 0) {
            const TAudioStreamInfo info = decoder->FirstAudioStreamInfo();
            if (FDesireAudioChannels <= 0) FDesireAudioChannels = info.Channels;
            if (FDesireAudioSampleRate <= 0) FDesireAudioSampleRate = info.SampleRate;
        }
    }
    for (const auto& decoder : FDecoders) {
        if (decoder->VideoStreamCount() > 0) {
            const TVideoStreamInfo info = decoder->FirstVideoStreamInfo();
            // Pictures are turned as a player shows them, then sized as they stand.
            const TJoinRotation rotation = JoinRotationOf(*decoder);
            const int width = rotation.Swaps() ? info.Height : info.Width;
            const int height = rotation.Swaps() ? info.Width : info.Height;
            const std::string sizing = BuildVideoFilter(width, height, FDesireVideoWidth, FDesireVideoHeight,
                                                        info.PixFmt, FDesireVideoFormat, FKeepAspect, FPadColor);
            const std::string filter =
                rotation.Filter.empty() ? sizing
                                        : rotation.Filter + (sizing.empty() ? std::string() : "," + sizing);
            decoder->SetVideoFilters(filter);
            if (!filter.empty()) {
                Log(llInfo, "%s will change frame from %dx%d@%s to %dx%d@%s", decoder->FileName().c_str(),
                    info.Width, info.Height, PixelFormatName(info.PixFmt), FDesireVideoWidth, FDesireVideoHeight,
                    PixelFormatName(FDesireVideoFormat));
                Log(llVerbose, "%s will apply video filter: %s", decoder->FileName().c_str(), filter.c_str());
            }
        }
        if (decoder->AudioStreamCount() > 0) {
            decoder->SetDesireAudioChannels(FDesireAudioChannels);
            decoder->SetDesireAudioSampleRate(FDesireAudioSampleRate);
            decoder->SetDesireAudioSampleFormat(FDesireAudioSampleFormat);
        }
    }
    return true;
}

} // namespace vexmo
