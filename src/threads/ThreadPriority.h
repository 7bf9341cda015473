#pragma once

namespace vexmo {

// Priority of the conversion thread.  Threads here run at the process's priority: the
// value is accepted and kept, and changes nothing.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

} // namespace vexmo
