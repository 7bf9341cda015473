#pragma once
// Progress of a run: the progress line, the -progress text and the OnProgress event.
#include <cstdint>

namespace vexmo {

class TCustomFFmpeg;

// Called after every step of the main loop and once more (AIsLast) after the trailers;
// times are monotonic microseconds.
void ReportProgress(TCustomFFmpeg& AEngine, bool AIsLast, int64_t ATimerStart, int64_t ACurTime);

} // namespace vexmo
