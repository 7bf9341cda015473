// The encoder's events other than start and terminate: progress, preview bitmap,
// before-find-stream-info and the hooks.  Each kind fills its shared record under its own
// lock and keeps the lock until the handler has returned; the task index is looked up
// by the engine at the time of the event.
#include "components/FFEncode.h"

namespace vexmo {

// The handler is fetched once, before the lock, so an encoder without an OnProgress handler pays
// for neither the lock nor the index lookup. The handler receives a pointer to the shared record,
// which the next progress event of any task overwrites, so it must copy whatever it wants to keep.
void TCustomEncoder::DoProgress(TFFmpeg* AEngine, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                int64_t ATotalDuration) {
    const auto handler = Handler(FOnProgress);
    if (!handler) return;
    // Serialises the progress events of tasks running in parallel. The mutex is not recursive: a
    // handler must not cause another progress event on the same thread.
    std::lock_guard<std::mutex> lock(FProgressLock);
    FProgressInfo.TaskIndex = GetTaskIndex(AEngine);
    FProgressInfo.FileIndex = AFileIndex;
    FProgressInfo.FrameNumber = AFrameNumber;
    FProgressInfo.FPS = AFPS;
    FProgressInfo.Quality = AQuality;
    FProgressInfo.BitRate = ABitRate;
    FProgressInfo.CurrentSize = ACurrentSize;
    FProgressInfo.CurrentDuration = ACurrentDuration;
    FProgressInfo.TotalDuration = ATotalDuration;
    // Raise runs the handler here or hands it to the main thread. The lambda refers to locals and
    // to the locked record, so the call has to last until the handler is done.
    Raise([&] { handler(this, &FProgressInfo); });
}

void TCustomEncoder::DoPreviewBitmap(TFFmpeg* AEngine, TBitmap* ABitmap, int AFrameNumber, int64_t APTS) {
    const auto handler = Handler(FOnPreviewBitmap);
    if (!handler) return;
    std::lock_guard<std::mutex> lock(FPreviewLock);
    FPreviewInfo.TaskIndex = GetTaskIndex(AEngine);
    // Only the pointer is stored; the pixels still belong to the caller and are not duplicated
    // here.
    FPreviewInfo.Bitmap = ABitmap;
    FPreviewInfo.FrameNumber = AFrameNumber;
    FPreviewInfo.PTS = APTS;
    Raise([&] { handler(this, FPreviewInfo); });
}

void TCustomEncoder::DoBeforeFindStreamInfo(TObject* ASender, AVFormatContext* AFormatContext) {
    const auto handler = Handler(FOnBeforeFindStreamInfo);
    if (!handler) return;
    // Recursive, unlike the other event locks, so a handler may trigger this event again on the
    // same thread. The nested event then overwrites FSender and FAVFormatContext.
    std::lock_guard<std::recursive_mutex> lock(FFindStreamLock);
    FSender = ASender;
    FAVFormatContext = AFormatContext;
    Raise([&] { handler(FSender, FAVFormatContext); });
}

// Input and output hooks share this lock and record, so only one video hook handler of the encoder
// runs at a time, whichever task or direction it serves.
void TCustomEncoder::VideoHook(const TEncVideoHookEvent& AHandler, TFFmpeg* AEngine, TBitmap* ABitmap,
                               int AFrameNumber, int64_t APTS, bool& AUpdate, bool& AStopHook) {
    if (!AHandler) return;
    std::lock_guard<std::mutex> lock(FVideoHookLock);
    FVideoHookInfo.TaskIndex = GetTaskIndex(AEngine);
    FVideoHookInfo.Bitmap = ABitmap;
    FVideoHookInfo.FrameNumber = AFrameNumber;
    FVideoHookInfo.PTS = APTS;
    // Both flags start from the caller's values. Otherwise a StopHook of true left by one task's
    // hook would reach the next task whose handler does not touch it.
    FVideoHookInfo.Update = AUpdate;
    FVideoHookInfo.StopHook = AStopHook;
    // Hooks run on the engine's thread: the picture must not change while they run.
    AHandler(this, &FVideoHookInfo);
    // The answers are read back while the lock is still held; after it, another task's hook could
    // already have refilled the record. If the handler throws, the caller's flags stay unchanged.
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

// Nothing is copied back after the call: the handler works on the engine's own frame through
// Picture, so changes to its data are made in place.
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
    AHandler(this, &FFrameHookInfo);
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
    // There is no shared record here, as everything travels as arguments; the lock only keeps
    // audio handlers of parallel tasks from overlapping.
    AHandler(this, GetTaskIndex(AEngine), APTS, AFrame, ASize, ASampleRate, AChannels, ASampleFormat);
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
