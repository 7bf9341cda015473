// The engine of one task and the task list.  The encoder itself is in EncoderTasks.cpp
// (tasks, parts, properties), EncoderRun.cpp (scheduling and terminate delivery) and
// EncoderEvents.cpp (the other events).
#include "components/FFmpegTask.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vexmo {

// ---- TFFmpeg ----

TFFmpeg::TFFmpeg(TFFBaseComponent* AParent) : FParent(AParent) {}

TFFmpeg::~TFFmpeg() {
    Disconnect();
    // End a run here, while this is still a TFFmpeg: the conversion thread calls the
    // engine's virtual members (its log lines name it) until it ends.
    if (Converting()) Stop(true);
    FDecoders.clear();
}

TDERevedor* TFFmpeg::Decoders(int AFileIndex) {
    if (AFileIndex < 0) return nullptr;
    if (static_cast<size_t>(AFileIndex) >= FDecoders.size()) FDecoders.resize(AFileIndex + 1);
    auto& slot = FDecoders[AFileIndex];
    if (!slot) slot = std::make_unique<TDERevedor>();
    return slot.get();
}

void TFFmpeg::DetachDecoders() {
    for (auto& decoder : FDecoders)
        if (decoder) decoder->SetFileHandle(nullptr);
}

// ---- TFFmpegList ----

int TFFmpegList::Add(std::shared_ptr<TFFmpeg> AEngine) {
    std::lock_guard<std::mutex> lock(FLock);
    FList.push_back(std::move(AEngine));
    return static_cast<int>(FList.size()) - 1;
}

void TFFmpegList::Clear() {
    std::vector<std::shared_ptr<TFFmpeg>> gone;
    {
        std::lock_guard<std::mutex> lock(FLock);
        gone.swap(FList);
    }
    // The engines end their runs outside the lock: their threads look the list up.
    gone.clear();
}

void TFFmpegList::Delete(int AIndex) {
    std::shared_ptr<TFFmpeg> gone;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (AIndex < 0 || AIndex >= static_cast<int>(FList.size())) return;
        gone = std::move(FList[AIndex]);
        FList.erase(FList.begin() + AIndex);
    }
}

void TFFmpegList::Exchange(int AIndex1, int AIndex2) {
    std::lock_guard<std::mutex> lock(FLock);
    const int count = static_cast<int>(FList.size());
    if (AIndex1 < 0 || AIndex2 < 0 || AIndex1 >= count || AIndex2 >= count) return;
    std::swap(FList[AIndex1], FList[AIndex2]);
}

TFFmpeg* TFFmpegList::Get(int AIndex) const { return Share(AIndex).get(); }

std::shared_ptr<TFFmpeg> TFFmpegList::Share(int AIndex) const {
    std::lock_guard<std::mutex> lock(FLock);
    if (AIndex < 0 || AIndex >= static_cast<int>(FList.size())) return nullptr;
    return FList[AIndex];
}

std::shared_ptr<TFFmpeg> TFFmpegList::Release(int AIndex, const TFFmpeg* AEngine) {
    std::lock_guard<std::mutex> lock(FLock);
    if (AIndex < 0 || AIndex >= static_cast<int>(FList.size()) || FList[AIndex].get() != AEngine) return nullptr;
    return std::move(FList[AIndex]);
}

std::weak_ptr<TFFmpeg> TFFmpegList::WeakEngine(const TFFmpeg* AEngine) const {
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& engine : FList)
        if (engine && engine.get() == AEngine) return engine;
    return {};
}

int TFFmpegList::IndexOf(const TFFmpeg* AEngine) const {
    std::lock_guard<std::mutex> lock(FLock);
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i] && FList[i].get() == AEngine) return static_cast<int>(i);
    return -1;
}

int TFFmpegList::Count() const {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<int>(FList.size());
}

std::vector<std::shared_ptr<TFFmpeg>> TFFmpegList::Engines() const {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<std::shared_ptr<TFFmpeg>> result;
    for (const auto& engine : FList)
        if (engine) result.push_back(engine);
    return result;
}

void TFFmpegList::ForEach(const std::function<void(TFFmpeg&)>& AAction) const {
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& engine : FList)
        if (engine) AAction(*engine);
}

void TFFmpegList::ForEachIdle(const std::function<void(TFFmpeg&)>& AAction) const {
    ForEach([&](TFFmpeg& AEngine) {
        if (!AEngine.Converting() && !AEngine.Terminated()) AAction(AEngine);
    });
}

void TFFmpegList::PauseAll() {
    ForEach([](TFFmpeg& e) { e.Pause(); });
}

void TFFmpegList::ResumeAll() {
    ForEach([](TFFmpeg& e) { e.Resume(); });
}

void TFFmpegList::StepAll() {
    ForEach([](TFFmpeg& e) { e.Step(); });
}

std::vector<std::shared_ptr<TFFmpeg>> TFFmpegList::StopAll(bool AWaitForStop) {
    // A snapshot: waiting under the lock would block the threads that report the ends.
    std::vector<std::shared_ptr<TFFmpeg>> snapshot = Engines();
    for (const auto& engine : snapshot) {
        // The engine whose run is on this thread is only told to stop: it cannot wait
        // for itself.
        const bool own = engine->Converting() && engine->ThreadID() == std::this_thread::get_id();
        engine->StopOrTerminate(AWaitForStop && !own);
    }
    return snapshot;
}

void TFFmpegList::SetPreviewAudio(bool AValue) {
    ForEach([AValue](TFFmpeg& e) { e.SetPreviewAudio(AValue); });
}

void TFFmpegList::SetPreviewVideo(bool AValue) {
    ForEach([AValue](TFFmpeg& e) {
        TPostHooks hooks = e.PostHooks();
        hooks.Set(phPreview, AValue);
        e.SetPostHooks(hooks);
    });
}

void TFFmpegList::SetPreviewBitmap(bool AValue) {
    ForEach([AValue](TFFmpeg& e) {
        TPostHooks hooks = e.PostHooks();
        hooks.Set(phBitmap, AValue);
        e.SetPostHooks(hooks);
    });
}

void TFFmpegList::SetPreviewInterval(int32_t AMilliseconds) {
    ForEachIdle([AMilliseconds](TFFmpeg& e) { e.FPreviewInterval = int64_t{AMilliseconds} * 1000; });
}

void TFFmpegList::SetProgressInterval(int32_t AMilliseconds) {
    ForEachIdle([AMilliseconds](TFFmpeg& e) { e.Fstats_period = int64_t{AMilliseconds} * 1000; });
}

void TFFmpegList::SetReadTimeout(int32_t AValue) {
    ForEach([AValue](TFFmpeg& e) { e.FReadTimeout = AValue; });
}

void TFFmpegList::SetWriteTimeout(int32_t AValue) {
    ForEach([AValue](TFFmpeg& e) { e.FWriteTimeout = AValue; });
}

bool TFFmpegList::FrameRateEmulation() const {
    bool result = false;
    ForEach([&result](TFFmpeg& e) { result = result || e.Frate_emu_on_the_fly.load() != 0; });
    return result;
}

void TFFmpegList::SetFrameRateEmulation(bool AValue) {
    ForEach([AValue](TFFmpeg& e) { e.SetRateEmuOnTheFly(AValue ? 1 : 0); });
}

} // namespace vexmo
