#pragma once
// One engine instance: one task.  It owns its option table and parses the task's option
// string (ParseOptions), which applies the options and opens the task's files, and it
// runs the task's one conversion: on a conversion thread of its own or on the caller's
// thread, with stop, pause, resume and single-step control and one terminate
// notification per instance.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/BaseFFmpeg.h"
#include "runtime/Event.h"
#include "threads/ThreadPriority.h"

namespace vexmo {

class TFormatConverter;
class TBitmap;
class TPreviewer;
class TAudioPreview;
class TRunCalls;
struct TInputStream;
struct TOutputStream;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TFFAudioHookEvent = std::function<void(TObject* Sender, int64_t APTS, const uint8_t* AFrame, int ASize,
                                             int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
using TFFVideoHookEvent = std::function<void(TObject* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                             bool& AUpdate, bool& AStopHook)>;
using TFFFrameHookEvent = std::function<void(TObject* Sender, AVFrame* APicture, AVPixelFormat APixFmt,
                                             int AFrameNumber, int AWidth, int AHeight, int64_t APTS)>;
using TFFProgressEvent = std::function<void(TObject* Sender, int AFileIndex, int AFrameNumber, int AFPS,
                                            float AQuality, float ABitRate, int64_t ACurrentSize,
                                            int64_t ACurrentDuration, int64_t ATotalDuration)>;
using TFFPreviewBitmapEvent =
    std::function<void(TObject* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS)>;

// Where the output pictures of a run are shown: the preview window, the owner's preview
// bitmap event; phHBITMAP is accepted and not acted on.
enum TPostHook : uint8_t { phPreview, phBitmap, phHBITMAP };

class TPostHooks {
public:
    constexpr TPostHooks() = default;
    constexpr TPostHooks(std::initializer_list<TPostHook> AHooks) {
        for (TPostHook h : AHooks) Include(h);
    }
    constexpr bool Contains(TPostHook AHook) const { return (FBits & Bit(AHook)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr void Include(TPostHook AHook) { FBits |= Bit(AHook); }
    constexpr void Exclude(TPostHook AHook) { FBits &= static_cast<uint8_t>(~Bit(AHook)); }
    constexpr void Set(TPostHook AHook, bool AOn) { AOn ? Include(AHook) : Exclude(AHook); }
    constexpr bool operator==(const TPostHooks&) const = default;

private:
    static constexpr uint8_t Bit(TPostHook h) { return static_cast<uint8_t>(1u << h); }
    uint8_t FBits = 0;
};

class TCustomFFmpeg : public TBaseFFmpeg {
public:
    // The engine's libraries must be loaded (assertion otherwise).
    TCustomFFmpeg();
    // Raises OnDestroy, stops a running conversion (waiting for it) and releases the run.
    ~TCustomFFmpeg() override;

    std::string ClassName() const override { return "TCustomFFmpeg"; }

    // Applies the task's option string: the options are split and applied, the inputs and
    // outputs opened.  0, or a negative code with the reason in LastErrMsg.  An option
    // string whose information option (-h, -version, -codecs, ...) ended the parse
    // returns ParseExitCode with an empty LastErrMsg.
    int ParseOptions(const std::string& AText);
    static constexpr int ParseExitCode = -1414092869;

    void InputQueued() override;
    int GetVideoHookBitsPixel() const override;
    void SetVideoHookBitsPixel(int AValue) override;

    // ---- run control ----

    // Starts this instance's one conversion.  With AUseThread it runs on a conversion
    // thread and the call returns at once; without, it runs on the calling thread and
    // the call returns when the run has ended.  Nothing happens once a conversion was
    // started or the instance terminated.  AHeld, asked once the run's controls are
    // reset and before the run begins, tells whether the run begins paused (its owner
    // paused while it was starting).
    void StartConvert(bool AUseThread = true, TThreadPriority APriority = tpNormal,
                      const std::function<bool()>& AHeld = {});
    // Requests the end of the run: a paused run wakes up, blocking reads are aborted and
    // the run ends through its normal end (trailers written, Finished false).  With
    // AWaitForStop the call returns when the run has ended; on the main thread it keeps
    // serving RunInMainThread requests while it waits.  Never call it with AWaitForStop
    // from the conversion thread.
    void Stop(bool AWaitForStop = false);
    void Pause();
    void Resume();
    // Runs until the next output video frame has been handled, then pauses again.
    void Step();
    // Stop for a started run; for an instance never started, the terminate notification
    // is delivered on a thread of its own (waited for with AWaitForStop).
    void StopOrTerminate(bool AWaitForStop);
    // The one-time start-of-run initialisation; false with the reason in LastErrMsg.
    // During a run it is the run's own, waited for.
    bool InitTranscode();
    // Switches native-rate reading of every input while running.
    void SetRateEmuOnTheFly(int AValue);
    // On the conversion thread: after native-rate reading was switched off, notes each
    // input's current position (where reading at native rate resumes from).
    void NoteInputPositions();
    // Passes a command to every configured filter graph; false (reason in LastErrMsg)
    // when a graph refused it or the run has ended.  During a run the command is made by
    // the conversion thread between two steps, and the call waits for its result.
    bool SendFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                           int AFlags);
    bool QueueFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                            int AFlags, double APts);

    // The files for callers on other threads: the run frees its files at its end
    // (ReleaseFiles), under FFilesLock.  A context is nullptr for no such file; the names
    // are copied under the lock.
    AVFormatContext* GetInputContext(int AIndex) const;
    AVFormatContext* GetOutputContext(int AIndex) const;
    std::string InputUrl(int AIndex) const;
    std::string OutputUrl(int AIndex) const;
    int InputFileCount() const;
    int OutputFileCount() const;

    bool Converting() const { return FConverting.load(); }
    std::thread::id ThreadID() const { return FThreadID; }
    bool Finished() const { return FFinished.load(); }
    bool FatalException() const { return FFatalException.load(); }
    std::string FatalMessage() const;
    bool Terminated() const { return FTerminated.load(); }
    bool Paused() const { return FSuspended.load() == 1; }
    bool Stepping() const { return FStep.load() == 1; }
    // Accumulated length of the pauses and steps of this run, microseconds.
    int64_t TotalPauseTime() const { return FTotalPauseTime.load(); }

    // Events; set them before the run starts.  OnTerminate and OnProgress run on the
    // conversion thread; OnDestroy first thing in the destructor.
    TNotifyEvent OnTerminate;
    TNotifyEvent OnDestroy;
    TFFProgressEvent OnProgress;
    // When set, the progress line goes here instead of the library's log (a terminal
    // program redraws it in place); AIsLast for the run's last line.  Conversion thread.
    std::function<void(const std::string& ALine, bool AIsLast)> OnProgressLine;
    TFFAudioHookEvent OnInputAudioHook, OnOutputAudioHook;
    TFFVideoHookEvent OnInputVideoHook, OnOutputVideoHook;
    TFFFrameHookEvent OnInputFrameHook, OnOutputFrameHook;
    // Plays the converted sound; switched with SetPreviewAudio while the run goes on.
    std::atomic<bool> FPreviewAudio{false};
    // Any thread.
    void SetPreviewAudio(bool AValue);
    TFFPreviewBitmapEvent OnPreviewBitmap;

    // The preview outputs of the run; the setter may be called from any thread, also
    // while the run goes on.  Taking phPreview out frees the preview window.
    TPostHooks PostHooks() const {
        std::lock_guard<std::mutex> lock(FHookLock);
        return FPostHooks;
    }
    void SetPostHooks(TPostHooks AValue);

    // ---- hooks and previews (conversion thread) ----

    // A decoded video picture, before it goes to the filters: the input frame hook and
    // the input video hook, which may change it.
    void RunInputHooks(TInputStream* AIst, AVFrame* AFrame);
    // An output video picture before encoding (duplicates included): the output video
    // hook, the output frame hook, then the preview.
    void RunOutputHooks(TOutputStream* AOst, AVFrame* APicture, int AFrameNumber, int64_t AHookPts);
    // An output audio frame before encoding: the audio preview.
    void FeedAudioPreview(const AVFrame* AFrame, int ASampleRate, int AChannels);
    // The audio preview (its player and ring buffer); for tests and diagnostics.
    TAudioPreview& AudioPreview() { return *FAudioPreview; }

    // ---- state the run's units share (conversion thread unless noted) ----

    // A frame was duplicated or dropped since the last progress line.
    bool FShowDupOrDrop = false;
    // Unsignalled while paused: the main loop waits on it before every step.
    TEvent FSuspender{true, true};
    // Calls of other threads made by the conversion thread between two steps; the loop
    // serves them before every step and while paused.
    const std::unique_ptr<TRunCalls> FRunCalls;
    // -1 never started, 0 running, 1 paused.
    std::atomic<int> FSuspended{-1};
    // -1 never started, 0 normal, 1 stepping.
    std::atomic<int> FStep{-1};
    std::atomic<int64_t> FPauseTime{0};
    std::atomic<int64_t> FTotalPauseTime{0};
    std::atomic<bool> FFinished{false};
    // How often this run waited for its inputs (read by tests: a wait ends at an event,
    // not by polling).
    std::atomic<int64_t> FInputWaits{0};
    // Why an input ended early (it stopped giving data), empty when none did; the task
    // still writes its outputs' trailers, then fails with it.  Conversion thread only.
    std::string FInputFailure;

protected:
    // The run on the thread that converts: initialise, loop, clean up, notify.
    void DoConvert();
    // End of run: not converting, terminated, OnTerminate.
    void DoTerminate();
    // Releases everything a run holds; safe to repeat.
    void CleanupTranscode();
    // Releases the task's files and graphs; safe to repeat.
    void ReleaseFiles();
    // Keeps AMessage as the fatal end of the run; logs it unless ALogged says it was.
    void SetFatal(const std::string& AMessage, bool ALogged = false);

    std::unique_ptr<TFormatConverter> FInputVideoHook;
    std::unique_ptr<TFormatConverter> FOutputVideoHook;
    // Guards FPostHooks, FPostHooksChanged and FPreviewer.
    mutable std::mutex FHookLock;
    TPostHooks FPostHooks;
    bool FPostHooksChanged = false;
    // Created on the first previewed picture.  Shared so that the conversion thread can
    // paint outside the hook lock while another thread takes the preview away.
    std::shared_ptr<TPreviewer> FPreviewer;
    // Monotonic time of the last previewed picture, microseconds.
    int64_t Fpreview_last_time = 0;
    std::unique_ptr<TAudioPreview> FAudioPreview;

private:
    // Runs a video hook on APicture; whether the converter's bitmap now equals it.
    bool RunVideoHook(bool AInput, AVFrame* APicture, int AFrameNumber, int64_t APTS);
    void FeedPreview(const AVFrame* APicture, int AFrameNumber, int64_t APTS, bool ABitmapValid);
    // Frees the previewer and the audio player of the run.
    void ReleasePreviews();
    int ParseArguments(int argc, char** argv, std::string& AMessage);
    void RunOnThisThread();
    // The bodies of InitTranscode and of the filter commands, on the thread that owns the
    // graphs.
    bool InitTranscodeHere();
    bool SendFilterCommandHere(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                               int AFlags);
    bool QueueFilterCommandHere(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                                int AFlags, double APts);
    // Wakes a paused loop (or one about to pause) for a step, a resume or a stop.
    void WakeLoop();
    void AddPauseLength();
    void JoinThreads();

    std::thread::id FThreadID;
    std::thread FConvertThread;
    std::thread FTerminateThread;
    // Unsignalled while a conversion runs.
    TEvent FStopEvent{true, true};
    // Unsignalled while a deferred terminate notification runs.
    TEvent FTermEvent{true, true};
    std::atomic<bool> FConverting{false};
    std::atomic<bool> FNoteInputPositions{false};  // set by SetRateEmuOnTheFly(0)
    std::atomic<bool> FTerminated{false};
    // The one terminate notification of this instance is on its way.
    std::atomic<bool> FTerminateStarted{false};
    std::atomic<bool> FTranscodeInitialized{false};
    std::atomic<bool> FFatalException{false};
    mutable std::mutex FFatalLock;
    // Guards the file lists between their release at the end of a run and callers on
    // other threads that walk them (SetRateEmuOnTheFly, the encoder's file getters).
    mutable std::mutex FFilesLock;
    std::string FFatalMessage;
};

} // namespace vexmo
