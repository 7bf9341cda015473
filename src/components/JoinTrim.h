#pragma once
// The part of a file that a join takes: from a start to an end, both in µs of the file's
// own time (counted from its start), and the times written for them.
#include <cstdint>
#include <string>

namespace vexmo {

/// The part of a file a join takes (TCustomJoiner::SetTrim).
struct TJoinTrim {
    /// µs of the file's own time where the part starts.
    int64_t From = 0;
    /// µs where it ends; INT64_MIN (the libraries' no-timestamp value): at the file's end.
    int64_t To = INT64_MIN;
    /// Whether the part ends before the file's end.
    bool HasEnd() const { return To != INT64_MIN; }
    /// Whether the part is less than the whole file.
    bool Trimmed() const { return From != 0 || HasEnd(); }
    /// Equal start and end.
    bool operator==(const TJoinTrim&) const = default;
};

/// µs of ADuration (the file's length, <= 0 when unknown) that ATrim keeps; an end past
/// the file's end stops at it.  -1 when the file's length is unknown and the trim has no
/// end.
int64_t TrimmedLength(const TJoinTrim& ATrim, int64_t ADuration);

/// Why ATrim cannot be taken from a file of ADuration µs (<= 0: unknown), without the
/// file's name: a negative time, an end at or before the start, or a start at or after the
/// file's end; empty when it can.
std::string JoinTrimRefusal(const TJoinTrim& ATrim, int64_t ADuration);

/// Seconds ("5", "4.25"), m:ss ("1:20", "1:20.5") or h:mm:ss ("1:02:03.250") into µs in
/// AMicroseconds; a leading "-" gives a negative time.  False for any other text.
bool ParseJoinTime(const std::string& AText, int64_t& AMicroseconds);

} // namespace vexmo
