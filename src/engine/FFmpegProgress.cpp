// Progress reporting is not part of the engine yet: a run reports no progress line, no
// -progress text and no OnProgress event.
#include "engine/FFmpegProgress.h"

namespace vexmo {

void ReportProgress(TCustomFFmpeg&, bool, int64_t, int64_t) {}

} // namespace vexmo
