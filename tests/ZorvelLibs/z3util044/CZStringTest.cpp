/*
 * Checks the CZString operations whose results are easy to get subtly wrong: splitting, replacing,
 * blank test, ordering, and copying or appending from its own buffer. Rows of a table are run in a
 * loop, and a failure names its row by index, so a new case needs just a new row. Results are
 * compared as std::wstring, taken through Str(), so that lengths and embedded NULs count as well
 * as the visible text. The tests share no state and can run in any order.
 */
#include "CZString.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Turns the pieces into plain strings, in the same order, so that one EXPECT_EQ compares count,
// order and content and can print both sides.
std::vector<std::wstring> Texts(const std::vector<CZString>& pieces) {
    std::vector<std::wstring> texts;
    for (const CZString& piece : pieces) {
        texts.push_back(piece.Str());
    }
    return texts;
}

struct TokenizeCase {
    const wchar_t* m_Text;                 // text split
    wchar_t m_Delimiter;                   // delimiter
    std::vector<std::wstring> m_Expected;  // pieces, in order
};

// The number of pieces is the number of delimiters plus one: "a;b;" has two delimiters and gives
// "a", "b" and "", while the empty text has none and gives one empty piece. Code that counts
// pieces has to allow for that last empty one.
TEST(CZStringTest, TokenizeAlwaysGivesThePieceAfterTheLastDelimiter) {
    const TokenizeCase cases[] = {
        {L"", L';', {L""}},
        {L"abc", L';', {L"abc"}},
        {L"a;b", L';', {L"a", L"b"}},
        {L"a;b;", L';', {L"a", L"b", L""}},
        {L";", L';', {L"", L""}},
        {L";;", L';', {L"", L"", L""}},
        {L"a;;b", L';', {L"a", L"", L"b"}},
        {L";a", L';', {L"", L"a"}},
        {L"k|v;k2|v2;", L';', {L"k|v", L"k2|v2", L""}},
        {L"k|v|k2|v2", L'|', {L"k", L"v", L"k2", L"v2"}},
        {L"a|b;", L'|', {L"a", L"b;"}},
    };
    for (const TokenizeCase& c : cases) {
        // c refers to the array element itself, so the pointer difference is the row's index, from
        // 0; looping over copies would break it.
        EXPECT_EQ(Texts(CZString(c.m_Text).Tokenize(c.m_Delimiter)), c.m_Expected) << "case " << (&c - cases);
    }
}

TEST(CZStringTest, TokenizeKeepsPiecesWithEmbeddedNulAndNonAscii) {
    // The length 5 counts ä, NUL, b, the delimiter and x. It must be given, since a string built
    // from the pointer alone would end at the NUL.
    const CZString whole(std::wstring(L"\u00e4\0b;x", 5));  // Tokenize works on the whole length
    ASSERT_EQ(Texts(whole.Tokenize(L';')), (std::vector<std::wstring>{std::wstring(L"\u00e4\0b", 3), L"x"}));
    // Where wchar_t has 16 bits, the emoji is a surrogate pair; both halves must stay in the same
    // piece.
    const std::vector<std::wstring> pieces = Texts(CZString(L"\u00e4;\U0001F600;").Tokenize(L';'));
    EXPECT_EQ(pieces, (std::vector<std::wstring>{L"\u00e4", L"\U0001F600", L""}));
}

struct ReplaceCase {
    const wchar_t* m_Text;      // text before
    const wchar_t* m_Old;       // text searched
    const wchar_t* m_New;       // replacement
    const wchar_t* m_Expected;  // text after
    int m_Count;                // replacements reported
};

// Both the count returned and the text left are checked. Scanning goes on behind each match: in
// "aaa", the pattern "aa" matches at 0, the one "a" left is too short to match, and the result is
// "ba" with a count of 1. A null replacement acts as an empty one, so the match is deleted.
TEST(CZStringTest, ReplaceReplacesEveryOccurrenceLeftToRight) {
    const ReplaceCase cases[] = {
        {L"a\"b\"", L"\"", L"\\\"", L"a\\\"b\\\"", 2},  // the command line's quote rule
        {L"aaa", L"a", L"aa", L"aaaaaa", 3},            // inserted text is not searched again
        {L"aaaa", L"aa", L"b", L"bb", 2},               // occurrences do not overlap
        {L"aaa", L"aa", L"b", L"ba", 1},
        {L"abcabc", L"abc", L"", L"", 2},
        {L"abc", L"x", L"y", L"abc", 0},
        {L"abc", L"", L"x", L"abc", 0},  // an empty pattern replaces nothing
        {L"", L"a", L"b", L"", 0},
        {L"x\U0001F600y", L"\U0001F600", L"-", L"x-y", 1},
        {L"abc", L"b", nullptr, L"ac", 1},
    };
    for (const ReplaceCase& c : cases) {
        CZString text(c.m_Text);
        EXPECT_EQ(text.Replace(c.m_Old, c.m_New), c.m_Count) << "case " << (&c - cases);
        EXPECT_EQ(text.Str(), c.m_Expected) << "case " << (&c - cases);
    }
}

TEST(CZStringTest, ReplaceWithItsOwnTextAsArguments) {
    CZString text(L"abab");
    const CZString copy = text;
    // The pattern is as long as the text, so it matches once, at 0, and nothing but the
    // replacement is left.
    EXPECT_EQ(text.Replace(copy, L"x"), 1);
    EXPECT_EQ(text.Str(), L"x");
}

TEST(CZStringTest, IsBlankMeansEmptyOrWhiteSpaceOnly) {
    const struct {
        const wchar_t* m_Text;  // text asked about
        bool m_Blank;           // expected answer
    } cases[] = {
        {L"", true},
        {L" ", true},
        {L" \t\r\n\v\f", true},
        {L"\u00a0\u3000\u2003\u2028\u0085", true},
        {L"a", false},
        {L"  a  ", false},
        {L"\u200b", false},  // zero-width space is no white space
        {L"\U0001F600", false},
        {L".", false},
    };
    for (const auto& c : cases) {
        // Comparing with 0 makes a bool of the answer, whatever integral type IsBlank returns.
        EXPECT_EQ(CZString(c.m_Text).IsBlank() != 0, c.m_Blank) << "case " << (&c - cases);
    }
}

// Reduces a value to -1, 0 or 1, for example 7 to 1 - 0 = 1, because the table fixes the sign of a
// comparison and not its size.
int Sign(int value) { return (value > 0) - (value < 0); }

TEST(CZStringTest, CompareOrdersByCodeUnitAndAgreesWithOperatorLess) {
    const struct {
        const wchar_t* m_Left;   // this text
        const wchar_t* m_Right;  // compared with
        int m_Sign;              // expected sign of the result
    } cases[] = {
        {L"", L"", 0},
        {L"a", L"a", 0},
        {L"a", L"b", -1},
        {L"b", L"a", 1},
        {L"a", L"ab", -1},
        {L"ab", L"a", 1},
        {L"", L"a", -1},
        {L"A", L"a", -1},
        {L"\uffff", L"a", 1},
        {L"192.0.2.10", L"192.0.2.9", -1},
        {L"\u00e9", L"e\u0301", 1},  // no normalisation: code units only
    };
    for (const auto& c : cases) {
        const CZString left(c.m_Left);
        const CZString right(c.m_Right);
        EXPECT_EQ(Sign(left.Compare(c.m_Right)), c.m_Sign) << "case " << (&c - cases);
        // For each pair exactly one of less, greater and equal may hold, and it must be the one
        // Compare reports; a map keyed by CZString relies on such a consistent order.
        EXPECT_EQ(left < right, c.m_Sign < 0) << "case " << (&c - cases);
        EXPECT_EQ(right<left, c.m_Sign> 0) << "case " << (&c - cases);
        EXPECT_EQ(left == right, c.m_Sign == 0) << "case " << (&c - cases);
    }
    // A null pointer compares like an empty text: "a" is greater than it, and an empty string
    // equals it.
    EXPECT_EQ(CZString(L"a").Compare(nullptr), 1);
    EXPECT_EQ(CZString().Compare(nullptr), 0);
}

TEST(CZStringTest, MapKeyedByCZStringHoldsOneEntryPerText) {
    std::map<CZString, CZString> cache;
    cache[CZString(L"192.0.2.10")] = L"S1";
    // The key is equal to the first one although it was built from char, so this overwrites S1
    // instead of adding an entry, and the size ends at 2, not 3.
    cache[CZString("192.0.2.10")] = L"S2";  // same text from narrow characters
    cache[CZString(L"192.0.2.9")] = L"";
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.begin()->first.Str(), L"192.0.2.10");
    EXPECT_EQ(cache.begin()->second.Str(), L"S2");
}

TEST(CZStringTest, ConstructionAssignmentAndAppend) {
    EXPECT_TRUE(CZString().IsEmpty());
    EXPECT_TRUE(CZString(static_cast<const wchar_t*>(nullptr)).IsEmpty());
    EXPECT_TRUE(CZString(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_EQ(CZString("Z\xc3\xb6rvel \xe6\x96\x87").Str(), L"Z\u00f6rvel \u6587");  // narrow is UTF-8
    // The byte 0xFF cannot occur in UTF-8; it becomes one replacement character, and the text
    // before it is kept.
    EXPECT_EQ(CZString("a\xff").Str(), L"a\ufffd");

    CZString text(L"ab");
    // Source and target are the same buffer here. An append that grew the buffer before reading
    // the source could read freed memory or text already changed.
    text += text;  // appending itself
    EXPECT_EQ(text.Str(), L"abab");
    // The pointer skips two of the four characters, so "ab" is appended to "abab".
    text += static_cast<const wchar_t*>(text) + 2;  // appending a part of its own buffer
    EXPECT_EQ(text.Str(), L"ababab");
    // Skipping four of the six characters leaves "ab", which must survive being copied over the
    // start of its own buffer.
    text = static_cast<const wchar_t*>(text) + 4;  // assigning a part of its own buffer
    EXPECT_EQ(text.Str(), L"ab");
    text += static_cast<const wchar_t*>(nullptr);
    EXPECT_EQ(text.Str(), L"ab");

    EXPECT_EQ(text.GetLength(), 2);
    EXPECT_EQ(text[0], L'a');
    EXPECT_EQ(text[1], L'b');
    // An index equal to the length or below zero reads as NUL instead of reaching outside the
    // text.
    EXPECT_EQ(text[2], L'\0');
    EXPECT_EQ(text[-1], L'\0');
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(text)), L"ab");
}

}  // namespace
