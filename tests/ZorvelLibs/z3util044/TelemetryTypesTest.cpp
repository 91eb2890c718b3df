#include "TelemetryTypes.h"

#include "TextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring Units(std::initializer_list<unsigned> units) {
    std::wstring text;
    for (const unsigned unit : units) {
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

TEST(Utf16CodeUnitLessTest, MapOrdersKeysByUtf16CodeUnits) {
    // A supplementary character sorts by its lead surrogate (0xD83D), below U+E000..U+FFFF; plain
    // code point order (std::less on Linux) would put it last.
    PropertyMap map;
    for (const wchar_t* key : {L"\uffff", L"\U0001F600", L"\ue000", L"\ud7ff", L"a", L"", L"\U0001F600x"}) {
        map[key] = L"v";
    }
    std::vector<std::wstring> keys;
    for (const auto& entry : map) {
        keys.push_back(entry.first);
    }
    const std::vector<std::wstring> expected = {L"",       L"a",     L"\ud7ff", L"\U0001F600", L"\U0001F600x",
                                                L"\ue000", L"\uffff"};
    EXPECT_EQ(keys, expected);
}

TEST(Utf16CodeUnitLessTest, ComparesUnitByUnit) {
    const Utf16CodeUnitLess less;
    const struct {
        std::wstring m_Left;   // left key
        std::wstring m_Right;  // right key
        bool m_Less;           // left < right
    } cases[] = {
        {L"a", L"a", false},
        {L"a", L"ab", true},
        {L"ab", L"a", false},
        {L"\U00010000", L"\uffff", true},
        {L"\U0010FFFF", L"\ue000", true},
        {L"\U0001F600", L"\U0001F601", true},
        {L"\U0001F600", Units({0xD83D}), false},  // a lone lead is a prefix of the pair
        {Units({0xD83D}), L"\U0001F600", true},
        {Units({0xD83D, 0xDE00}), L"\U0001F600", false},  // the same units however they are held
        {L"\U0001F600", Units({0xD83D, 0xDE00}), false},
        {Units({0xDC00}), L"\U0001F600", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(less(c.m_Left, c.m_Right), c.m_Less) << "case " << (&c - cases);
    }
}

// Every pair of short keys over characters that stress the order (BMP below and above the
// surrogates, lone leads and trails, supplementary characters sharing a lead) is ordered exactly as
// its UTF-16 encodings are.
TEST(Utf16CodeUnitLessTest, AgreesWithTheUtf16EncodingOnEveryShortPair) {
    const std::vector<unsigned> alphabet = {0x61,   0xD7FF, 0xD83D,  0xDC00,  0xDE00,
                                            0xE000, 0xFFFF, 0x10000, 0x1F600, 0x1F601};
    std::vector<std::wstring> keys{L""};
    for (const unsigned first : alphabet) {
        keys.push_back(Units({first}));
        for (const unsigned second : alphabet) {
            keys.push_back(Units({first, second}));
        }
    }
    const Utf16CodeUnitLess less;
    for (const std::wstring& left : keys) {
        for (const std::wstring& right : keys) {
            ASSERT_EQ(less(left, right), ZorvelUtilities::ToUtf16(left) < ZorvelUtilities::ToUtf16(right))
                << std::hex << (left.empty() ? 0u : static_cast<unsigned>(left[0])) << " vs "
                << (right.empty() ? 0u : static_cast<unsigned>(right[0]));
        }
    }
}

}  // namespace
