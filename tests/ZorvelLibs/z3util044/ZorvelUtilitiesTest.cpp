/*
 * Checks printf-style formatting into wide strings and the lookup of system error texts. Most
 * formatting cases go through EXPECT_BOTH_FORMATS, which pastes an L prefix onto the format
 * literal and so holds the narrow and wide overloads to one expected result. Cases that the macro
 * cannot express call formatString directly. The error text test builds its expected string with
 * the code from the result without it, so it depends on no particular system wording.
 */
#include "ZorvelUtilities.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "TelemetryTypes.h"

namespace {

using ZorvelUtilities::FormatLastErrorDisplayString;
using ZorvelUtilities::formatString;

// The same result from the narrow and the wide overload, whatever the format holds.
#define EXPECT_BOTH_FORMATS(expected, format, ...)                                  \
    do {                                                                            \
        EXPECT_EQ(formatString(format, __VA_ARGS__).Str(), expected) << format;     \
        EXPECT_EQ(formatString(L"" format, __VA_ARGS__).Str(), expected) << format; \
    } while (false)

TEST(FormatStringTest, PercentSTakesWideTextInBothOverloads) {
    const CZString name(L"Z\u00f6rvel \u6587\U0001F600");
    const std::wstring wide = L"w\u00e9";
    EXPECT_BOTH_FORMATS(L"[Z\u00f6rvel \u6587\U0001F600]", "[%s]", name);
    // A std::wstring object and a raw wide pointer must both work as %s arguments, without a cast
    // at the call.
    EXPECT_BOTH_FORMATS(L"w\u00e9|w\u00e9", "%s|%s", wide, wide.c_str());
    EXPECT_BOTH_FORMATS(L"w\u00e9", "%ls", wide);
    EXPECT_BOTH_FORMATS(L"x\u00e9", "%s", "x\xc3\xa9");  // narrow text is UTF-8
    EXPECT_BOTH_FORMATS(L"x\u00e9", "%s", std::string("x\xc3\xa9"));
    // The cast keeps the argument a typed wide pointer; a bare nullptr would have a type of its
    // own.
    EXPECT_BOTH_FORMATS(L"(null)", "%s", static_cast<const wchar_t*>(nullptr));
    EXPECT_BOTH_FORMATS(L"  ab|ab  |a", "%4s|%-4s|%.1s", L"ab", L"ab", L"ab");
    // Called directly because in a wide literal \xc3\xb6 would be two characters, not the UTF-8
    // bytes of one.
    EXPECT_EQ(formatString("Z\xc3\xb6rvel %s", L"\u6587").Str(), L"Z\u00f6rvel \u6587");  // the format too
}

TEST(FormatStringTest, IntegersPrintTheirWholeValueWhateverTheLengthModifier) {
    const std::int64_t above2to31 = 2147483649LL;  // 2^31 + 1: cut to 32 bits it would be negative
    const std::int64_t microseconds = 1LL << 40;
    const std::uint64_t large = 18446744073709551615ULL;
    EXPECT_BOTH_FORMATS(L"2147483649", "%ld", above2to31);
    EXPECT_BOTH_FORMATS(L"1099511627776 us", "%ld us", microseconds);
    EXPECT_BOTH_FORMATS(L"1099511627776", "%lld", microseconds);
    EXPECT_BOTH_FORMATS(L"1099511627776", "%I64d", microseconds);
    EXPECT_BOTH_FORMATS(L"1099511627776", "%jd", microseconds);
    EXPECT_BOTH_FORMATS(L"18446744073709551615", "%lu", large);
    EXPECT_BOTH_FORMATS(L"18446744073709551615", "%llu", large);
    EXPECT_BOTH_FORMATS(L"4294967296", "%zu", static_cast<std::size_t>(1ULL << 32));
    // C printf would convert to short here and print 70000 - 65536 = 4464; the formatter must
    // ignore the narrowing. Likewise %hhu would turn 300 into 44.
    EXPECT_BOTH_FORMATS(L"70000", "%hd", 70000);
    EXPECT_BOTH_FORMATS(L"300", "%hhu", 300);
    EXPECT_BOTH_FORMATS(L"-5", "%ld", -5L);
    EXPECT_BOTH_FORMATS(L"ffffffffff", "%llx", 0xFFFFFFFFFFLL);
    EXPECT_BOTH_FORMATS(L"1", "%d", RunEventType_AutoRun);
}

TEST(FormatStringTest, OtherConversionsFollowPrintf) {
    EXPECT_BOTH_FORMATS(L"100% done", "%d%% done", 100);
    // The L modifier must accept a plain double, whereas C printf requires a long double for it.
    EXPECT_BOTH_FORMATS(L" 3.14|2.50", "%5.2f|%.2Lf", 3.14159, 2.5);
    EXPECT_BOTH_FORMATS(L"ff|00FF|0x1f", "%x|%04X|%#x", 255, 255, 31);
    EXPECT_BOTH_FORMATS(L"x|\u00e9", "%c|%lc", L'x', L'\u00e9');
    // The star takes its width from the argument list, so 5 is consumed before the first 42.
    EXPECT_BOTH_FORMATS(L"   42|42   ", "%*d|%-5d", 5, 42, 42);
    EXPECT_BOTH_FORMATS(L"b a", "%2$s %1$s", L"a", L"b");
    // The macro needs at least one argument after the format, so formats without any are checked
    // directly.
    EXPECT_EQ(formatString("no conversions").Str(), L"no conversions");
    EXPECT_EQ(formatString(L"").Str(), L"");
}

TEST(FormatStringTest, MalformedFormatsGiveAFaultTextInsteadOfThrowing) {
    const struct {
        const char* m_Format;  // format given
        int m_Arguments;       // arguments passed (0 or 1)
    } cases[] = {
        {"%d and %d", 1},                         // too few arguments
        {"%", 0},         {"50%", 1}, {"%y", 1},  // no such conversion
        {"%ld", 0},       {"%n", 1},
    };
    for (const auto& c : cases) {
        CZString narrow;
        CZString wide;
        // Widening char by char is enough because the formats in the table are plain ASCII.
        const std::wstring wideFormat(c.m_Format, c.m_Format + std::char_traits<char>::length(c.m_Format));
        // The number of arguments is fixed at compile time, so each count needs its own call.
        if (c.m_Arguments == 0) {
            EXPECT_NO_THROW(narrow = formatString(c.m_Format));
            EXPECT_NO_THROW(wide = formatString(wideFormat.c_str()));
        } else {
            EXPECT_NO_THROW(narrow = formatString(c.m_Format, 7));
            EXPECT_NO_THROW(wide = formatString(wideFormat.c_str(), 7));
        }
        for (const CZString* result : {&narrow, &wide}) {
            // With start position 0, rfind can match only at the beginning, which makes this a
            // prefix test.
            EXPECT_EQ(result->Str().rfind(L"<format error: ", 0), 0u) << c.m_Format;
            EXPECT_NE(result->Str().find(L"format \"" + wideFormat + L"\""), std::wstring::npos)
                << c.m_Format;
        }
    }
    // Null formats stay out of the table, whose loop measures the string's length. The casts
    // choose the overload.
    EXPECT_EQ(formatString(static_cast<const char*>(nullptr)).Str().rfind(L"<format error: ", 0), 0u);
    EXPECT_EQ(formatString(static_cast<const wchar_t*>(nullptr), 1).Str().rfind(L"<format error: ", 0), 0u);
}

TEST(FormatLastErrorDisplayStringTest, TextWithoutLineEndAndTheCodeWhenAsked) {
    // The codes the Linux layer and the appends set, but 223 (a file too large), which Wine's
    // system texts lack.
    for (const unsigned long code :
         {0ul,  2ul,  3ul,   4ul,   5ul,   6ul,   8ul,   13ul,  19ul,  31ul,   33ul,   50ul,
          80ul, 87ul, 112ul, 123ul, 183ul, 203ul, 206ul, 288ul, 487ul, 1117ul, 1609ul, 1921ul}) {
        const std::wstring text = FormatLastErrorDisplayString(code, false).Str();
        // Stops the test here on an empty text, since the back() calls below need at least one
        // character.
        ASSERT_FALSE(text.empty()) << code;
        // The fallback text would mean that the code was not recognised.
        EXPECT_NE(text, L"Unknown error.") << code;
        EXPECT_NE(text.back(), L'\n') << code;
        EXPECT_NE(text.back(), L'\r') << code;
        EXPECT_EQ(FormatLastErrorDisplayString(code, true).Str(),
                  text + L" (error " + std::to_wstring(code) + L")");
    }
    // Guards against one generic text being returned for every code.
    EXPECT_NE(FormatLastErrorDisplayString(2, false).Str(), FormatLastErrorDisplayString(5, false).Str());
    // An unknown code still gets its number, in decimal: 0x2FFFFFFF is 805306367.
    EXPECT_EQ(FormatLastErrorDisplayString(0x2FFFFFFFul, true).Str(), L"Unknown error. (error 805306367)");
}

}  // namespace
