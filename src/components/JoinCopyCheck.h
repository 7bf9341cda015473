#pragma once
// Whether files can be joined by copying their packets (no decoding, no encoding): each
// file after the first must carry the same streams, in the same order, coded so that a
// decoder set up for the first file decodes it too.
#include <string>
#include <vector>

#include "components/JoinTrim.h"

namespace vexmo {

/// What the copy check found for one file.
struct TCopyFileCheck {
    /// The file as the caller named it.
    std::string Name;
    /// Why it cannot be copied after the first file ("video 1920x1080, the first file
    /// 1280x720"); empty when it can.
    std::vector<std::string> Differences;
    /// Changes the copy keeps (a new frame rate, a copy that starts before the trim).
    std::vector<std::string> Notes;
    /// µs of the file's own time where its copy begins: the key frame at or before its
    /// trimmed start.
    int64_t CopyFrom = 0;
    /// Whether the file can be copied after the first.
    bool CanCopy() const { return Differences.empty(); }
};

/// What the copy check found for a list of files (TCustomJoiner::CheckCopy).
struct TCopyCheck {
    /// One entry per file checked, in order; the check ends at a first file that cannot
    /// be opened.
    std::vector<TCopyFileCheck> Files;
    /// Whether every file can be copied (and there is at least one).
    bool CanCopy() const;
    /// "name: difference", one line each (newline-terminated); empty when all can be copied.
    std::string RefusalText() const;
    /// The first refusal as one line without newline; empty when all can be copied.
    std::string FirstRefusal() const;
};

/// Opens APaths (the names the libraries get; ANames are those reported, the same count)
/// and compares every file with the first.  ATrims (none, or one per file) are the parts
/// taken: a trim the file cannot give is a difference, and where a trimmed file's copy
/// starts (the key frame at or before its start) is a note.  The same files and trims
/// checked again, unchanged on disk since, give the last verdict without being opened
/// again.
TCopyCheck CheckStreamCopy(const std::vector<std::string>& APaths, const std::vector<std::string>& ANames,
                           const std::vector<TJoinTrim>& ATrims = {});

/// Why the output AOutput (its container chosen from the name) cannot hold the streams of
/// the file AFirstPath as they are; empty when it can.
std::string CopyOutputRefusal(const std::string& AFirstPath, const std::string& AOutput);

} // namespace vexmo
