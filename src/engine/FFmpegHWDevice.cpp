#include "engine/FFmpegHWDevice.h"

#include "options/CmdUtils.h"
#include "runtime/LibEntries.h"

namespace vexmo {

THWDevice* FindHWDeviceByName(const char*) { return nullptr; }

int CreateHWDeviceFromSpec(const char* ASpec, THWDevice** ADevice) {
    if (ADevice) *ADevice = nullptr;
    ReportErrorFmt(nullptr, false, "Hardware devices are not available yet (\"%s\").", ASpec);
    return AVERROR(ENOSYS);
}

} // namespace vexmo
