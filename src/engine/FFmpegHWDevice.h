#pragma once
// Hardware devices of an engine, created by -init_hw_device and chosen for filters by
// -filter_hw_device.  Device creation is not available yet: every request ends the task
// with a message saying so, and no device is ever found by name.
#include "engine/EngineRecords.h"

namespace vexmo {

// The hardware device named AName, or nullptr.
THWDevice* FindHWDeviceByName(const char* AName);
// Creates a device from "type[=name][:device[,key=value...]]" or "type[=name]@source";
// 0 and the device in ADevice (may be nullptr), or a negative code after reporting.
int CreateHWDeviceFromSpec(const char* ASpec, THWDevice** ADevice);

} // namespace vexmo
