/*
 * Checks the conversions between UTF-8, UTF-16 and wide text, on targets where wchar_t holds
 * either UTF-16 units or whole code points. Results are mostly compared as code points or encoded
 * bytes, so the same expectations hold for both widths. Malformed input is covered from both
 * sides: bad UTF-8 bytes and unpaired surrogates.
 */
#include "TextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ZorvelUtilities::FromUtf16;
using ZorvelUtilities::FromUtf8;
using ZorvelUtilities::NextCodePoint;
using ZorvelUtilities::ToUtf16;
using ZorvelUtilities::ToUtf8;

// The code points of wide text, however the target stores them.
std::u32string CodePoints(const std::wstring& text) {
    std::u32string points;
    // The loop header has no increment because NextCodePoint moves i past what it read, one unit
    // or a surrogate pair.
    for (std::size_t i = 0; i < text.size();) {
        points.push_back(NextCodePoint(text, i));
    }
    return points;
}

std::wstring Units(std::initializer_list<unsigned> units) {
    std::wstring text;
    for (const unsigned unit : units) {
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

// The number of U+FFFD depends on how far a sequence was valid. E2 82 is a proper start of a
// three-byte form and gives one, while in E0 80 AF the 80 may not follow E0, so each of the three
// bytes gives its own. Literals such as "\xe2\x82" "A" are split because the A would otherwise be
// read as another hex digit.
TEST(TextEncodingTest, FromUtf8DecodesValidTextAndReplacesEachBadSubsequenceOnce) {
    const struct {
        const char* m_Utf8;     // input bytes
        std::u32string m_Code;  // expected code points
    } cases[] = {
        {"", U""},
        {"plain", U"plain"},
        {"Z\xc3\xb6rvel", U"Z\u00f6rvel"},
        {"\xe2\x82\xac", U"\u20ac"},
        {"\xef\xbf\xbf", U"\uffff"},
        {"\xf0\x9f\x98\x80", U"\U0001F600"},
        {"\xf4\x8f\xbf\xbf", U"\U0010FFFF"},
        {"\x80", U"\ufffd"},  // stray continuation byte
        {"\xff", U"\ufffd"},
        {"\xc3", U"\ufffd"},      // truncated at the end
        {"\xe2\x82", U"\ufffd"},  // one U+FFFD for the whole truncated form
        {"\xe2\x82"
         "A",
         U"\ufffdA"},
        {"\xf0\x9f\x98"
         "A",
         U"\ufffdA"},
        {"\xc0\xaf", U"\ufffd\ufffd"},                      // overlong
        {"\xe0\x80\xaf", U"\ufffd\ufffd\ufffd"},            // overlong
        {"\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},            // an encoded surrogate
        {"\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
        {"a\xf8\x88\x80\x80\x80z", U"a\ufffd\ufffd\ufffd\ufffd\ufffdz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodePoints(FromUtf8(c.m_Utf8)), c.m_Code) << "case " << (&c - cases);
    }
}

TEST(TextEncodingTest, EveryScalarValueRoundTripsThroughUtf8) {
    // Surrogates are skipped because they are not scalar values and have no valid UTF-8 form.
    // ASSERT stops at the first bad value instead of reporting up to a million of them.
    for (char32_t value = 0; value <= 0x10FFFF; ++value) {
        if (ZorvelUtilities::IsSurrogate(value)) {
            continue;
        }
        std::string utf8;
        ZorvelUtilities::AppendUtf8(utf8, value);
        const std::size_t expectedSize = value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
        ASSERT_EQ(utf8.size(), expectedSize) << std::hex << static_cast<unsigned>(value);
        const std::wstring wide = FromUtf8(utf8);
        ASSERT_EQ(CodePoints(wide), std::u32string(1, value)) << std::hex << static_cast<unsigned>(value);
        ASSERT_EQ(ToUtf8(wide), utf8) << std::hex << static_cast<unsigned>(value);
        ASSERT_EQ(FromUtf16(ToUtf16(wide)), wide) << std::hex << static_cast<unsigned>(value);
    }
}

// UTF-8 cannot carry a lone surrogate, so each becomes EF BF BD, the encoding of U+FFFD.
TEST(TextEncodingTest, ToUtf8WritesLoneSurrogatesAsReplacementAndPairsAsOneCharacter) {
    EXPECT_EQ(ToUtf8(Units({'a', 0xD800, 'b'})),
              "a\xef\xbf\xbd"
              "b");
    EXPECT_EQ(ToUtf8(Units({0xDC00})), "\xef\xbf\xbd");
    EXPECT_EQ(ToUtf8(Units({0xD83D})), "\xef\xbf\xbd");                      // a lead at the very end
    EXPECT_EQ(ToUtf8(Units({0xDE00, 0xD83D})), "\xef\xbf\xbd\xef\xbf\xbd");  // wrong order
    // A pair held as two units, as Windows always holds it (and Linux text may), is one character.
    EXPECT_EQ(ToUtf8(Units({0xD83D, 0xDE00})), "\xf0\x9f\x98\x80");
    EXPECT_EQ(ToUtf8(L"\U0001F600"), "\xf0\x9f\x98\x80");
}

// Unlike ToUtf8, the UTF-16 conversions must pass lone surrogates through unchanged, so that any
// sequence of units survives the round trip.
TEST(TextEncodingTest, Utf16ConversionsEncodePairsAndKeepLoneSurrogates) {
    const std::u16string cases[] = {
        u"",
        u"plain \u00e9\uffff",
        u"a\U0001F600b",
        std::u16string{u'a', char16_t(0xD800), u'b'},
        std::u16string{char16_t(0xDC00), char16_t(0xD800)},
        std::u16string{u'x', char16_t(0xD83D)},
    };
    for (const std::u16string& utf16 : cases) {
        EXPECT_EQ(ToUtf16(FromUtf16(utf16)), utf16) << "case " << (&utf16 - cases);
    }
    // The round trip alone would not notice a pair that was never combined or split, so both
    // directions are also checked against fixed values.
    EXPECT_EQ(ToUtf16(L"\U0001F600"), (std::u16string{char16_t(0xD83D), char16_t(0xDE00)}));
    EXPECT_EQ(CodePoints(FromUtf16(u"\U0001F600")), U"\U0001F600");
    EXPECT_EQ(CodePoints(FromUtf16(std::u16string{char16_t(0xD800), u'a'})), (std::u32string{0xD800, U'a'}));
}

}  // namespace
