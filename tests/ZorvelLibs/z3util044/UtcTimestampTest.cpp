/*
 * Checks the UTC timestamp text, first for fixed times against exact strings, then for the current
 * time against its format and two surrounding clock readings.
 */
#include "UtcTimestamp.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace std::chrono;

TEST(UtcTimestampTest, IsoFormatWithMilliseconds) {
    // The 2024 row adds 999 microseconds to show that the rest is cut off; rounding up would carry
    // into March.
    const struct {
        system_clock::time_point m_When;  // time formatted
        const char* m_Text;               // expected text
    } cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms + 999us, "2024-02-29T23:59:59.999Z"},
        {sys_days{2026y / December / 16} + 13h + 35min + 35s + 123ms, "2026-12-16T13:35:35.123Z"},
        {sys_days{2100y / March / 1} + 7ms, "2100-03-01T00:00:00.007Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZorvelUtilities::FormatUtcTimestamp(c.m_When), c.m_Text);
    }
}

TEST(UtcTimestampTest, CurrentTimeIsNow) {
    const std::string before = ZorvelUtilities::FormatUtcTimestamp(floor<milliseconds>(system_clock::now()));
    const std::string now = ZorvelUtilities::CurrentUtcTimestamp();
    const std::string after = ZorvelUtilities::FormatUtcTimestamp(system_clock::now());
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << now;
    // Comparing as text works because the fields have fixed widths and run from year to
    // millisecond. Equality is allowed, as all three may fall into one millisecond.
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}  // namespace
