#pragma once
// Progress of a run: the progress line, the -progress text, the OnProgress event and the
// closing statistics.
#include <cstdint>

namespace vexmo {

class TCustomFFmpeg;

// Called after every step of the main loop and once more (AIsLast) after the trailers;
// times are monotonic microseconds.  Reports at most once per -stats_period, and not
// before every output has written its header (the last report always).  The last report
// closes the -progress destination and logs the closing statistics.
void ReportProgress(TCustomFFmpeg& AEngine, bool AIsLast, int64_t ATimerStart, int64_t ACurTime);
// When the next report is due by the clock alone (monotonic microseconds); 0 when none
// is: reports are off, or the first one waits for the outputs' headers.
int64_t NextReportDue(const TCustomFFmpeg& AEngine);

// The closing statistics: the "video:... audio:..." summary with the muxing overhead
// against ATotalSize (bytes of the first output, -1 when unknown), per-file and
// per-stream packet counts at the verbose level, the empty-output warning and the
// decoding summary.
void ReportFinalStatistics(TCustomFFmpeg& AEngine, int64_t ATotalSize);

} // namespace vexmo
