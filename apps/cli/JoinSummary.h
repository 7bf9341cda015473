#pragma once
// The closing line of a finished join, for a person to read.
#include <cstdint>
#include <string>

namespace vexmo::cli {

// "joined 3 files: 0:00:13.00, 1.20 MB in 0.9 s (14x real time) -> a+b+c.mp4": the count
// of files joined, the joined duration (µs), the output's size, the time the join took
// (s) and its speed against the joined duration.
std::string JoinSummaryLine(int AFiles, int64_t ADuration, int64_t ASize, double ASeconds,
                            const std::string& AOutput);

} // namespace vexmo::cli
