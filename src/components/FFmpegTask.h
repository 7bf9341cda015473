#pragma once
// The engine of one task of the encoder and the encoder's task list.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/FFDecode.h"
#include "components/FFEncode.h"
#include "engine/CustomFFmpeg.h"

namespace vexmo {

/// The engine of one task, made by AddTask from the task's option string.
class TFFmpeg : public TCustomFFmpeg {
public:
    /// An engine whose events reach AParent (nullptr: an engine of no encoder).
    explicit TFFmpeg(TFFBaseComponent* AParent = nullptr);
    /// Disconnects the encoder's handlers (no further event reaches it), ends the run
    /// (waiting for it) and frees the decoders.
    ~TFFmpeg() override;
    /// "TFFmpeg".
    std::string ClassName() const override { return "TFFmpeg"; }

    /// The decoder of input FileIndex, created (without owner) when the slot is empty.
    /// The encoder attaches each to the context of its input; they describe the inputs
    /// until the task ends and its files are gone.
    TDERevedor* Decoders(int AFileIndex);
    /// Lets every decoder go of its input's context.
    void DetachDecoders();
    /// The encoder that created the task, nullptr for an engine created otherwise.
    TFFBaseComponent* Parent() const { return FParent; }
    /// The task's option string as the engine stored it.
    const std::string& CmdOptions() const { return FCmdOptions; }

    /// True once the handlers of the owner have been cut off; the owner's handlers test
    /// it first thing.
    bool Disconnected() const { return FDisconnected.load(); }
    /// Cuts the owner's handlers off; from now on Disconnected() is true.
    void Disconnect() { FDisconnected = true; }

private:
    std::vector<std::unique_ptr<TDERevedor>> FDecoders;
    TFFBaseComponent* FParent;
    std::atomic<bool> FDisconnected{false};
};

/// The ordered task list.  A slot may be empty (its engine was released after its
/// terminate event), so other tasks keep their indices.  Safe to use from several
/// threads; an engine leaves the list under its lock and is freed outside it.
class TFFmpegList {
public:
    TFFmpegList() = default;
    ~TFFmpegList() { Clear(); }
    TFFmpegList(const TFFmpegList&) = delete;
    TFFmpegList& operator=(const TFFmpegList&) = delete;

    /// Appends AEngine and returns its index.
    int Add(std::shared_ptr<TFFmpeg> AEngine);
    /// Empties the list and frees the engines, ending their runs.
    void Clear();
    /// Frees the engine of the slot and removes the slot: later tasks move down by one.
    void Delete(int AIndex);
    /// Swaps two slots.
    void Exchange(int AIndex1, int AIndex2);
    /// The engine of the slot, nullptr when the slot is empty or does not exist.
    TFFmpeg* Get(int AIndex) const;
    /// The engine of the slot, shared; empty when the slot is empty or does not exist.
    std::shared_ptr<TFFmpeg> Share(int AIndex) const;
    /// Empties the slot when it still holds AEngine and hands the engine out.
    std::shared_ptr<TFFmpeg> Release(int AIndex, const TFFmpeg* AEngine);
    /// The listed AEngine, held weakly (empty when it is not listed).  No owner is made:
    /// the engine's own thread asks for it, and must never be the one that frees it.
    std::weak_ptr<TFFmpeg> WeakEngine(const TFFmpeg* AEngine) const;
    /// The slot of AEngine, -1 when it is not listed.
    int IndexOf(const TFFmpeg* AEngine) const;
    /// Slots, empty ones included.
    int Count() const;
    /// Every engine in the list, in order.
    std::vector<std::shared_ptr<TFFmpeg>> Engines() const;

    /// Pause, resume or single-step every listed engine.
    ///@{
    void PauseAll();
    void ResumeAll();
    void StepAll();
    ///@}
    /// Stops the converting engines and has every engine never started report its end;
    /// with AWaitForStop waits for all of that.  An engine whose run is on the calling
    /// thread is only told to stop.  Returns the engines it stopped: the caller may be an
    /// engine's own thread, and one of them may have left the list meanwhile, so the
    /// caller decides where the last reference goes.
    std::vector<std::shared_ptr<TFFmpeg>> StopAll(bool AWaitForStop);

    /// The run settings of every listed engine: sound preview, picture preview, preview
    /// bitmaps, the intervals in milliseconds (for engines whose run has not started),
    /// the time-outs and rate emulation.
    ///@{
    void SetPreviewAudio(bool AValue);
    void SetPreviewVideo(bool AValue);
    void SetPreviewBitmap(bool AValue);
    void SetPreviewInterval(int32_t AMilliseconds);
    void SetProgressInterval(int32_t AMilliseconds);
    void SetReadTimeout(int32_t AValue);
    void SetWriteTimeout(int32_t AValue);
    bool FrameRateEmulation() const;
    void SetFrameRateEmulation(bool AValue);
    ///@}

private:
    void ForEach(const std::function<void(TFFmpeg&)>& AAction) const;
    // The same on the engines whose run has not started: their run settings are read by
    // the conversion thread without a lock.
    void ForEachIdle(const std::function<void(TFFmpeg&)>& AAction) const;

    mutable std::mutex FLock;
    std::vector<std::shared_ptr<TFFmpeg>> FList;
};

} // namespace vexmo
