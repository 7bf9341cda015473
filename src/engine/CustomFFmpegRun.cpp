// Run control of an engine instance: the conversion thread, stop / pause / resume /
// step, the start-of-run initialisation, the end-of-run clean-up and notification, and
// the commands that reach the filter graphs while the task runs.
#include <exception>
#include <vector>

#include "engine/AudioPreview.h"
#include "engine/CustomFFmpeg.h"
#include "engine/FFmpegTranscode.h"
#include "engine/RunCalls.h"
#include "options/CmdUtils.h"
#include "options/ErrorText.h"
#include "options/FFmpegException.h"
#include "preview/Previewer.h"
#include "runtime/Assert.h"
#include "runtime/FFLoader.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"
#include "runtime/MainThread.h"

namespace vexmo {

namespace {

// Microseconds on a clock with no defined starting point, so only differences between two readings
// mean anything.
int64_t Now() { return av::util.av_gettime_relative(); }

// A thread that joins itself gets an error instead of an end, so a call that arrives on the thread
// itself, for instance from its OnTerminate handler, detaches it. Either way the object is no
// longer joinable, and a repeated call returns at once.
void JoinUnlessSelf(std::thread& AThread) {
    if (!AThread.joinable()) return;
    if (AThread.get_id() == std::this_thread::get_id())
        AThread.detach();
    else
        AThread.join();
}

} // namespace

std::string TCustomFFmpeg::FatalMessage() const {
    // The lock covers the copy, so the caller's string stays intact when another thread stores a
    // new message.
    std::lock_guard<std::mutex> lock(FFatalLock);
    return FFatalMessage;
}

void TCustomFFmpeg::SetFatal(const std::string& AMessage, bool ALogged) {
    if (!ALogged) FFLogger().Log(this, llQuiet, AMessage);
    {
        std::lock_guard<std::mutex> lock(FFatalLock);
        FFatalMessage = AMessage;
    }
    FFatalException = true;
}

void TCustomFFmpeg::StartConvert(bool AUseThread, TThreadPriority, const std::function<bool()>& AHeld) {
    if (FConverting || FTerminated || FTerminateStarted) return;
    if (Fnb_output_files == 0) {
        CleanupTranscode();
        SetFatal("At least one output file must be specified");
        FTerminateStarted = true;
        DoTerminate();
        return;
    }
    FConverting = true;
    // The run's end delivers the notification: StopOrTerminate must not add another.
    FTerminateStarted = true;
    FBroken = false;
    FReadWake.Clear();
    FFinished = false;
    FTerminated = false;
    FSuspended = 0;
    FStep = 0;
    FPauseTime = 0;
    FTotalPauseTime = 0;
    // Unsignalled before the thread exists, so that a Stop(True) right after this call
    // waits for the run.
    FStopEvent.ResetEvent();
    FRunCalls->Open();
    // A pause that reached this instance before its run existed was ignored: the owner's
    // state decides, asked after the reset so that a pause made meanwhile is not lost.
    if (AHeld && AHeld()) Pause();
    if (AUseThread) {
        FConvertThread = std::thread([this] { RunOnThisThread(); });
        FThreadID = FConvertThread.get_id();
        return;
    }
    FThreadID = std::this_thread::get_id();
    RunOnThisThread();
}

void TCustomFFmpeg::RunOnThisThread() {
    FRunCalls->Adopt();
    try {
        DoConvert();
    } catch (...) {
        // DoConvert lets nothing escape; this only keeps the event below certain.
    }
    FStopEvent.SetEvent();
}

void TCustomFFmpeg::DoConvert() {
    FFinished = false;
    const auto handle = [this](auto&& AStep) {
        try {
            AStep();
        } catch (const FFmpegException& e) {
            SetFatal(e.what(), true);  // logged when it was raised
        } catch (const std::exception& e) {
            SetFatal(e.what());
        } catch (...) {
            SetFatal("Unknown error");
        }
    };
    handle([this] {
        if (!InitTranscode())
            throw std::runtime_error(FLastErrMsg.empty() ? "do_transcode_init() failed" : FLastErrMsg);
        Transcode(*this);
    });
    FRunCalls->Close();
    handle([this] { CleanupTranscode(); });
    handle([this] { DoTerminate(); });
    // An empty line at the quiet level lets the library's log emit a held repeated line.
    av::util.av_log(nullptr, AV_LOG_QUIET, "%s", "");
}

bool TCustomFFmpeg::InitTranscode() {
    if (FTranscodeInitialized) return true;
    return FRunCalls->Call([this] { return InitTranscodeHere(); }).value_or(FTranscodeInitialized.load());
}

bool TCustomFFmpeg::InitTranscodeHere() {
    if (FTranscodeInitialized) return true;
    if (FOutputDuration < 0) FOutputDuration = FInputDuration;
    FLastErrMsg.clear();
    try {
        const int ret = TranscodeInit(*this);
        if (ret >= 0) {
            FTranscodeInitialized = true;
            return true;
        }
        if (FLastErrMsg.empty())
            FLastErrMsg = "transcode_init() error: " + ErrorText(ret);
    } catch (const std::exception& e) {
        FLastErrMsg = e.what();
    }
    return false;
}

void TCustomFFmpeg::DoTerminate() {
    FConverting = false;
    FTerminated = true;
    FAudioPreview->Wake();
    if (OnTerminate) OnTerminate(this);
}

void TCustomFFmpeg::CleanupTranscode() {
    VX_ASSERT(HoldsLibraries());
    if (Fvstats_file) {
        if (std::fclose(Fvstats_file.release())) FFLogger().Log(this, llError, "Error closing vstats file, loss of information possible");
    }
    ReleasePreviews();
    ReleaseFiles();
}

void TCustomFFmpeg::Stop(bool AWaitForStop) {
    int expected = 1;
    FSuspended.compare_exchange_strong(expected, 0);
    expected = 1;
    FStep.compare_exchange_strong(expected, 0);
    FBroken = true;
    FReadWake.Signal();
    WakeLoop();
    FAudioPreview->Wake();
    // A picture waiting for the preview window must not hold the stop up.
    std::shared_ptr<TPreviewer> previewer;
    {
        std::lock_guard<std::mutex> lock(FHookLock);
        previewer = FPreviewer;
    }
    if (previewer) previewer->Abort();
    if (!AWaitForStop || (FSuspended < 0 && FStep < 0)) return;
    FSuspended = 0;
    FStep = 0;
    WaitServingMainThread(FStopEvent);
}

// Closes the running pause: one begun at 5000000 and ended at 7500000 adds 2500000 microseconds. A
// start of zero means no pause is being timed, so a second call adds nothing.
void TCustomFFmpeg::AddPauseLength() {
    const int64_t began = FPauseTime.load();
    if (began > 0) FTotalPauseTime += Now() - began;
    FPauseTime = 0;
}

void TCustomFFmpeg::Pause() {
    if (FSuspended != 0 || FStep != 0) return;
    FSuspended = 1;
    FPauseTime = Now();
    FSuspender.ResetEvent();
    // A run waiting for its inputs settles its encoders and pauses now.
    FRunCalls->Wake();
    FAudioPreview->Pause();
}

void TCustomFFmpeg::Resume() {
    if (FSuspended != 1 && FStep != 1) return;
    FSuspended = 0;
    FStep = 0;
    AddPauseLength();
    WakeLoop();
    FAudioPreview->Resume();
}

void TCustomFFmpeg::Step() {
    if (FStep < 0) return;
    if (FSuspended == 1 || FStep == 1) AddPauseLength();
    FSuspended = 0;
    FStep = 1;
    WakeLoop();
}

void TCustomFFmpeg::InputQueued() { FRunCalls->InputQueued(); }

void TCustomFFmpeg::SetPreviewAudio(bool AValue) {
    FPreviewAudio = AValue;
    FAudioPreview->Wake();
}

void TCustomFFmpeg::WakeLoop() {
    FSuspender.SetEvent();
    FRunCalls->Wake();
}

void TCustomFFmpeg::StopOrTerminate(bool AWaitForStop) {
    if (FConverting) {
        Stop(AWaitForStop);
        return;
    }
    // The exchange lets one caller through. If two threads arrive before any run, the first reads
    // false and starts the notification, while the second reads true and at most waits for it.
    if (FTerminated || FTerminateStarted.exchange(true)) {
        if (AWaitForStop) WaitServingMainThread(FTermEvent);
        return;
    }
    FTermEvent.ResetEvent();
    // With the handler on its own thread, a main thread waiting below can still serve the requests
    // the handler sends to it.
    FTerminateThread = std::thread([this] {
        try {
            DoTerminate();
        } catch (...) {
            // The owner's handler failed; the notification has been delivered.
        }
        FTermEvent.SetEvent();
    });
    if (AWaitForStop) WaitServingMainThread(FTermEvent);
}

void TCustomFFmpeg::SetRateEmuOnTheFly(int AValue) {
    if (AValue == Frate_emu_on_the_fly) return;
    // The streams' positions belong to the conversion thread, which notes them at its
    // next step (reading them here would race with it).
    if (AValue == 0) FNoteInputPositions = true;
    Frate_emu_on_the_fly = AValue;
    {
        std::lock_guard<std::mutex> lock(FFilesLock);
        for (int i = 0; i < Fnb_input_files; ++i) std::atomic_ref<int>(Finput_files[i]->rate_emu).store(AValue);
    }
    // A run waiting for a packet to become due reads on at once.
    FRunCalls->Wake();
}

// The exchange consumes the request, so one request is handled once. Each file takes the dts of
// its first stream that has one: with stream 0 unset and stream 1 at 4000000, last_pts becomes
// 4000000. A file without any keeps its old value.
void TCustomFFmpeg::NoteInputPositions() {
    if (!FNoteInputPositions.exchange(false)) return;
    for (int i = 0; i < Fnb_input_files; ++i) {
        TInputFile* f = Finput_files[i];
        for (int j = 0; j < f->nb_streams; ++j) {
            if (f->streams[j]->dts != AV_NOPTS_VALUE) {
                f->last_pts = f->streams[j]->dts;
                break;
            }
        }
    }
}

bool TCustomFFmpeg::SendFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                                      int AFlags) {
    return FRunCalls->Call([&] { return SendFilterCommandHere(ATarget, ACmd, AArg, AFlags); }).value_or(false);
}

bool TCustomFFmpeg::QueueFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                                       int AFlags, double APts) {
    return FRunCalls->Call([&] { return QueueFilterCommandHere(ATarget, ACmd, AArg, AFlags, APts); })
        .value_or(false);
}

bool TCustomFFmpeg::SendFilterCommandHere(const std::string& ATarget, const std::string& ACmd,
                                          const std::string& AArg, int AFlags) {
    FFLogger().Log(this, llVerbose, "Sending filter command target:%s cmd:%s arg:%s flags:%d", ATarget.c_str(),
                   ACmd.c_str(), AArg.c_str(), AFlags);
    // A graph without a filter that takes the command answers ENOSYS: the command is
    // refused only when no graph takes it (a task has a graph per stream, and a command
    // names the filter of one of them) or when a graph fails it otherwise.
    bool failed = false;
    int taken = 0, configured = 0;
    std::vector<int> notTaken;
    for (int i = 0; i < Fnb_filtergraphs; ++i) {
        AVFilterGraph* graph = Ffiltergraphs[i]->graph.get();
        if (!graph) continue;
        ++configured;
        char response[4096] = {};
        const int ret = av::filter.avfilter_graph_send_command(graph, ATarget.c_str(), ACmd.c_str(),
                                                               AArg.empty() ? nullptr : AArg.c_str(), response,
                                                               sizeof(response), AFlags);
        if (ret < 0 || response[0])
            FFLogger().Log(this, llInfo, "Command reply for stream %d: ret:%d response:%s", i, ret, response);
        if (ret >= 0) {
            ++taken;
        } else if (ret == AVERROR(ENOSYS)) {
            notTaken.push_back(i);
        } else {
            DoErrLog(FormatText("avfilter_graph_send_command() failed for stream %d: %s", i, ErrorText(ret).c_str()),
                     llError);
            failed = true;
        }
    }
    if (taken > 0 || configured == 0) return !failed;
    for (const int i : notTaken)
        DoErrLog(FormatText("avfilter_graph_send_command() failed for stream %d: %s", i,
                            ErrorText(AVERROR(ENOSYS)).c_str()),
                 llError);
    return false;
}

bool TCustomFFmpeg::QueueFilterCommandHere(const std::string& ATarget, const std::string& ACmd,
                                           const std::string& AArg, int AFlags, double APts) {
    FFLogger().Log(this, llVerbose, "Queueing filter command target:%s cmd:%s arg:%s time:%f flags:%d",
                   ATarget.c_str(), ACmd.c_str(), AArg.c_str(), APts, AFlags);
    bool result = true;
    for (int i = 0; i < Fnb_filtergraphs; ++i) {
        AVFilterGraph* graph = Ffiltergraphs[i]->graph.get();
        if (!graph) continue;
        const int ret = av::filter.avfilter_graph_queue_command(graph, ATarget.c_str(), ACmd.c_str(),
                                                                AArg.empty() ? nullptr : AArg.c_str(), AFlags, APts);
        if (ret < 0) {
            DoErrLog(FormatText("Queing command failed with error for stream #%d: %s", i, ErrorText(ret).c_str()),
                     llError);
            result = false;
        }
    }
    return result;
}

// Requests no stop and serves no main thread requests while it blocks, so the run should be
// stopped and waited for beforehand.
void TCustomFFmpeg::JoinThreads() {
    JoinUnlessSelf(FConvertThread);
    JoinUnlessSelf(FTerminateThread);
}

} // namespace vexmo
