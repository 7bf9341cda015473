#include "JoinSummary.h"

#include "JoinReport.h"
#include "options/LibraryLog.h"
#include "runtime/SizeTimeUtils.h"

namespace vexmo::cli {

namespace {

// A join shorter than this shows as "0.0 s": a speed against it would mean nothing.
constexpr double ShortestMeasurable = 0.05;

std::string SpeedText(double AJoinedSeconds, double ASeconds) {
    if (ASeconds < ShortestMeasurable) return "";
    const double speed = AJoinedSeconds / ASeconds;
    // From 10 on, without the tenth (9.96 would otherwise show as "10.0").
    return FormatText(speed >= 9.95 ? " (%.0fx real time)" : " (%.1fx real time)", speed);
}

} // namespace

std::string JoinSummaryLine(int AFiles, int64_t ADuration, int64_t ASize, double ASeconds,
                            const std::string& AOutput) {
    return FormatText("joined %d file%s: %s, %s in %.1f s", AFiles, AFiles == 1 ? "" : "s",
                      DurationText(ADuration).c_str(), FormatFileSize(ASize).c_str(), ASeconds) +
           SpeedText(static_cast<double>(ADuration) / 1e6, ASeconds) + " -> " + AOutput;
}

} // namespace vexmo::cli
