// An engine instance's files, graphs and video hooks.  Its option side (the table and
// ParseOptions) is in engine/options/CustomFFmpegOptions.cpp.
#include "engine/CustomFFmpeg.h"

#include "engine/FFmpegDemux.h"
#include "engine/FFmpegMuxInit.h"
#include "preview/FormatConverter.h"
#include "runtime/Assert.h"
#include "runtime/LibEntries.h"

namespace vexmo {

TCustomFFmpeg::~TCustomFFmpeg() { ReleaseFiles(); }

void TCustomFFmpeg::ReleaseFiles() {
    Foutput_files.Clear();
    Finput_files.Clear();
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
