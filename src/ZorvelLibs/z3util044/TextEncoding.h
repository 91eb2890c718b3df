// Conversions between wide text (UTF-16 on Windows, UTF-32 on Linux) and UTF-8 / UTF-16 code units.
// Invalid input never fails: bad UTF-8 bytes decode to U+FFFD; lone surrogates pass through as
// themselves where the target can hold them.
#pragma once

#include <string>
#include <string_view>

namespace ZorvelUtilities {

std::wstring FromUtf8(std::string_view utf8);
// Lone surrogates, which UTF-8 cannot carry, become U+FFFD.
std::string ToUtf8(std::wstring_view text);
std::u16string ToUtf16(std::wstring_view text);
std::wstring FromUtf16(std::u16string_view utf16);

}  // namespace ZorvelUtilities
