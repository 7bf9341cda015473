#pragma once
// One log line on its way through the logging pipeline: a fixed-size record that moves
// by value through preallocated rings, so lines up to 2047 bytes need no allocation.
// Longer texts live in LongText, a heap buffer owned by the item.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/LogLevel.h"

namespace vexmo {

class TObject;

constexpr size_t LogTextSize = 2048;
constexpr size_t LogPrefixSize = 256;

struct TLogItem {
    // When the item was created or last repeated.
    std::chrono::system_clock::time_point Time{};
    // 1 for lines written through the log worker, 0 for lines of the media libraries.
    uint32_t FromComponent = 0;
    // The sending object of a component line; nullptr for library lines.
    TObject* SenderObject = nullptr;
    // The library's logging context of a library line; nullptr for component lines.
    void* Context = nullptr;
    uint32_t ThreadID = 0;
    TLogLevel Level = llQuiet;
    // Number of identical lines folded into this one.
    uint32_t RepeatCount = 0;
    std::unique_ptr<char[]> LongText;
    uint32_t LongTextSize = 0;
    // Written without time, thread id, source prefix and level tag.
    uint32_t Plain = 0;
    char Text[LogTextSize] = {};
    char Prefix[LogPrefixSize] = {};

    TLogItem() = default;
    TLogItem(TLogItem&&) = default;
    TLogItem& operator=(TLogItem&&) = default;
    TLogItem(const TLogItem&) = delete;
    TLogItem& operator=(const TLogItem&) = delete;

    // Back to the zero-filled state; releases the long text.
    void Clear();
    // A copy with a long text of its own.
    TLogItem Clone() const;

    // The text: LongText when there is one, else Text.
    const char* Data() const { return LongText ? LongText.get() : Text; }
    char* Data() { return LongText ? LongText.get() : Text; }
    size_t Capacity() const { return LongText ? LongTextSize : LogTextSize; }

    // Stores ALength bytes of AText; a text that does not fit Text goes into a LongText
    // of ALongSize(ALength) bytes.
    void SetText(const char* AText, size_t ALength, size_t (*ALongSize)(size_t));
    // Moves the current text into a LongText of ASize bytes (at least the text's size).
    void GrowLongText(size_t ASize);
    void SetPrefix(const char* APrefix);
};

// LongText sizes: a component line takes its length plus one raised to the next multiple
// of 16 (plus 16 when it already is one); the rest of a library line after its last line
// feed takes its length plus one raised to the next multiple of 2048.
size_t ComponentLongTextSize(size_t ALength);
size_t RemainderLongTextSize(size_t ALength);

} // namespace vexmo
