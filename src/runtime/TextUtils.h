#pragma once
// Text conversions between the component set's strings and the media libraries' text.
//
// Strings are UTF-8 std::string throughout; UTF-16 conversions (std::u16string) exist for
// callers that need them.  Timestamps printed by debug lines are formatted here.
#include <array>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

namespace vexmo {

constexpr int CP_UTF8 = 65001;
constexpr int CP_LATIN1 = 28591;
constexpr size_t Utf8BufferSize = 2048;

// Standard UTF-8 decoding: well-formed text is returned as is, every ill-formed sequence
// becomes U+FFFD.
std::string Utf8ToString(const char* AText);
std::string Utf8ToString(const std::string& AText);

// Text from the media libraries for display.  When the library's code-point decoder is
// loaded and the text is shorter than 256 bytes, it is decoded code point by code point;
// if every code point is below 256 and decoding never fails, the code points taken as
// bytes form an 8-bit text in the system's code page (UTF-8 on Linux), which is used
// when it is well formed.  That repairs text that was encoded twice.  Every other case
// gives Utf8ToString(AText).
std::string Utf8ToDisplayString(const char* AText);

// Text made safe for a terminal: control characters (below U+0020, U+007F and the C1
// range U+0080..U+009F) are written as escapes ("\n", "\r", "\t", "\x1b", "\u009b"),
// so that text from a file cannot move the cursor, start an escape sequence or begin a
// line of its own.  Printable characters, including non-ASCII UTF-8, stay as they are.
std::string EscapeControlCharacters(const std::string& AText);

// UTF-8 to UTF-16 with strict checking: returns the number of UTF-16 units (>0), 0 when
// the text does not convert (AOut is then empty).
int Utf8ToWide(const std::string& AText, std::u16string& AOut);
// UTF-16 to a code page (CP_UTF8 or CP_LATIN1): the number of bytes, 0 when the text
// does not convert (unpaired surrogates for UTF-8, characters above U+00FF for Latin-1),
// -1 for a code page that is not supported.
int WideToMultiByte(int ACodePage, const std::u16string& AText, std::string& AOut);
int WideToUtf8(const std::u16string& AText, std::string& AOut);

// A zero-filled buffer holding the UTF-8 text and its terminator.  A text of 2048 bytes
// or more is cut at the last whole character that fits in 2047 bytes.
std::array<char, Utf8BufferSize> StringToUtf8Buffer(const std::string& AText);

// "NOPTS" for the library's no-timestamp value, else the decimal integer.
std::string TimestampText(int64_t ATimestamp);
// "NOPTS", else "%.6g" of the timestamp in seconds.
std::string TimestampTimeText(int64_t ATimestamp, AVRational ATimeBase);

// Compares ACount bytes in order: 1 at the first byte where A is greater, -1 where it is
// smaller, 0 when all are equal.  Null buffers or a zero count fail an assertion.
int CompareBytes(const void* A, const void* B, size_t ACount);

} // namespace vexmo
