#pragma once
// File sizes for display and the local time zone.
#include <cstdint>
#include <string>

namespace vexmo {

// "%.2f GB" above 1 GiB, "%.2f MB" above 1 MiB, "%.2f KB" above 1 KiB, else "%d Byte".
std::string FormatFileSize(int64_t ASize);

// The standard (non-daylight) offset of local time from UTC: "UTC" when zero, else
// "UTC+hh:mm" / "UTC-hh:mm".
std::string UtcOffsetText();
// The same offset in days.
double LocalTimeZoneDays();
// Unix seconds as a local date-time in days since 1899-12-30 (1970-01-01 is day 25569).
double UnixToLocalDateTime(int64_t ASeconds);

} // namespace vexmo
