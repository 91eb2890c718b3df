/*
 * Pins down the exact bytes of one line of the debug log. The fields are separated by single
 * spaces and the message comes last, so a reader can split off the leading fields and take the
 * rest as text. Escaping keeps that layout intact whatever a message, method or file name
 * contains.
 */
#include "DebugLogLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ZorvelUtilities::FormatDebugLogLine;

// Time, process and thread are fixed, so the expected lines can be written out in full; the
// defaults leave method and file empty, which shows as "- -".
std::string Line(const CZString& text, const wchar_t* file = L"", unsigned line = 0,
                 const wchar_t* method = L"") {
    return FormatDebugLogLine("2026-12-16T13:35:35.123Z", 4242, 4243,
                              ZorvelDebugMessage(text, file, line, method));
}

// Without a file the line number goes too: 57 gives "-", not ":57". An empty message still leaves
// the space that ends the file field.
TEST(DebugLogLineTest, FieldsInOrderWithDashForHiddenOnes) {
    EXPECT_EQ(Line(L"START : TelemetryHelper::WinMain", L"src\\TelemetryHelper\\Main", 57, L"wWinMain"),
              "2026-12-16T13:35:35.123Z pid=4242 tid=4243 wWinMain src\\TelemetryHelper\\Main:57 "
              "START : TelemetryHelper::WinMain\n");
    EXPECT_EQ(Line(L"text", L"", 57, L""), "2026-12-16T13:35:35.123Z pid=4242 tid=4243 - - text\n");
    EXPECT_EQ(Line(L"text", L"", 57, L"Master::Run"),
              "2026-12-16T13:35:35.123Z pid=4242 tid=4243 Master::Run - text\n");
    EXPECT_EQ(Line(L"", L"f", 1, L""), "2026-12-16T13:35:35.123Z pid=4242 tid=4243 - f:1 \n");
}

// Newline, carriage return and tab get their short escapes, other control characters two uppercase
// hex digits, so a message cannot start a second line. A backslash is not doubled, so escaped text
// cannot be turned back with certainty. A lone surrogate becomes U+FFFD, which keeps the output
// valid UTF-8.
TEST(DebugLogLineTest, ControlCharactersAreEscapedAndTheRestIsVerbatim) {
    const struct {
        std::wstring m_Text;  // message text
        std::string m_Shown;  // as it ends the line
    } cases[] = {
        {L"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::wstring(L"nul\0end", 7), "nul\\x00end"},
        {L"\x01\x1b\x1f\x7f", "\\x01\\x1B\\x1F\\x7F"},
        {L"c1\u0085\u009f", "c1\\x85\\x9F"},
        {L"  spaced  out  ", "  spaced  out  "},
        {L"back\\slash \"quoted\" 100%", "back\\slash \"quoted\" 100%"},
        {L"Z\u00f6rvel \u6587 \U0001F600 \u2028", "Z\xc3\xb6rvel \xe6\x96\x87 \xf0\x9f\x98\x80 \xe2\x80\xa8"},
        {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Line(CZString(c.m_Text)),
                  "2026-12-16T13:35:35.123Z pid=4242 tid=4243 - - " + c.m_Shown + "\n")
            << "case " << (&c - cases);
    }
}

// A space is escaped in these two fields but not in the message, because here it would read as the
// end of the field.
TEST(DebugLogLineTest, MethodAndFileStayOneFieldEach) {
    EXPECT_EQ(Line(L"x", L"C:\\Program Files\\a\nb.cpp", 3, L"A::B c"),
              "2026-12-16T13:35:35.123Z pid=4242 tid=4243 A::B\\x20c C:\\Program\\x20Files\\a\\nb.cpp:3 x\n");
}

}  // namespace
