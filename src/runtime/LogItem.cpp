/*
 * Fills, copies and enlarges the text of a log record, which sits in an inline array or, when too
 * long, in a heap buffer. Data() prefers the heap buffer, so a switch to it also empties the
 * inline text, and SetText frees an old buffer first.
 */
#include "runtime/LogItem.h"

#include <algorithm>
#include <cstring>

namespace vexmo {

void TLogItem::Clear() {
    *this = TLogItem();
}

TLogItem TLogItem::Clone() const {
    TLogItem r;
    r.Time = Time;
    r.FromComponent = FromComponent;
    r.SenderObject = SenderObject;
    r.Context = Context;
    r.ThreadID = ThreadID;
    r.Level = Level;
    r.RepeatCount = RepeatCount;
    r.Plain = Plain;
    std::memcpy(r.Text, Text, sizeof Text);
    std::memcpy(r.Prefix, Prefix, sizeof Prefix);
    if (LongText) {
        r.LongText = std::make_unique<char[]>(LongTextSize);
        std::memcpy(r.LongText.get(), LongText.get(), LongTextSize);
        r.LongTextSize = LongTextSize;
    }
    return r;
}

void TLogItem::SetText(const char* AText, size_t ALength, size_t (*ALongSize)(size_t)) {
    LongText.reset();
    LongTextSize = 0;
    char* dst = Text;
    // The terminator needs a byte too: 2047 bytes still fit, 2048 go to the heap.
    if (ALength >= LogTextSize) {
        LongTextSize = static_cast<uint32_t>(ALongSize(ALength));
        LongText = std::make_unique<char[]>(LongTextSize);
        dst = LongText.get();
        Text[0] = '\0';
    }
    std::memcpy(dst, AText, ALength);
    dst[ALength] = '\0';
}

void TLogItem::GrowLongText(size_t ASize) {
    const size_t length = std::strlen(Data());
    ASize = std::max(ASize, length + 1);
    auto buffer = std::make_unique<char[]>(ASize);
    std::memcpy(buffer.get(), Data(), length + 1);
    // Only now may an old buffer go, since the copy above may have read from it.
    LongText = std::move(buffer);
    LongTextSize = static_cast<uint32_t>(ASize);
    Text[0] = '\0';
}

void TLogItem::SetPrefix(const char* APrefix) {
    const size_t length = std::min(std::strlen(APrefix), LogPrefixSize - 1);
    std::memcpy(Prefix, APrefix, length);
    Prefix[length] = '\0';
}

// Length 14 gives 16 bytes, 15 already gives 32.
size_t ComponentLongTextSize(size_t ALength) { return ((ALength + 1) / 16 + 1) * 16; }

// Length 2047 gives 2048 bytes, 2048 gives 4096.
size_t RemainderLongTextSize(size_t ALength) { return ((ALength + 1 + 2047) / 2048) * 2048; }

} // namespace vexmo
