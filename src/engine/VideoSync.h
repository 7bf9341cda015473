#pragma once
// The video sync method texts of -vsync (global) and -fps_mode (per stream).
namespace vexmo {

class TBaseFFmpeg;

// Case-insensitive "cfr", "vfr", "passthrough", "drop"; per stream also "auto", anything
// else raises "Invalid value %s specified for fps_mode of #%d:%d.".  Globally (-vsync)
// other texts leave AMethod alone; while it is still automatic, a number -1..2 or 4 is
// taken (with a deprecation warning) and any other text is refused with -22.  Returns 0
// or -22.
int ParseVideoSyncMethod(TBaseFFmpeg& AEngine, const char* AText, int& AMethod, int AFileIndex,
                         int AStreamIndex, bool AGlobal);

} // namespace vexmo
