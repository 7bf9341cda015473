// The encoder's events other than start and terminate: progress, preview bitmap,
// before-find-stream-info and the hooks, and how every handler of the encoder is run.
// An event handed to the main thread carries a record of its own and holds no lock
// while the handler runs (the main thread runs one handler at a time); an event raised
// on the engine's thread fills its kind's shared record under the kind's lock and keeps
// the lock until the handler has returned, so that the tasks' handlers of one kind take
// turns.  The task index is looked up by the engine at the time of the event.
#include "components/FFEncode.h"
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

bool TCustomEncoder::HandsOver() const {
    return FTriggerEventInMainThread && MainThreadId() != std::thread::id() && !IsMainThread();
}

void TCustomEncoder::Raise(TFFmpeg* AEngine, const std::function<void()>& AHandler) const {
    if (FTriggerEventInMainThread)
        RunInMainThread([&] { RunHandler(AEngine, AHandler); });
    else
        RunHandler(AEngine, AHandler);
}

template <class TInfo>
void TCustomEncoder::RaiseRecord(TFFmpeg* AEngine, std::mutex& ALock, TInfo& AShared, const TInfo& AInfo,
                                 const std::function<void(TInfo&)>& AHandler) {
    if (HandsOver()) {
        TInfo own = AInfo;
        RunInMainThread([&] { RunHandler(AEngine, [&] { AHandler(own); }); });
        return;
    }
    std::lock_guard<std::mutex> lock(ALock);
    AShared = AInfo;
    Raise(AEngine, [&] { AHandler(AShared); });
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
    RaiseRecord<TProgressInfo>(AEngine, FProgressLock, FProgressInfo, info,
                               [&](TProgressInfo& AInfo) { handler(this, &AInfo); });
}

void TCustomEncoder::DoPreviewBitmap(TFFmpeg* AEngine, TBitmap* ABitmap, int AFrameNumber, int64_t APTS) {
    const auto handler = Handler(FOnPreviewBitmap);
    if (!handler) return;
    TPreviewInfo info;
    info.TaskIndex = GetTaskIndex(AEngine);
    info.Bitmap = ABitmap;
    info.FrameNumber = AFrameNumber;
    info.PTS = APTS;
    RaiseRecord<TPreviewInfo>(AEngine, FPreviewLock, FPreviewInfo, info,
                              [&](TPreviewInfo& AInfo) { handler(this, AInfo); });
}

void TCustomEncoder::DoBeforeFindStreamInfo(TObject* ASender, AVFormatContext* AFormatContext) {
    const auto handler = Handler(FOnBeforeFindStreamInfo);
    if (!handler) return;
    std::lock_guard<std::recursive_mutex> lock(FFindStreamLock);
    FSender = ASender;
    FAVFormatContext = AFormatContext;
    Raise(nullptr, [&] { handler(FSender, FAVFormatContext); });
}

void TCustomEncoder::VideoHook(const TEncVideoHookEvent& AHandler, TFFmpeg* AEngine, TBitmap* ABitmap,
                               int AFrameNumber, int64_t APTS, bool& AUpdate, bool& AStopHook) {
    if (!AHandler) return;
    std::lock_guard<std::mutex> lock(FVideoHookLock);
    FVideoHookInfo.TaskIndex = GetTaskIndex(AEngine);
    FVideoHookInfo.Bitmap = ABitmap;
    FVideoHookInfo.FrameNumber = AFrameNumber;
    FVideoHookInfo.PTS = APTS;
    FVideoHookInfo.Update = AUpdate;
    FVideoHookInfo.StopHook = AStopHook;
    // Hooks run on the engine's thread: the picture must not change while they run.
    RunHandler(AEngine, [&] { AHandler(this, &FVideoHookInfo); });
    AUpdate = FVideoHookInfo.Update;
    AStopHook = FVideoHookInfo.StopHook;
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
    std::lock_guard<std::mutex> lock(FFrameHookLock);
    FFrameHookInfo.TaskIndex = GetTaskIndex(AEngine);
    FFrameHookInfo.FrameNumber = AFrameNumber;
    FFrameHookInfo.Picture = APicture;
    FFrameHookInfo.PixFmt = APixFmt;
    FFrameHookInfo.Width = AWidth;
    FFrameHookInfo.Height = AHeight;
    FFrameHookInfo.PTS = APTS;
    RunHandler(AEngine, [&] { AHandler(this, &FFrameHookInfo); });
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
    std::lock_guard<std::mutex> lock(FAudioHookLock);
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
