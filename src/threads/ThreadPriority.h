#pragma once

namespace vexmo {

/// Priority of the conversion thread.  Threads here run at the process's priority: the
/// value is accepted and kept, and changes nothing.
enum TThreadPriority {
    tpIdle,         ///< the lowest
    tpLowest,       ///< below tpLower
    tpLower,        ///< below normal
    tpNormal,       ///< the default
    tpHigher,       ///< above normal
    tpHighest,      ///< above tpHigher
    tpTimeCritical  ///< the highest
};

} // namespace vexmo
