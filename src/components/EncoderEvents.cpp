// The encoder's events other than start and terminate: progress, preview bitmap,
// before-find-stream-info and the hooks, and how every handler of the encoder is run.
// Each event carries a record of its own, valid while its handler runs, and no lock is
// held meanwhile: the engine's thread that raises the event waits for its handler (on
// the main thread or its own), so a record of the stack is enough.  The task index is
// looked up by the engine at the time of the event.
#include "components/FFEncode.h"
#include "components/FFmpegTask.h"
#include "components/HandlerScope.h"
#include "runtime/MainThread.h"

namespace vexmo {

bool TCustomEncoder::InsideHandler() const { return THandlerScope::Inside(this); }

void TCustomEncoder::RunHandler(TFFmpeg* AEngine, const std::function<void()>& AHandler) const {
    // The encoder is going: nothing more of it is delivered, even an event that was on
    // its way to the main thread before.
    if (FDestroying) return;
    THandlerScope scope(this, AEngine ? AEngine->FRunCalls.get() : nullptr);
    AHandler();
}

void TCustomEncoder::Raise(TFFmpeg* AEngine, const std::function<void()>& AHandler) const {
    if (FTriggerEventInMainThread)
        RunInMainThread([&] { RunHandler(AEngine, AHandler); });
    else
        RunHandler(AEngine, AHandler);
}

void TCustomEncoder::DoProgress(TFFmpeg* AEngine, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                int64_t ATotalDuration) {
    const auto handler = Handler(FOnProgress);
    if (!handler) return;
    TProgressInfo info;
    info.TaskIndex = GetTaskIndex(AEngine);
    info.FileIndex = AFileIndex;
    info.FrameNumber = AFrameNumber;
    info.FPS = AFPS;
    info.Quality = AQuality;
    info.BitRate = ABitRate;
    info.CurrentSize = ACurrentSize;
    info.CurrentDuration = ACurrentDuration;
    info.TotalDuration = ATotalDuration;
    Raise(AEngine, [&] { handler(this, &info); });
}

void TCustomEncoder::DoPreviewBitmap(TFFmpeg* AEngine, TBitmap* ABitmap, int AFrameNumber, int64_t APTS) {
    const auto handler = Handler(FOnPreviewBitmap);
    if (!handler) return;
    TPreviewInfo info;
    info.TaskIndex = GetTaskIndex(AEngine);
    info.Bitmap = ABitmap;
    info.FrameNumber = AFrameNumber;
    info.PTS = APTS;
    Raise(AEngine, [&] { handler(this, info); });
}

void TCustomEncoder::DoBeforeFindStreamInfo(TObject* ASender, AVFormatContext* AFormatContext) {
    const auto handler = Handler(FOnBeforeFindStreamInfo);
    if (!handler) return;
    Raise(nullptr, [&] { handler(ASender, AFormatContext); });
}

void TCustomEncoder::VideoHook(const TEncVideoHookEvent& AHandler, TFFmpeg* AEngine, TBitmap* ABitmap,
                               int AFrameNumber, int64_t APTS, bool& AUpdate, bool& AStopHook) {
    if (!AHandler) return;
    THookInfo info;
    info.TaskIndex = GetTaskIndex(AEngine);
    info.Bitmap = ABitmap;
    info.FrameNumber = AFrameNumber;
    info.PTS = APTS;
    info.Update = AUpdate;
    info.StopHook = AStopHook;
    // Hooks run on the engine's thread: the picture must not change while they run.
    RunHandler(AEngine, [&] { AHandler(this, &info); });
    AUpdate = info.Update;
    AStopHook = info.StopHook;
}

void TCustomEncoder::DoInputVideoHook(TFFmpeg* AEngine, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                      bool& AUpdate, bool& AStopHook) {
    VideoHook(Handler(FOnInputVideoHook), AEngine, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::DoOutputVideoHook(TFFmpeg* AEngine, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                       bool& AUpdate, bool& AStopHook) {
    VideoHook(Handler(FOnOutputVideoHook), AEngine, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::FrameHook(const TEncFrameHookEvent& AHandler, TFFmpeg* AEngine, AVFrame* APicture,
                               AVPixelFormat APixFmt, int AFrameNumber, int AWidth, int AHeight, int64_t APTS) {
    if (!AHandler) return;
    TFrameHookInfo info;
    info.TaskIndex = GetTaskIndex(AEngine);
    info.FrameNumber = AFrameNumber;
    info.Picture = APicture;
    info.PixFmt = APixFmt;
    info.Width = AWidth;
    info.Height = AHeight;
    info.PTS = APTS;
    RunHandler(AEngine, [&] { AHandler(this, &info); });
}

void TCustomEncoder::DoInputFrameHook(TFFmpeg* AEngine, AVFrame* APicture, AVPixelFormat APixFmt, int AFrameNumber,
                                      int AWidth, int AHeight, int64_t APTS) {
    FrameHook(Handler(FOnInputFrameHook), AEngine, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomEncoder::DoOutputFrameHook(TFFmpeg* AEngine, AVFrame* APicture, AVPixelFormat APixFmt,
                                       int AFrameNumber, int AWidth, int AHeight, int64_t APTS) {
    FrameHook(Handler(FOnOutputFrameHook), AEngine, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
}

void TCustomEncoder::AudioHook(const TEncAudioHookEvent& AHandler, TFFmpeg* AEngine, int64_t APTS,
                               const uint8_t* AFrame, int ASize, int ASampleRate, int AChannels,
                               AVSampleFormat ASampleFormat) {
    if (!AHandler) return;
    const int task = GetTaskIndex(AEngine);
    RunHandler(AEngine, [&] { AHandler(this, task, APTS, AFrame, ASize, ASampleRate, AChannels, ASampleFormat); });
}

void TCustomEncoder::DoInputAudioHook(TFFmpeg* AEngine, int64_t APTS, const uint8_t* AFrame, int ASize,
                                      int ASampleRate, int AChannels, AVSampleFormat ASampleFormat) {
    AudioHook(Handler(FOnInputAudioHook), AEngine, APTS, AFrame, ASize, ASampleRate, AChannels, ASampleFormat);
}

void TCustomEncoder::DoOutputAudioHook(TFFmpeg* AEngine, int64_t APTS, const uint8_t* AFrame, int ASize,
                                       int ASampleRate, int AChannels, AVSampleFormat ASampleFormat) {
    AudioHook(Handler(FOnOutputAudioHook), AEngine, APTS, AFrame, ASize, ASampleRate, AChannels, ASampleFormat);
}

} // namespace vexmo
