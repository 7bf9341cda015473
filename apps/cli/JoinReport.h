#pragma once
// What a join will do with each of its files: opened into a joiner, described, and tried
// (the first frame decoded through the filter the joiner builds for the file).
#include <string>
#include <vector>

#include "components/FFJoin.h"

namespace vexmo::cli {

struct TFileReport {
    std::string Name;                // as the user gave it
    int JoinerIndex = -1;            // index in the joiner, -1 when it could not be added
    std::vector<std::string> Lines;  // description, one finding per line
    std::vector<std::string> Blocking;  // reasons why the file cannot be joined
};

struct TJoinReport {
    std::vector<TFileReport> Files;
    std::vector<std::string> Summary;
    // Reasons that concern the whole join (nothing to join at all).
    std::vector<std::string> Blocking;
    // The rate of the joined pictures (that of the first file with pictures); {0, 1}
    // when no file has pictures.
    AVRational VideoRate{0, 1};
    bool CanJoin() const;
};

// Adds AFiles (opened under APaths, the names the libraries get) to AJoiner with their
// trims (ATrims, one per file), gives it the formats the encoders of AOutputOptions for
// AOutput take (SetJoinedFormats), prepares it and tries each file as it is added.  The
// joiner keeps the files that opened, closed until the join reads them; a trim a file
// cannot give blocks the join.
TJoinReport ExamineFiles(TCustomJoiner& AJoiner, const std::vector<std::string>& AFiles,
                         const std::vector<std::string>& APaths, const std::vector<TJoinTrim>& ATrims,
                         const std::string& AOutputOptions, const std::string& AOutput);

// The whole report as text, a block per file and the summary.
std::string ReportText(const TJoinReport& AReport);
// Only the reasons that block the join, a line each with the file's name.
std::string BlockingText(const TJoinReport& AReport);

// Whether each file can be copied after the first (no re-encoding), and why not.
std::string CopyReportText(const TCopyCheck& ACheck);

// µs as H:MM:SS.ss.
std::string DurationText(int64_t AMicroseconds);

} // namespace vexmo::cli
