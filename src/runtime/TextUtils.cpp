/*
 * Converts text between UTF-8, UTF-16 and Latin-1, and formats text and timestamps for output. Two
 * private helpers carry the UTF-8 work: DecodeUtf8 reads one strictly checked code point and
 * AppendUtf8 writes one. The lenient conversion replaces what fails to decode, whereas the UTF-16
 * conversions give up on the first bad unit and leave the output empty. They build their result in
 * a local string and move it out only on success.
 */
#include "runtime/TextUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/Assert.h"
#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

constexpr char32_t ReplacementChar = 0xFFFD;

// Decodes one code point at APos; returns false for an ill-formed sequence (overlong
// forms, surrogates and values above U+10FFFF included).  ALen receives the number of
// bytes consumed (1 for an ill-formed lead byte).
bool DecodeUtf8(const unsigned char* AText, size_t ASize, size_t APos, char32_t& ACode,
                size_t& ALen) {
    const unsigned char c = AText[APos];
    // Stays 1 on every failure path, so callers that continue advance by a single byte and look at
    // the next one afresh. The cut-off sequence E2 82 therefore counts as two errors.
    ALen = 1;
    if (c < 0x80) {
        ACode = c;
        return true;
    }
    size_t need;
    char32_t code;
    char32_t min;
    if ((c & 0xE0) == 0xC0) {
        // The lead byte gives the number of continuation bytes, the top bits of the code and the
        // smallest value that needs this length.
        need = 1, code = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        need = 2, code = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        need = 3, code = c & 0x07, min = 0x10000;
    } else {
        return false;
    }
    // The last continuation byte sits at APos + need, so that index itself has to lie inside the
    // text.
    if (APos + need >= ASize)
        return false;
    for (size_t i = 1; i <= need; ++i) {
        const unsigned char cc = AText[APos + i];
        if ((cc & 0xC0) != 0x80)
            return false;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (cc & 0x3F);
    }
    // The minimum catches overlong forms: C0 AF would decode to 0x2F, which fits in one byte.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return false;
    ACode = code;
    ALen = need + 1;
    return true;
}

// Writes the shortest form, so U+00E9 becomes C3 A9. The value is not checked here; callers pass
// only code points that are valid in UTF-8.
void AppendUtf8(std::string& AOut, char32_t ACode) {
    if (ACode < 0x80) {
        AOut += static_cast<char>(ACode);
    } else if (ACode < 0x800) {
        AOut += static_cast<char>(0xC0 | (ACode >> 6));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
        AOut += static_cast<char>(0xE0 | (ACode >> 12));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
        AOut += static_cast<char>(0xF0 | (ACode >> 18));
        AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    }
}

bool IsWellFormedUtf8(const std::string& AText) {
    const auto* p = reinterpret_cast<const unsigned char*>(AText.data());
    char32_t code;
    size_t len;
    for (size_t i = 0; i < AText.size(); i += len)
        if (!DecodeUtf8(p, AText.size(), i, code, len))
            return false;
    return true;
}

} // namespace

std::string Utf8ToString(const std::string& AText) {
    std::string out;
    out.reserve(AText.size());
    const auto* p = reinterpret_cast<const unsigned char*>(AText.data());
    char32_t code;
    size_t len;
    for (size_t i = 0; i < AText.size(); i += len)
        AppendUtf8(out, DecodeUtf8(p, AText.size(), i, code, len) ? code : ReplacementChar);
    return out;
}

std::string Utf8ToString(const char* AText) { return Utf8ToString(std::string(AText ? AText : "")); }

std::string Utf8ToDisplayString(const char* AText) {
    if (!AText)
        return {};
    const size_t size = std::strlen(AText);
    // Without the decoder, or from 256 bytes on, no repair is tried.
    if (!av::util.av_utf8_decode || size >= 256)
        return Utf8ToString(AText);
    std::string bytes;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(AText);
    const uint8_t* end = p + size;
    while (p < end) {
        int32_t code = 0;
        // The decoder moves p past the code point it read, which is what drives the loop. A code
        // of 256 or more cannot be a byte, so the text was not encoded twice.
        if (av::util.av_utf8_decode(&code, &p, end, 0) < 0 || code >= 256)
            return Utf8ToString(AText);
        bytes += static_cast<char>(code);
    }
    // Decides between the two readings. C3 83 C2 A9 yields the bytes C3 A9, which are well formed
    // and used; a plain C3 A9 yields the lone byte E9, which is not, so the original text is kept.
    return IsWellFormedUtf8(bytes) ? bytes : Utf8ToString(AText);
}

std::string EscapeControlCharacters(const std::string& AText) {
    auto escape = [](const char* AFormat, unsigned ACode) {
        char buf[8];
        std::snprintf(buf, sizeof buf, AFormat, ACode);
        return std::string(buf);
    };
    std::string out;
    out.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
        const auto c = static_cast<unsigned char>(AText[i]);
        // U+0080 to U+009F are encoded as C2 followed by a byte equal to the code point, so the
        // second byte can be printed as the code. Other characters led by C2 fall through and are
        // copied.
        if (c == 0xC2 && i + 1 < AText.size()) {
            const auto next = static_cast<unsigned char>(AText[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {  // a C1 control character in UTF-8
                out += escape("\\u%04x", next);
                ++i;
                continue;
            }
        }
        // Bytes from 0x80 up pass here too, which keeps multi-byte characters intact.
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += escape("\\x%02x", c); break;
        }
    }
    return out;
}

int Utf8ToWide(const std::string& AText, std::u16string& AOut) {
    AOut.clear();
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(AText.data());
    char32_t code;
    size_t len;
    for (size_t i = 0; i < AText.size(); i += len) {
        if (!DecodeUtf8(p, AText.size(), i, code, len))
            return 0;
        if (code >= 0x10000) {
            // Splits the code into a surrogate pair of ten bits each: U+1F600 leaves 0xF600,
            // giving D83D and DE00.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    AOut = std::move(out);
    return static_cast<int>(AOut.size());
}

int WideToMultiByte(int ACodePage, const std::u16string& AText, std::string& AOut) {
    AOut.clear();
    if (ACodePage != CP_UTF8 && ACodePage != CP_LATIN1)
        return -1;
    std::string out;
    for (size_t i = 0; i < AText.size(); ++i) {
        char32_t code = AText[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 &&
            AText[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair before the code page is looked at, so D83D DE00 becomes
            // 0x1F600 and is then rejected for Latin-1 as one character.
            code = 0x10000 + ((code - 0xD800) << 10) + (AText[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            return 0;
        }
        if (ACodePage == CP_LATIN1) {
            if (code > 0xFF)
                return 0;
            out += static_cast<char>(code);
        } else {
            AppendUtf8(out, code);
        }
    }
    AOut = std::move(out);
    return static_cast<int>(AOut.size());
}

int WideToUtf8(const std::u16string& AText, std::string& AOut) {
    return WideToMultiByte(CP_UTF8, AText, AOut);
}

std::array<char, Utf8BufferSize> StringToUtf8Buffer(const std::string& AText) {
    std::array<char, Utf8BufferSize> buf{};
    // One byte is held back so that the zero fill always leaves a terminator.
    size_t n = std::min(AText.size(), Utf8BufferSize - 1);
    // Do not cut a multi-byte character in two.
    if (n < AText.size())
        while (n > 0 && (static_cast<unsigned char>(AText[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(buf.data(), AText.data(), n);
    return buf;
}

std::string TimestampText(int64_t ATimestamp) {
    if (ATimestamp == AV_NOPTS_VALUE)
        return "NOPTS";
    return std::to_string(ATimestamp);
}

std::string TimestampTimeText(int64_t ATimestamp, AVRational ATimeBase) {
    if (ATimestamp == AV_NOPTS_VALUE)
        return "NOPTS";
    char buf[64];
    // The conversion to double comes first, so the product cannot overflow an integer and
    // fractions survive: 45000 at 1/90000 prints 0.5.
    std::snprintf(buf, sizeof buf, "%.6g",
                  static_cast<double>(ATimestamp) * ATimeBase.num / ATimeBase.den);
    return buf;
}

int CompareBytes(const void* A, const void* B, size_t ACount) {
    VX_ASSERT(A != nullptr && B != nullptr && ACount > 0);
    // Bytes compare as unsigned, so 0x80 ranks above 0x7F whatever the sign of char.
    const auto* a = static_cast<const unsigned char*>(A);
    const auto* b = static_cast<const unsigned char*>(B);
    for (size_t i = 0; i < ACount; ++i) {
        if (a[i] > b[i])
            return 1;
        if (a[i] < b[i])
            return -1;
    }
    return 0;
}

} // namespace vexmo
