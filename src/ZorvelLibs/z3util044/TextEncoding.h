// Conversions between wide text (UTF-16 on Windows, UTF-32 on Linux) and UTF-8 / UTF-16 code units.
// Invalid input never fails: bad UTF-8 bytes decode to U+FFFD; lone surrogates pass through as
// themselves where the target can hold them. None of this depends on the process locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ZorvelUtilities {

// Each maximal ill-formed subsequence of the input becomes one U+FFFD (the Unicode recommended
// practice); supplementary characters become surrogate pairs where wchar_t is 16 bits.
std::wstring FromUtf8(std::string_view utf8);
// Lone surrogates, which UTF-8 cannot carry, become U+FFFD.
std::string ToUtf8(std::wstring_view text);
// Identity on Windows. On Linux supplementary characters become surrogate pairs; lone surrogates
// stay as their own code unit; values above U+10FFFF become U+FFFD.
std::u16string ToUtf16(std::wstring_view text);
// Identity on Windows. On Linux surrogate pairs become one character; lone surrogates stay.
std::wstring FromUtf16(std::u16string_view utf16);

// One step through wide text as code points, the same way on both targets: a lead surrogate
// followed by a trail surrogate gives their supplementary character (on Linux too, where a text may
// carry a pair as two wchar_t); a lone surrogate gives its own value (0xD800..0xDFFF) so the
// caller decides how to show it; a value above 0x10FFFF gives U+FFFD. Advances `index` past what
// it read. Precondition: index < text.size().
char32_t NextCodePoint(std::wstring_view text, std::size_t& index) noexcept;

inline constexpr bool IsSurrogate(char32_t value) noexcept { return value >= 0xD800 && value <= 0xDFFF; }

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF as U+FFFD.
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace ZorvelUtilities
