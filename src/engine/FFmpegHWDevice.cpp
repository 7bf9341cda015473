// Stand-ins for the stages of EngineStages.h that no unit provides yet: hardware devices
// end the task with a message that says they are not available yet.  (Files and filter
// graphs are provided by the FFmpegDemux, FFmpegMuxInit and FFmpegFilter units.)  Every
// stand-in is a weak definition, so the real stage, where it exists, replaces it at link
// time.
#include "engine/BaseFFmpeg.h"
#include "engine/EngineStages.h"
#include "options/CmdUtils.h"
#include "runtime/Assert.h"
#include "runtime/LibEntries.h"

namespace vexmo {

#define VX_PENDING_STAGE __attribute__((weak))

VX_PENDING_STAGE THWDevice* FindHWDeviceByName(const char*) { return nullptr; }

VX_PENDING_STAGE int CreateHWDeviceFromSpec(const char* ASpec, THWDevice** ADevice) {
    if (ADevice) *ADevice = nullptr;
    ReportErrorFmt(nullptr, false, "Hardware devices are not available yet (\"%s\").", ASpec);
    return AVERROR(ENOSYS);
}

} // namespace vexmo
