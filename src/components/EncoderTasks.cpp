// The encoder's tasks: libraries, adding a task and connecting its engine, the list
// maintenance with its refusals, the parts of a task and the properties passed on to
// the tasks.
#include <algorithm>
#include <stdexcept>

#include "components/DeliveryQueue.h"
#include "components/FFEncode.h"
#include "components/FFmpegTask.h"
#include "options/LibraryLog.h"
#include "runtime/Event.h"

namespace vexmo {

TCustomEncoder::TCustomEncoder(TComponent* AOwner)
    : TFFBaseComponent(AOwner),
      FFFmpegList(std::make_unique<TFFmpegList>()),
      FReportedSignal(std::make_unique<TEvent>(false, false)),
      FDeliveries(std::make_unique<TDeliveryQueue>()) {}

TCustomEncoder::~TCustomEncoder() {
    FDestroying = true;
    {
        std::lock_guard<std::mutex> lock(FHandlerLock);
        FOnInputAudioHook = nullptr;
        FOnOutputAudioHook = nullptr;
        FOnBeforeFindStreamInfo = nullptr;
        FOnInputVideoHook = nullptr;
        FOnOutputVideoHook = nullptr;
        FOnPreviewBitmap = nullptr;
        FOnProgress = nullptr;
        FOnStart = nullptr;
        FOnTerminate = nullptr;
        FOnInputFrameHook = nullptr;
        FOnOutputFrameHook = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(FRunLock);
        FPendingTasks = 0;
    }
    for (const auto& engine : FFFmpegList->Engines()) engine->Disconnect();
    // Each engine ends its run as it goes; then no delivery can be queued any more, and
    // the one under way (if any) ends.
    FFFmpegList->Clear();
    FDeliveries.reset();
}

// ---- libraries ----

bool TCustomEncoder::AVLibLoaded() const { return FFLoader().Loaded(EngineLibraries); }

bool TCustomEncoder::LoadAVLib(const TPathFileName& APath) {
    if (Designing()) return true;
    FFLoader().SetLibraryPath(APath);
    if (FFLoader().Load(EngineLibraries)) return true;
    FLastErrMsg = FFLoader().LastErrMsg();
    return false;
}

void TCustomEncoder::UnloadAVLib() { FFLoader().Unload(EngineLibraries); }

// ---- tasks ----

void TCustomEncoder::CheckNotWorking(const char* AOperation) const {
    // AOperation goes into the message, as in "Cannot AddTask while working." FinishAllTasks
    // leaves FWorking set, so the refusal outlasts the last task until ClearTasks resets the run.
    if (FWorking) throw std::runtime_error(FormatText("Cannot %s while working.", AOperation));
}

int TCustomEncoder::AddTask(const std::string& AOptions, const TEventOptions* AEventOptions) {
    if (!AVLibLoaded()) throw std::runtime_error("FFmpeg libraries not loaded.");
    CheckNotWorking("AddTask");
    auto engine = std::make_shared<TFFmpeg>(this);
    try {
        engine->FPreviewInterval = int64_t{FPreviewInterval} * 1000;
        engine->Fstats_period = int64_t{FProgressInterval} * 1000;
        engine->OnBeforeFindStreamInfo = [this, e = engine.get()](TObject* ASender, AVFormatContext* AContext) {
            if (!e->Disconnected()) DoBeforeFindStreamInfo(ASender, AContext);
        };
        engine->OnPreviewBitmap = [this, e = engine.get()](TObject*, TBitmap* ABitmap, int AFrameNumber,
                                                              int64_t APTS) {
            if (!e->Disconnected()) DoPreviewBitmap(e, ABitmap, AFrameNumber, APTS);
        };
        engine->SetPreviewAudio(FPreviewAudio);
        TPostHooks hooks = engine->PostHooks();
        hooks.Set(phPreview, FPreviewVideo);
        hooks.Set(phBitmap, FPreviewBitmap);
        engine->SetPostHooks(hooks);
        engine->FReadTimeout = ReadTimeout();
        engine->FWriteTimeout = WriteTimeout();
        if (AEventOptions) ConnectHooks(*engine, *AEventOptions);

        const int ret = engine->ParseOptions(AOptions);
        if (ret < 0) {
            FLastErrMsg = engine->LastErrMsg();
            return ret;
        }
        // Each decoder describes its input through the context the engine opened.
        for (int i = 0; i < engine->Fnb_input_files; ++i)
            engine->Decoders(i)->SetFileHandle(engine->GetInputContext(i));
        ConnectEngine(*engine, AEventOptions);
    } catch (const std::exception& e) {
        FLastErrMsg = e.what();
        return -1;
    }
    return FFFmpegList->Add(std::move(engine));
}

// The three local lambdas are factories: each returns a callback that holds its own copies of
// this, the engine pointer and the choice of direction, and so stays valid after this method
// returns.
void TCustomEncoder::ConnectHooks(TFFmpeg& AEngine, const TEventOptions& AOptions) {
    TFFmpeg* e = &AEngine;
    // Both audio handlers have the same signature, so the direction is chosen by a member pointer
    // instead of a flag.
    const auto audio = [this, e](void (TCustomEncoder::*AHandler)(TFFmpeg*, int64_t, const uint8_t*, int, int, int,
                                                                  AVSampleFormat)) {
        return [this, e, AHandler](TObject*, int64_t APTS, const uint8_t* AFrame, int ASize, int ASampleRate,
                                   int AChannels, AVSampleFormat AFormat) {
            if (!e->Disconnected()) (this->*AHandler)(e, APTS, AFrame, ASize, ASampleRate, AChannels, AFormat);
        };
    };
    const auto video = [this, e](bool AInput) {
        return [this, e, AInput](TObject*, TBitmap* ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                                 bool& AStopHook) {
            // Returning here leaves AUpdate and AStopHook as the engine passed them.
            if (e->Disconnected()) return;
            if (AInput)
                DoInputVideoHook(e, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
            else
                DoOutputVideoHook(e, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
        };
    };
    const auto frame = [this, e](bool AInput) {
        return [this, e, AInput](TObject*, AVFrame* APicture, AVPixelFormat APixFmt, int AFrameNumber, int AWidth,
                                 int AHeight, int64_t APTS) {
            if (e->Disconnected()) return;
            if (AInput)
                DoInputFrameHook(e, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
            else
                DoOutputFrameHook(e, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
        };
    };
    if (AOptions.AudioInputHook) AEngine.OnInputAudioHook = audio(&TCustomEncoder::DoInputAudioHook);
    if (AOptions.AudioOutputHook) AEngine.OnOutputAudioHook = audio(&TCustomEncoder::DoOutputAudioHook);
    if (AOptions.VideoInputHook) AEngine.OnInputVideoHook = video(true);
    if (AOptions.VideoOutputHook) AEngine.OnOutputVideoHook = video(false);
    if (AOptions.FrameInputHook) AEngine.OnInputFrameHook = frame(true);
    if (AOptions.FrameOutputHook) AEngine.OnOutputFrameHook = frame(false);
}

void TCustomEncoder::ConnectEngine(TFFmpeg& AEngine, const TEventOptions*) {
    TFFmpeg* e = &AEngine;
    AEngine.OnProgress = [this, e](TObject*, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                   float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                   int64_t ATotalDuration) {
        if (!e->Disconnected())
            DoProgress(e, AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ACurrentSize, ACurrentDuration,
                       ATotalDuration);
    };
    AEngine.OnTerminate = [this, e](TObject*) {
        if (!e->Disconnected()) DoTaskTerminate(e);
    };
}

bool TCustomEncoder::InitTask(int ATaskIndex) {
    // A missing task gives false, as does a failed initialisation.
    const auto engine = Task(ATaskIndex);
    return engine && engine->InitTranscode();
}

bool TCustomEncoder::SendFilterCommand(int ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                                       const std::string& AArg, int AFlags) {
    // The task is initialised before the command is passed on; if that fails, no command is sent.
    if (!InitTask(ATaskIndex)) return false;
    return Task(ATaskIndex)->SendFilterCommand(ATarget, ACmd, AArg, AFlags);
}

bool TCustomEncoder::QueueFilterCommand(int ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                                        const std::string& AArg, int AFlags, double APts) {
    if (!InitTask(ATaskIndex)) return false;
    return Task(ATaskIndex)->QueueFilterCommand(ATarget, ACmd, AArg, AFlags, APts);
}

void TCustomEncoder::ClearTasks() {
    if (FWorking && !FTerminated) throw std::runtime_error("Cannot ClearTasks while working.");
    FFFmpegList->Clear();
    FLastErrMsg.clear();
    std::lock_guard<std::mutex> lock(FRunLock);
    FCompleteTasks = 0;
    FCurrentTask = -1;
    FPendingTasks = 0;
    FRunTasks = 0;
    FTerminated = false;
    FThreadMode = false;
    FWorking = false;
    FPaused = false;
    FStepped = false;
}

void TCustomEncoder::Exchange(int ATaskIndex1, int ATaskIndex2) {
    CheckNotWorking("Exchange");
    FFFmpegList->Exchange(ATaskIndex1, ATaskIndex2);
}

void TCustomEncoder::RemoveTask(int ATaskIndex) {
    CheckNotWorking("RemoveTask");
    FFFmpegList->Delete(ATaskIndex);
}

int TCustomEncoder::GetTaskIndex(const TFFmpeg* AFFmpeg) const { return FFFmpegList->IndexOf(AFFmpeg); }

// ---- the parts of a task ----

TDERevedor* TCustomEncoder::Decoders(int ATaskIndex, int AFileIndex) const {
    // The raw pointer returned does not keep the task alive; with AutoReleaseTask the task may be
    // released once its end has been delivered.
    const auto engine = Task(ATaskIndex);
    return engine ? engine->Decoders(AFileIndex) : nullptr;
}

int TCustomEncoder::InputCount(int ATaskIndex) const {
    const auto engine = Task(ATaskIndex);
    return engine ? engine->InputFileCount() : -1;
}

int TCustomEncoder::OutputCount(int ATaskIndex) const {
    const auto engine = Task(ATaskIndex);
    return engine ? engine->OutputFileCount() : -1;
}

AVFormatContext* TCustomEncoder::InputFiles(int ATaskIndex, int AFileIndex) const {
    const auto engine = Task(ATaskIndex);
    return engine ? engine->GetInputContext(AFileIndex) : nullptr;
}

AVFormatContext* TCustomEncoder::OutputFiles(int ATaskIndex, int AFileIndex) const {
    const auto engine = Task(ATaskIndex);
    return engine ? engine->GetOutputContext(AFileIndex) : nullptr;
}

std::string TCustomEncoder::InputFilenames(int ATaskIndex, int AFileIndex) const {
    const auto engine = Task(ATaskIndex);
    return engine ? engine->InputUrl(AFileIndex) : "";
}

std::string TCustomEncoder::OutputFilenames(int ATaskIndex, int AFileIndex) const {
    const auto engine = Task(ATaskIndex);
    return engine ? engine->OutputUrl(AFileIndex) : "";
}

// ---- properties passed on to the tasks ----
// The start lock keeps tasks from starting while their settings change.

void TCustomEncoder::SetPreviewAudio(bool AValue) {
    std::lock_guard<std::mutex> lock(FStartLock);
    FFFmpegList->SetPreviewAudio(AValue);
    FPreviewAudio = AValue;
}

void TCustomEncoder::SetPreviewVideo(bool AValue) {
    FFFmpegList->SetPreviewVideo(AValue);
    FPreviewVideo = AValue;
}

void TCustomEncoder::SetPreviewBitmap(bool AValue) {
    FFFmpegList->SetPreviewBitmap(AValue);
    FPreviewBitmap = AValue;
}

void TCustomEncoder::SetPreviewInterval(int32_t AValue) {
    std::lock_guard<std::mutex> lock(FStartLock);
    FPreviewInterval = std::max(AValue, 10);
    FFFmpegList->SetPreviewInterval(FPreviewInterval);
}

void TCustomEncoder::SetProgressInterval(int32_t AValue) {
    std::lock_guard<std::mutex> lock(FStartLock);
    FProgressInterval = std::max(AValue, 10);
    FFFmpegList->SetProgressInterval(FProgressInterval);
}

void TCustomEncoder::SetReadTimeout(int32_t AValue) {
    TFFBaseComponent::SetReadTimeout(AValue);
    FFFmpegList->SetReadTimeout(AValue);
}

void TCustomEncoder::SetWriteTimeout(int32_t AValue) {
    TFFBaseComponent::SetWriteTimeout(AValue);
    FFFmpegList->SetWriteTimeout(AValue);
}

// ---- the task list ----

int TCustomEncoder::TasksCount() const { return FFFmpegList->Count(); }
TFFmpeg* TCustomEncoder::FFmpegs(int AIndex) const { return FFFmpegList->Get(AIndex); }
bool TCustomEncoder::FrameRateEmulation() const { return FFFmpegList->FrameRateEmulation(); }
void TCustomEncoder::SetFrameRateEmulation(bool AValue) { FFFmpegList->SetFrameRateEmulation(AValue); }
std::shared_ptr<TFFmpeg> TCustomEncoder::Task(int ATaskIndex) const { return FFFmpegList->Share(ATaskIndex); }

} // namespace vexmo
