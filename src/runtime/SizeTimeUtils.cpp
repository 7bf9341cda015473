#include "runtime/SizeTimeUtils.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vexmo {

namespace {

constexpr double UnixEpochDay = 25569.0;

// Seconds local standard time is ahead of UTC; the C library's `timezone` holds the
// standard bias (seconds west of UTC) of the zone TZ names.
long StandardOffsetSeconds() {
    tzset();
    return -timezone;
}

} // namespace

std::string FormatFileSize(int64_t ASize) {
    char buf[64];
    if (ASize > 1073741824)
        std::snprintf(buf, sizeof buf, "%.2f GB", ASize / 1073741824.0);
    else if (ASize > 1048576)
        std::snprintf(buf, sizeof buf, "%.2f MB", ASize / 1048576.0);
    else if (ASize > 1024)
        std::snprintf(buf, sizeof buf, "%.2f KB", ASize / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%d Byte", static_cast<int>(ASize));
    return buf;
}

std::string UtcOffsetText() {
    const long offset = StandardOffsetSeconds();
    if (offset == 0)
        return "UTC";
    const long a = std::labs(offset);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%s%.2ld:%.2ld", "UTC", offset > 0 ? "+" : "-", a / 3600,
                  a % 3600 / 60);
    return buf;
}

double LocalTimeZoneDays() { return StandardOffsetSeconds() / 60 / 1440.0; }

double UnixToLocalDateTime(int64_t ASeconds) {
    return ASeconds / 86400.0 + LocalTimeZoneDays() + UnixEpochDay;
}

} // namespace vexmo
