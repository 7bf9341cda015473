// An engine instance's files, graphs and video hooks; its run control is in
// CustomFFmpegRun.cpp.  Its option side (the table and
// ParseOptions) is in engine/options/CustomFFmpegOptions.cpp.
#include "engine/CustomFFmpeg.h"

#include "engine/FFmpegDemux.h"
#include "engine/FFmpegMuxInit.h"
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
    return AIndex >= 0 && AIndex < Fnb_output_files ? MuxerOf(Foutput_files[AIndex])->fmt_ctx : nullptr;
}

void TCustomFFmpeg::ReleaseFiles() {
    for (int i = 0; i < Fnb_output_files; ++i) CloseOutputFile(Foutput_files[i]);
    av::util.av_freep(&Foutput_files);
    Fnb_output_files = 0;
    {
        std::lock_guard<std::mutex> lock(FInputFilesLock);
        for (int i = 0; i < Fnb_input_files; ++i) CloseInputFile(Finput_files[i]);
        av::util.av_freep(&Finput_files);
        Fnb_input_files = 0;
    }
    ReleaseEncStatsFiles(*this);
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
