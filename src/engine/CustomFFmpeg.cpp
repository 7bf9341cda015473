// An engine instance's files, graphs and video hooks; its run control is in
// CustomFFmpegRun.cpp.  Its option side (the table and
// ParseOptions) is in engine/options/CustomFFmpegOptions.cpp.
#include "engine/AudioPreview.h"
#include "engine/CustomFFmpeg.h"

#include "engine/FFmpegDemux.h"
#include "engine/FFmpegMuxInit.h"
#include "engine/RunCalls.h"
#include "preview/FormatConverter.h"
#include "runtime/Assert.h"
#include "runtime/LibEntries.h"

namespace vexmo {

TCustomFFmpeg::~TCustomFFmpeg() {
    if (OnDestroy) OnDestroy(this);
    Stop(true);
    JoinThreads();
    CleanupTranscode();
}

namespace {
std::string UrlOf(const AVFormatContext* AContext) { return AContext && AContext->url ? AContext->url : ""; }
} // namespace

AVFormatContext* TCustomFFmpeg::GetInputContext(int AIndex) const {
    std::lock_guard<std::mutex> lock(FFilesLock);
    return AIndex >= 0 && AIndex < Fnb_input_files ? Finput_files[AIndex]->ctx.get() : nullptr;
}

AVFormatContext* TCustomFFmpeg::GetOutputContext(int AIndex) const {
    std::lock_guard<std::mutex> lock(FFilesLock);
    return AIndex >= 0 && AIndex < Fnb_output_files ? MuxerOf(Foutput_files[AIndex])->fmt_ctx.get() : nullptr;
}

std::string TCustomFFmpeg::InputUrl(int AIndex) const {
    std::lock_guard<std::mutex> lock(FFilesLock);
    return AIndex >= 0 && AIndex < Fnb_input_files ? UrlOf(Finput_files[AIndex]->ctx.get()) : "";
}

std::string TCustomFFmpeg::OutputUrl(int AIndex) const {
    std::lock_guard<std::mutex> lock(FFilesLock);
    return AIndex >= 0 && AIndex < Fnb_output_files ? UrlOf(MuxerOf(Foutput_files[AIndex])->fmt_ctx.get()) : "";
}

int TCustomFFmpeg::InputFileCount() const {
    std::lock_guard<std::mutex> lock(FFilesLock);
    return Fnb_input_files;
}

int TCustomFFmpeg::OutputFileCount() const {
    std::lock_guard<std::mutex> lock(FFilesLock);
    return Fnb_output_files;
}

void TCustomFFmpeg::ReleaseFiles() {
    {
        std::lock_guard<std::mutex> lock(FFilesLock);
        Foutput_files.Clear();
        Finput_files.Clear();
    }
    Fenc_stats_files.Clear();
    ReleaseOptionState();
}

int TCustomFFmpeg::GetVideoHookBitsPixel() const {
    VX_ASSERT(FInputVideoHook->BitsPixel() == FOutputVideoHook->BitsPixel());
    return FInputVideoHook->BitsPixel();
}

void TCustomFFmpeg::SetVideoHookBitsPixel(int AValue) {
    FInputVideoHook->SetBitsPixel(AValue);
    FOutputVideoHook->SetBitsPixel(AValue);
}

} // namespace vexmo
