// Calendar arithmetic of <chrono>: no gmtime_r / gmtime_s split between the targets.
#include "UtcTimestamp.h"

#include <fmt/format.h>

namespace ZorvelUtilities {

std::string FormatUtcTimestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Rounds down rather than toward zero, so times before 1970 work as well: one millisecond
    // before the epoch falls on 1969-12-31 at 23:59:59.999, not on a negative time of day.
    const auto milliseconds = floor<std::chrono::milliseconds>(when);
    const auto day = floor<days>(milliseconds);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::milliseconds> time{milliseconds - day};
    // The calendar types are cast to plain numbers so that the zero-padded widths apply.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(),
                       time.subseconds().count());
}

std::string CurrentUtcTimestamp() { return FormatUtcTimestamp(std::chrono::system_clock::now()); }

}  // namespace ZorvelUtilities
