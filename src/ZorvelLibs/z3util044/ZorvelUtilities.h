// Formatting helpers of the utility library.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "CZString.h"

namespace ZorvelUtilities {

// printf-style formatting with type-safe arguments. In both overloads %s takes wide text (a
// CZString, const wchar_t* or std::wstring; narrow text, const char* or std::string, is widened
// from UTF-8, and so is the narrow format). Length modifiers (h, hh, l, ll, z, j, t, L, q, I64, I32,
// I) are accepted and ignored: integers always print their whole value, so a 64-bit count through
// %ld prints in full where long is 32 bits. A malformed format (or too few arguments) never throws:
// the result is then "<format error: <fault>; format "<format>">".
template <typename... Args>
CZString formatString(const char* format, const Args&... args);
template <typename... Args>
CZString formatString(const wchar_t* format, const Args&... args);

// Display text of a Windows error code (FormatMessage's text on Windows; on Linux the texts of the
// codes our Win32 layer sets), without a trailing line end; "Unknown error." for a code without a
// text. With `withCode` true the decimal code is appended as " (error N)", e.g.
// "Cannot create a file when that file already exists. (error 183)". Never throws.
CZString FormatLastErrorDisplayString(unsigned long errorCode, bool withCode);

}  // namespace ZorvelUtilities

#include "ZorvelUtilitiesFormat.inl"
