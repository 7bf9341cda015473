#pragma once
// The encoder component: a list of tasks, each one engine instance configured from one
// option string.  It starts the tasks one after another or several at once, forwards
// pause, resume, single step and stop to them, and turns the engines' callbacks into
// component events that carry the task's index.  Every task delivers exactly one
// terminate event, and one final terminate event with task index -1 follows the last of
// them.
//
// TFFmpeg is the engine of one task and TFFmpegList the task list (components/FFmpegTask.h,
// not installed: a program reaches the tasks through the encoder), TCustomEncoder holds all
// behaviour and TRURorerev publishes it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/FFBaseComponent.h"
#include "components/FFDecode.h"
#include "threads/ThreadPriority.h"
#include "runtime/FFLoader.h"

namespace vexmo {

class TDeliveryQueue;
class TFFmpeg;
class TFFmpegList;
class TEvent;

// ---- event records (they belong to the encoder and are valid during the event) ----

/// Which engine hooks a task connects to the encoder's hook events.
struct TEventOptions {
    bool AudioInputHook = false;   ///< OnInputAudioHook: the decoded sound
    bool AudioOutputHook = false;  ///< OnOutputAudioHook: the sound sent to the encoder
    bool VideoInputHook = false;   ///< OnInputVideoHook: the decoded pictures as bitmaps
    bool VideoOutputHook = false;  ///< OnOutputVideoHook: the pictures sent to the encoder, as bitmaps
    bool FrameInputHook = false;   ///< OnInputFrameHook: the decoded pictures as they are
    bool FrameOutputHook = false;  ///< OnOutputFrameHook: the pictures sent to the encoder
};
/// A pointer to TEventOptions.
using PEventOptions = TEventOptions*;

/// A task's progress, raised every ProgressInterval.
struct TProgressInfo {
    int32_t TaskIndex = 0;        ///< the task's index
    int32_t FileIndex = 0;        ///< -1: the task's outputs together
    int32_t FrameNumber = 0;      ///< pictures encoded so far; -1 before the first (and for sound only)
    int32_t FPS = 0;              ///< pictures encoded per second of the run, rounded; -1 with FrameNumber
    float Quality = 0;            ///< the video encoder's quantiser, -1 when there is none
    float BitRate = 0;            ///< kbit/s of the output so far, -1 when not known yet
    int64_t CurrentSize = 0;      ///< bytes written so far
    int64_t CurrentDuration = 0;  ///< µs of output time written so far
    int64_t TotalDuration = 0;    ///< µs the output will last; 0 or less when not known
};
/// A pointer to TProgressInfo.
using PProgressInfo = TProgressInfo*;

/// A task's end (or, with TaskIndex -1, the run's end).
struct TTerminateInfo {
    int32_t TaskIndex = 0;  ///< -1 in the final event of a run
    bool Finished = false;  ///< the task converted to its end
    bool Exception = false; ///< the task ended by an error
    std::string ExceptionMsg;  ///< the error's text when Exception is set
};

/// The frame number of the preview and the hooks counts a side's pictures from 1: the
/// decoded pictures for the input hooks, the pictures sent to the encoder for the output
/// hooks and the preview.
struct TPreviewInfo {
    int32_t TaskIndex = 0;      ///< the task's index
    TBitmap* Bitmap = nullptr;  ///< belongs to the engine
    int32_t FrameNumber = 0;    ///< the picture's number, from 1
    int64_t PTS = 0;            ///< µs
};

/// A picture of a video hook, as a bitmap the handler may draw on.
struct THookInfo {
    int32_t TaskIndex = 0;      ///< the task's index
    TBitmap* Bitmap = nullptr;  ///< the picture; belongs to the engine
    int32_t FrameNumber = 0;    ///< the picture's number, from 1
    int64_t PTS = 0;            ///< µs
    /// In/out, true when the handler is called: left true, the Bitmap (as the handler
    /// leaves it) replaces the picture; set to false, the picture goes on unchanged.
    bool Update = false;
    bool StopHook = false;  ///< in/out: set it to end this hook of the task for the rest of its run
};
/// A pointer to THookInfo.
using PHookInfo = THookInfo*;

/// A picture of a frame hook, as the media library holds it.
struct TFrameHookInfo {
    int32_t TaskIndex = 0;                   ///< the task's index
    int32_t FrameNumber = 0;                 ///< the picture's number, from 1
    AVFrame* Picture = nullptr;              ///< the picture (planes and line sizes)
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;  ///< its pixel format
    int32_t Width = 0;                       ///< its width in pixels
    int32_t Height = 0;                      ///< its height in pixels
    int64_t PTS = 0;                         ///< µs
};
/// A pointer to TFrameHookInfo.
using PFrameHookInfo = TFrameHookInfo*;

// ---- event types; Sender is the encoder (the task's engine in OnBeforeFindStreamInfo) ----
/// A task starts.
using TStartEvent = std::function<void(TObject* Sender, int ATaskIndex)>;
/// A task's progress.
using TEncProgressEvent = std::function<void(TObject* Sender, PProgressInfo AProgressInfo)>;
/// A task's end, or the run's end (task index -1).
using TTerminateEvent = std::function<void(TObject* Sender, const TTerminateInfo& ATerminateInfo)>;
/// A preview picture.
using TEncPreviewBitmapEvent = std::function<void(TObject* Sender, const TPreviewInfo& APreviewInfo)>;
/// A video hook's picture.
using TEncVideoHookEvent = std::function<void(TObject* Sender, PHookInfo AHookInfo)>;
/// A frame hook's picture.
using TEncFrameHookEvent = std::function<void(TObject* Sender, PFrameHookInfo AHookInfo)>;
/// A sound hook's block: the first ASize bytes of the samples (their first plane in a planar
/// format) at APTS (µs).
using TEncAudioHookEvent =
    std::function<void(TObject* Sender, int ATaskIndex, int64_t APTS, const uint8_t* AFrame, int ASize,
                       int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;

/// The encoder's behaviour; TRURorerev is the component.
class TCustomEncoder : public TFFBaseComponent {
public:
    /// An encoder without tasks.
    explicit TCustomEncoder(TComponent* AOwner = nullptr);
    /// Disconnects the events first: no handler runs from here on, not even one of an
    /// event already waiting for the main thread.  Then ends every task (waiting for them)
    /// and every terminate delivery still on its way.  A handler already running on
    /// another thread is waited for; handlers running on the engines' threads (hooks, and
    /// every event with TriggerEventInMainThread off) may be running while the objects
    /// declared after the encoder are destroyed, so stop the run first when they use them.
    ~TCustomEncoder() override;
    std::string ClassName() const override { return "TCustomEncoder"; }

    // ---- libraries ----
    /// True when the loader has the encoder's library set (EngineLibraries) loaded.
    bool AVLibLoaded() const;
    /// Sets the loader's library folder and loads the engine's libraries for the whole
    /// process (the encoder's destruction leaves them loaded); false with the loader's
    /// text in LastErrMsg.  Does nothing while designing.
    bool LoadAVLib(const TPathFileName& APath);
    /// Unloads the engine's libraries for everyone; tasks that still exist keep theirs
    /// until they are freed.
    void UnloadAVLib();

    // ---- tasks ----
    /// The new task's index, or a negative value with the reason in LastErrMsg.  Raises
    /// "FFmpeg libraries not loaded." and "Cannot AddTask while working.".
    int AddTask(const std::string& AOptions, const TEventOptions* AEventOptions = nullptr);
    /// The task's start-of-run initialisation ahead of Start; false when there is no such
    /// task or it failed (the engine's LastErrMsg tells why).  The filter commands reach
    /// the task's filter graphs; SendFilterCommand is true when a graph took the command
    /// (a task has a graph per stream: the others need no such filter), false when none
    /// did or one failed it.  During its run they are made by its conversion thread
    /// between two pictures and the call waits for the result (false once the run has
    /// ended).
    ///@{
    bool InitTask(int ATaskIndex);
    bool SendFilterCommand(int ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                           const std::string& AArg, int AFlags);
    bool QueueFilterCommand(int ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                            const std::string& AArg, int AFlags, double APts);
    ///@}
    /// Frees every task; raises "Cannot ClearTasks while working." while a run goes on.
    void ClearTasks();
    /// Exchange swaps two tasks, RemoveTask frees one (later tasks move down by one);
    /// both raise "Cannot Exchange while working." (or RemoveTask) during a run.
    ///@{
    void Exchange(int ATaskIndex1, int ATaskIndex2);
    void RemoveTask(int ATaskIndex);
    ///@}
    /// The index of the task whose engine is AFFmpeg, -1 for none.
    int GetTaskIndex(const TFFmpeg* AFFmpeg) const;
    /// The number of task slots, empty ones (released tasks) included.
    int TasksCount() const;

    // ---- run control ----
    /// With ATaskCount > 0 starts that many tasks on their own threads and returns; the
    /// others start as running tasks end.  Otherwise runs every task on the calling
    /// thread and returns after the final terminate event.  A run without tasks raises
    /// the final event at once.
    void Start(int ATaskCount);
    /// Pause holds every running task (while the run goes on and is neither paused nor
    /// stepped); Resume lets them go on; Step converts one more picture of each and
    /// holds them again.
    ///@{
    void Pause();
    void Resume();
    void Step();
    ///@}
    /// Ends the run: running tasks stop, tasks not started report their end (Finished
    /// false); with AWaitForStop the call returns when all of them have.  Called from
    /// inside one of the encoder's handlers it cannot wait (the tasks wait for the
    /// handler): it requests the stop and returns, and the terminate events follow.
    void Stop(bool AWaitForStop);

    // ---- tasks' parts ----
    /// The engine of a task, nullptr for no task.  With AutoReleaseTask on, a task's
    /// engine goes after its terminate event.
    TFFmpeg* FFmpegs(int AIndex) const;
    /// The decoder that describes input AFileIndex of a task; nullptr when there is no
    /// such task.  It describes the file through the context the task opened, so use it
    /// only while the task does not run (before the run, after its terminate event): the
    /// task's end frees that context and detaches the decoder on the task's thread.
    TDERevedor* Decoders(int ATaskIndex, int AFileIndex) const;
    /// The number of input and output files of a task; -1 when there is no such task.
    ///@{
    int InputCount(int ATaskIndex) const;
    int OutputCount(int ATaskIndex) const;
    ///@}
    /// The format context of input or output AFileIndex of a task, and its URL; nullptr
    /// or empty when there is no such task or file.  The run frees its files at its end:
    /// from then on there are none (the counts above are 0), and a context taken before is
    /// valid only until then.  Safe to ask from any thread.
    ///@{
    AVFormatContext* InputFiles(int ATaskIndex, int AFileIndex) const;
    AVFormatContext* OutputFiles(int ATaskIndex, int AFileIndex) const;
    std::string InputFilenames(int ATaskIndex, int AFileIndex) const;
    std::string OutputFilenames(int ATaskIndex, int AFileIndex) const;
    ///@}

    // ---- state ----
    /// The reason of the last failed AddTask or LoadAVLib.
    const std::string& LastErrMsg() const { return FLastErrMsg; }
    /// Working: from Start until ClearTasks. Terminated: every task of the run has
    /// ended. Paused, Stepped: Pause or Step is in force (a stop and the run's end end
    /// them).
    ///@{
    bool Working() const { return FWorking.load(); }
    bool Terminated() const { return FTerminated.load(); }
    bool Paused() const { return FPaused.load(); }
    bool Stepped() const { return FStepped.load(); }
    ///@}

    // ---- properties ----
    /// Free for the application; nullptr at first.
    ///@{
    void* UserData() const { return FData; }
    void SetUserData(void* AValue) { FData = AValue; }
    ///@}
    /// On: a task's engine is freed after its terminate event (delivered on a thread of
    /// the encoder), its slot left empty so the other tasks keep their indices. Off at
    /// first.
    ///@{
    bool AutoReleaseTask() const { return FAutoReleaseTask.load(); }
    void SetAutoReleaseTask(bool AValue) { FAutoReleaseTask = AValue; }
    ///@}
    /// Plays the tasks' sound while they convert. Off at first; reaches the existing
    /// tasks too.
    ///@{
    bool PreviewAudio() const { return FPreviewAudio; }
    void SetPreviewAudio(bool AValue);
    ///@}
    /// Shows the tasks' output pictures in the preview window. Off at first.
    ///@{
    bool PreviewVideo() const { return FPreviewVideo; }
    void SetPreviewVideo(bool AValue);
    ///@}
    /// Raises OnPreviewBitmap with the output pictures every PreviewInterval. Off at
    /// first.
    ///@{
    bool PreviewBitmap() const { return FPreviewBitmap; }
    void SetPreviewBitmap(bool AValue);
    ///@}
    /// Milliseconds, at least 10.
    ///@{
    int32_t PreviewInterval() const { return FPreviewInterval; }
    void SetPreviewInterval(int32_t AValue);
    ///@}
    /// Milliseconds between two progress events, at least 10; 500 at first.
    ///@{
    int32_t ProgressInterval() const { return FProgressInterval; }
    void SetProgressInterval(int32_t AValue);
    ///@}
    /// The priority of the tasks' conversion threads; tpNormal at first.
    ///@{
    TThreadPriority ThreadPriority() const { return FThreadPriority; }
    void SetThreadPriority(TThreadPriority AValue) { FThreadPriority = AValue; }
    ///@}
    /// On (at first): progress, preview, before-find-stream-info and terminate events
    /// run on the main thread, the raising thread waiting until the handler returns.
    /// Off: on the task's threads.
    ///@{
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
    void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
    ///@}
    void SetReadTimeout(int32_t AValue) override;
    void SetWriteTimeout(int32_t AValue) override;
    /// True when any task reads its inputs at their native rate.
    ///@{
    bool FrameRateEmulation() const;
    void SetFrameRateEmulation(bool AValue);
    ///@}

    // ---- events (may be set at any time) ----
    /// OnStart is raised on the thread that starts the task (the caller of Start, or the
    /// thread of a task that ended before it), one start at a time and in list order: it
    /// must not wait for the main thread.  Progress, preview, before-find-stream-info and
    /// the terminate events reach the main thread when TriggerEventInMainThread is on;
    /// hooks always run on the engine's thread.  No handler runs under a lock of the
    /// encoder: handlers of different tasks raised on their engines' threads may run at
    /// the same time.  The terminate events of a run on threads reach the handler one at
    /// a time, in the order the tasks ended, the final event last.
    ///@{
    void SetOnStart(TStartEvent AValue) { SetHandler(FOnStart, std::move(AValue)); }
    void SetOnProgress(TEncProgressEvent AValue) { SetHandler(FOnProgress, std::move(AValue)); }
    void SetOnTerminate(TTerminateEvent AValue) { SetHandler(FOnTerminate, std::move(AValue)); }
    void SetOnPreviewBitmap(TEncPreviewBitmapEvent AValue) { SetHandler(FOnPreviewBitmap, std::move(AValue)); }
    void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent AValue) {
        SetHandler(FOnBeforeFindStreamInfo, std::move(AValue));
    }
    void SetOnInputVideoHook(TEncVideoHookEvent AValue) { SetHandler(FOnInputVideoHook, std::move(AValue)); }
    void SetOnOutputVideoHook(TEncVideoHookEvent AValue) { SetHandler(FOnOutputVideoHook, std::move(AValue)); }
    void SetOnInputFrameHook(TEncFrameHookEvent AValue) { SetHandler(FOnInputFrameHook, std::move(AValue)); }
    void SetOnOutputFrameHook(TEncFrameHookEvent AValue) { SetHandler(FOnOutputFrameHook, std::move(AValue)); }
    void SetOnInputAudioHook(TEncAudioHookEvent AValue) { SetHandler(FOnInputAudioHook, std::move(AValue)); }
    void SetOnOutputAudioHook(TEncAudioHookEvent AValue) { SetHandler(FOnOutputAudioHook, std::move(AValue)); }
    ///@}

protected:
    /// The engines' handlers; they run on the thread that raises them.  Not virtual: the
    /// engines' threads call them until the destructor has ended every task, and a virtual
    /// call would read the object's type while its destruction changes it.
    ///@{
    void DoInputVideoHook(TFFmpeg* AEngine, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                  bool& AUpdate, bool& AStopHook);
    void DoOutputVideoHook(TFFmpeg* AEngine, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                   bool& AUpdate, bool& AStopHook);
    void DoInputFrameHook(TFFmpeg* AEngine, AVFrame* APicture, AVPixelFormat APixFmt, int AFrameNumber,
                                  int AWidth, int AHeight, int64_t APTS);
    void DoOutputFrameHook(TFFmpeg* AEngine, AVFrame* APicture, AVPixelFormat APixFmt, int AFrameNumber,
                                   int AWidth, int AHeight, int64_t APTS);
    void DoPreviewBitmap(TFFmpeg* AEngine, TBitmap* ABitmap, int AFrameNumber, int64_t APTS);
    void DoProgress(TFFmpeg* AEngine, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                            float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                            int64_t ATotalDuration);
    void DoTaskTerminate(TFFmpeg* AEngine);
    void DoInputAudioHook(TFFmpeg* AEngine, int64_t APTS, const uint8_t* AFrame, int ASize, int ASampleRate,
                          int AChannels, AVSampleFormat ASampleFormat);
    void DoOutputAudioHook(TFFmpeg* AEngine, int64_t APTS, const uint8_t* AFrame, int ASize, int ASampleRate,
                           int AChannels, AVSampleFormat ASampleFormat);
    void DoBeforeFindStreamInfo(TObject* ASender, AVFormatContext* AFormatContext);
    ///@}

private:
    template <class T>
    void SetHandler(T& AField, T AValue) {
        std::lock_guard<std::mutex> lock(FHandlerLock);
        AField = std::move(AValue);
    }
    template <class T>
    T Handler(const T& AField) const {
        std::lock_guard<std::mutex> lock(FHandlerLock);
        return AField;
    }

    // Raises "Cannot %s while working." while Working.
    void CheckNotWorking(const char* AOperation) const;
    void ConnectEngine(TFFmpeg& AEngine, const TEventOptions* AEventOptions);
    void ConnectHooks(TFFmpeg& AEngine, const TEventOptions& AEventOptions);
    std::shared_ptr<TFFmpeg> Task(int ATaskIndex) const;
    // Runs AHandler on the main thread or on this one, as TriggerEventInMainThread says,
    // through RunHandler.  AEngine: the task whose event it is (nullptr: none).
    void Raise(TFFmpeg* AEngine, const std::function<void()>& AHandler) const;
    // Runs a user's handler on this thread, marked as inside one of the encoder's
    // handlers, and lets it make AEngine's run calls at once (that run waits for it).
    // Nothing runs once the destructor has begun.
    void RunHandler(TFFmpeg* AEngine, const std::function<void()>& AHandler) const;
    bool InsideHandler() const;
    void AudioHook(const TEncAudioHookEvent& AHandler, TFFmpeg* AEngine, int64_t APTS, const uint8_t* AFrame,
                   int ASize, int ASampleRate, int AChannels, AVSampleFormat ASampleFormat);
    void VideoHook(const TEncVideoHookEvent& AHandler, TFFmpeg* AEngine, TBitmap* ABitmap, int AFrameNumber,
                   int64_t APTS, bool& AUpdate, bool& AStopHook);
    void FrameHook(const TEncFrameHookEvent& AHandler, TFFmpeg* AEngine, AVFrame* APicture, AVPixelFormat APixFmt,
                   int AFrameNumber, int AWidth, int AHeight, int64_t APTS);

    // Scheduling.
    // The next task of the run, marked as taken; nullptr when none is left (FRunLock held).
    std::shared_ptr<TFFmpeg> TakeNextTask(int& ATaskIndex);
    // Starts up to ACount further tasks on threads of their own.  While another thread is
    // starting tasks the starts are left to it, so that one thread at a time raises
    // OnStart and starts engines.
    void StartTasks(int ACount);
    static int SharedThreads(int ATasks);
    void RunTasksOnThisThread();
    // Queues the delivery of a terminate event (FRunLock held, so that the queue's order
    // is the order of the tasks' ends and the final event comes after all of them).
    // AEngine is the task that ended (empty for the final event): held weakly, since the
    // task may be freed and its memory taken by a task of a later run before the
    // delivery gets its turn.
    void DeliverLater(const TTerminateInfo& AInfo, std::weak_ptr<TFFmpeg> AEngine);
    // On the delivery thread: raises the event and releases the task when AutoReleaseTask
    // is on.
    void Deliver(const TTerminateInfo& AInfo, const std::weak_ptr<TFFmpeg>& AEngine);
    // Marks the run as ended once its last task has (FRunLock held).
    void EndRunLocked();
    // Raises OnTerminate on this thread.
    void RaiseTerminateHere(const TTerminateInfo& AInfo);

    std::string FLastErrMsg;
    void* FData = nullptr;
    std::atomic<bool> FAutoReleaseTask{false};
    bool FPreviewAudio = false;
    bool FPreviewVideo = false;
    bool FPreviewBitmap = false;
    int32_t FPreviewInterval = 100;
    int32_t FProgressInterval = 500;
    TThreadPriority FThreadPriority = tpNormal;
    std::atomic<bool> FTriggerEventInMainThread{true};

    // The handlers; copied under FHandlerLock before every event, so setting one never
    // waits for an event in progress.
    mutable std::mutex FHandlerLock;
    TEncAudioHookEvent FOnInputAudioHook, FOnOutputAudioHook;
    TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
    TEncVideoHookEvent FOnInputVideoHook, FOnOutputVideoHook;
    TEncPreviewBitmapEvent FOnPreviewBitmap;
    TEncProgressEvent FOnProgress;
    TStartEvent FOnStart;
    TTerminateEvent FOnTerminate;
    TEncFrameHookEvent FOnInputFrameHook, FOnOutputFrameHook;

    std::unique_ptr<TFFmpegList> FFFmpegList;

    // The scheduling state.  Held only to read or change it and to queue deliveries:
    // never while a handler runs or an engine starts.
    std::mutex FRunLock;
    int32_t FCompleteTasks = 0;
    int32_t FCurrentTask = -1;
    int32_t FPendingTasks = 0;
    // Tasks (non-empty slots) of the run.
    int32_t FRunTasks = 0;
    bool FThreadMode = false;
    int FSharedThreads = 0;  // threads of each codec left to the libraries, see SharedThreads
    // Starts asked for while a thread is starting tasks (FStarting), made by that thread.
    int FOwedStarts = 0;
    bool FStarting = false;
    // A run on the caller's thread: that thread, and the ends that other threads reported
    // (tasks stopped before they started), raised there; FReportedSignal tells it of them.
    std::thread::id FRunThread;
    std::vector<TTerminateInfo> FReported;
    std::unique_ptr<TEvent> FReportedSignal;
    // Held while engines start on threads of their own and while the settings that their
    // conversion threads read are given to the idle tasks.
    std::mutex FStartLock;

    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FWorking{false};
    std::atomic<bool> FPaused{false};
    std::atomic<bool> FStepped{false};
    // Set while the encoder is destroyed: deliveries raise nothing more.
    std::atomic<bool> FDestroying{false};
    // The terminate events of runs on threads, and the last references that a stop took
    // to the engines (an engine's own thread must never free its engine).
    std::unique_ptr<TDeliveryQueue> FDeliveries;
};

/// The encoder component: a list of tasks, each one conversion from one option string.
class TRURorerev : public TCustomEncoder {
public:
    /// An encoder without tasks.
    explicit TRURorerev(TComponent* AOwner = nullptr) : TCustomEncoder(AOwner) {}
    std::string ClassName() const override { return "TRURorerev"; }
};

} // namespace vexmo
