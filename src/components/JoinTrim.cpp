#include "components/JoinTrim.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "options/MediaText.h"

namespace vexmo {

namespace {

// Whole numbers of more digits would overflow the µs of the result.
constexpr size_t MaxDigits = 9;

bool AllDigits(const std::string& AText) {
    return !AText.empty() && std::all_of(AText.begin(), AText.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool Digits(const std::string& AText) { return AText.size() <= MaxDigits && AllDigits(AText); }

// "ss" or "ss.fff" into µs, rounded to the µs.
bool Seconds(const std::string& AText, int64_t& AMicroseconds) {
    const size_t dot = AText.find('.');
    const std::string whole = AText.substr(0, dot);
    if (!Digits(whole)) return false;
    AMicroseconds = std::stoll(whole) * 1000000;
    if (dot == std::string::npos) return true;
    const std::string fraction = AText.substr(dot + 1);
    if (!AllDigits(fraction)) return false;
    // Whole µs, the seventh digit rounding them.
    AMicroseconds += std::stoll((fraction + "000000").substr(0, 6)) + (fraction.size() > 6 && fraction[6] >= '5');
    return true;
}

} // namespace

int64_t TrimmedLength(const TJoinTrim& ATrim, int64_t ADuration) {
    int64_t end = ADuration > 0 ? ADuration : -1;
    if (ATrim.HasEnd()) end = end < 0 ? ATrim.To : std::min(end, ATrim.To);
    return end < 0 ? -1 : std::max<int64_t>(end - ATrim.From, 0);
}

std::string JoinTrimRefusal(const TJoinTrim& ATrim, int64_t ADuration) {
    if (ATrim.From < 0) return "the start " + MicrosecondsTimeText(ATrim.From) + " is a negative time";
    if (ATrim.HasEnd() && ATrim.To < 0) return "the end " + MicrosecondsTimeText(ATrim.To) + " is a negative time";
    if (ATrim.HasEnd() && ATrim.To <= ATrim.From)
        return "the end " + MicrosecondsTimeText(ATrim.To) + " is not after the start " + MicrosecondsTimeText(ATrim.From);
    if (ADuration > 0 && ATrim.From >= ADuration)
        return "the start " + MicrosecondsTimeText(ATrim.From) + " is not before the file's end " +
               MicrosecondsTimeText(ADuration);
    return "";
}

bool ParseJoinTime(const std::string& AText, int64_t& AMicroseconds) {
    const bool negative = !AText.empty() && AText[0] == '-';
    std::vector<std::string> fields;
    size_t start = negative ? 1 : 0;
    for (;;) {
        const size_t colon = AText.find(':', start);
        fields.push_back(AText.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (fields.size() > 3) return false;
    int64_t seconds = 0;
    if (!Seconds(fields.back(), seconds)) return false;
    // Below the first field, minutes and seconds count up to 59.
    if (fields.size() > 1 && seconds >= 60 * int64_t{1000000}) return false;
    int64_t total = seconds, unit = 60 * int64_t{1000000};
    for (size_t i = fields.size() - 1; i-- > 0; unit *= 60) {
        if (!Digits(fields[i])) return false;
        const int64_t value = std::stoll(fields[i]);
        if (i > 0 && value >= 60) return false;
        total += value * unit;
    }
    AMicroseconds = negative ? -total : total;
    return true;
}

} // namespace vexmo
