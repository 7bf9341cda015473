// Frame hooks and the preview feed: the owner looks at (and may change) decoded input
// pictures and output pictures before encoding, as raw pictures or as bitmaps; output
// pictures go to the preview window or to the owner's preview bitmap event at the
// preview interval; output sound goes to the audio preview.  All of it runs on the
// conversion thread.
#include <exception>

#include "engine/AudioPreview.h"
#include "engine/CustomFFmpeg.h"
#include "engine/EngineRecords.h"
#include "preview/FormatConverter.h"
#include "preview/Previewer.h"
#include "runtime/LibEntries.h"
#include "runtime/LogWorker.h"

namespace vexmo {

void TCustomFFmpeg::SetPostHooks(TPostHooks AValue) {
    std::shared_ptr<TPreviewer> dropped;
    {
        std::lock_guard<std::mutex> lock(FHookLock);
        if (!AValue.Contains(phPreview)) dropped = std::move(FPreviewer);
        FPostHooks = AValue;
        FPostHooksChanged = true;
    }
    // Freed outside the lock: a window previewer hands its window to the main thread.
    dropped.reset();
}

void TCustomFFmpeg::ReleasePreviews() {
    std::shared_ptr<TPreviewer> previewer;
    {
        std::lock_guard<std::mutex> lock(FHookLock);
        previewer = std::move(FPreviewer);
    }
    previewer.reset();
    if (FAudioPreview) FAudioPreview->Close();
}

namespace {

// The hooks change the picture in place: it must not share its buffers with frames that
// the filters or the encoder still hold.
bool MakeWritable(TCustomFFmpeg& E, AVFrame* AFrame) {
    if (AFrame->hw_frames_ctx) return false;
    const int ret = av::util.av_frame_make_writable(AFrame);
    if (ret < 0) {
        FFLogger().Log(&E, llError, "memory malloc error in pre_process_video_frame().");
        return false;
    }
    return true;
}

} // namespace

void TCustomFFmpeg::RunInputHooks(TInputStream* AIst, AVFrame* AFrame) {
    AIst->frame_number++;
    if (!OnInputFrameHook && !OnInputVideoHook) return;
    if (!MakeWritable(*this, AFrame)) return;
    const int frameNumber = static_cast<int>(AIst->frame_number);
    const int64_t pts = AIst->pts;
    if (OnInputFrameHook)
        OnInputFrameHook(this, AFrame, static_cast<AVPixelFormat>(AFrame->format), frameNumber, AFrame->width,
                         AFrame->height, pts);
    if (OnInputVideoHook) RunVideoHook(true, AFrame, frameNumber, pts);
}

void TCustomFFmpeg::RunOutputHooks(TOutputStream*, AVFrame* APicture, int AFrameNumber, int64_t AHookPts) {
    const bool hooked = OnOutputVideoHook || OnOutputFrameHook;
    if (!hooked && PostHooks().Empty()) return;
    bool bitmapValid = false;
    if (hooked && MakeWritable(*this, APicture)) {
        if (OnOutputVideoHook) bitmapValid = RunVideoHook(false, APicture, AFrameNumber, AHookPts);
        if (OnOutputFrameHook)
            OnOutputFrameHook(this, APicture, static_cast<AVPixelFormat>(APicture->format), AFrameNumber,
                              APicture->width, APicture->height, AHookPts);
    }
    FeedPreview(APicture, AFrameNumber, AHookPts, bitmapValid);
}

bool TCustomFFmpeg::RunVideoHook(bool AInput, AVFrame* APicture, int AFrameNumber, int64_t APTS) {
    TFormatConverter& converter = AInput ? *FInputVideoHook : *FOutputVideoHook;
    TFFVideoHookEvent& event = AInput ? OnInputVideoHook : OnOutputVideoHook;
    const auto format = static_cast<AVPixelFormat>(APicture->format);
    bool valid = converter.PictureToRGB(APicture->data, APicture->linesize, format, APicture->width,
                                        APicture->height, true);
    if (!valid) {
        FFLogger().Log(this, llError, converter.LastErrMsg());
        event = nullptr;
        return false;
    }
    if (!event) return valid;

    bool update = true;
    bool stopHook = false;
    try {
        event(this, &converter.Bitmap(), AFrameNumber, APTS, update, stopHook);
    } catch (const std::exception& e) {
        FFLogger().Log(this, llError, std::string("Error occurs VideoHook event: ") + e.what());
        update = false;
    } catch (...) {
        FFLogger().Log(this, llError, "Error occurs VideoHook event: unknown exception");
        update = false;
    }
    if (update) {
        converter.BitmapToRGB();
        if (converter.RGBPictureRef() &&
            !converter.RGBToPicture(APicture->data, APicture->linesize, format, APicture->width,
                                    APicture->height)) {
            FFLogger().Log(this, llError, converter.LastErrMsg());
            stopHook = true;
        }
    } else if (!PostHooks().Empty()) {
        // The handler may have drawn into the bitmap without writing it back.
        valid = false;
    }
    if (stopHook) event = nullptr;
    return valid;
}

void TCustomFFmpeg::FeedPreview(const AVFrame* APicture, int AFrameNumber, int64_t APTS, bool ABitmapValid) {
    TPostHooks hooks;
    bool changed;
    {
        std::lock_guard<std::mutex> lock(FHookLock);
        hooks = FPostHooks;
        changed = FPostHooksChanged;
    }
    if (hooks.Empty()) return;
    const TPostHooks started = hooks;
    const int64_t now = av::util.av_gettime_relative();
    const bool due = now - Fpreview_last_time > FPreviewInterval;
    auto toBitmap = [&]() {
        if (ABitmapValid && !changed) return true;
        if (FOutputVideoHook->PictureToRGB(APicture->data, APicture->linesize,
                                           static_cast<AVPixelFormat>(APicture->format), APicture->width,
                                           APicture->height, true))
            return true;
        FFLogger().Log(this, llError, FOutputVideoHook->LastErrMsg());
        return false;
    };

    // No lock is held while the picture is delivered: the owner's event and the preview
    // window may wait for the main thread, which may be setting the post hooks.
    if (hooks.Contains(phBitmap) && OnPreviewBitmap) {
        if (due) {
            if (toBitmap())
                OnPreviewBitmap(this, &FOutputVideoHook->Bitmap(), AFrameNumber, APTS);
            else
                hooks.Exclude(phBitmap);
            Fpreview_last_time = now;
        }
    } else if (hooks.Contains(phPreview)) {
        if (due) {
            if (toBitmap()) {
                std::shared_ptr<TPreviewer> previewer;
                {
                    std::lock_guard<std::mutex> lock(FHookLock);
                    if (FPostHooks.Contains(phPreview)) {
                        if (!FPreviewer) FPreviewer = CreatePreviewer();
                        previewer = FPreviewer;
                    }
                }
                if (previewer && !FBroken && !previewer->PaintFrame(FOutputVideoHook->Bitmap(), AFrameNumber, APTS))
                    hooks.Exclude(phPreview);
            } else {
                hooks.Exclude(phPreview);
            }
            Fpreview_last_time = now;
        }
    }

    // Only what this call dropped is taken out: the owner may have changed the set meanwhile.
    std::shared_ptr<TPreviewer> dropped;
    {
        std::lock_guard<std::mutex> lock(FHookLock);
        if (started.Contains(phBitmap) && !hooks.Contains(phBitmap)) FPostHooks.Exclude(phBitmap);
        if (started.Contains(phPreview) && !hooks.Contains(phPreview)) FPostHooks.Exclude(phPreview);
        if (!FPostHooks.Contains(phPreview)) dropped = std::move(FPreviewer);
        if (FPostHooks == started) FPostHooksChanged = false;
    }
    dropped.reset();
}

void TCustomFFmpeg::FeedAudioPreview(const AVFrame* AFrame, int ASampleRate, int AChannels) {
    FAudioPreview->Feed(AFrame, ASampleRate, AChannels);
}

} // namespace vexmo
