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

AVFormatContext* TCustomFFmpeg::GetOutputContext(int AIndex) const {
    return AIndex >= 0 && AIndex < Fnb_output_files ? MuxerOf(Foutput_files[AIndex])->fmt_ctx.get() : nullptr;
}

void TCustomFFmpeg::ReleaseFiles() {
    Foutput_files.Clear();
    {
        std::lock_guard<std::mutex> lock(FInputFilesLock);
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
