// Formatting helpers of the utility library.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "CZString.h"

namespace ZorvelUtilities {

// printf-style formatting with type-safe arguments. In both overloads %s takes wide text (a
// CZString, const wchar_t* or std::wstring; narrow text is widened). Length modifiers (h, l, ll,
// z, j, t, L, I64) are accepted and ignored: integers always print their whole value, so a 64-bit
// count through %ld prints in full where long is 32 bits. A malformed format never throws: the
// result then names the fault.
template <typename... Args>
CZString formatString(const char* format, const Args&... args);
template <typename... Args>
CZString formatString(const wchar_t* format, const Args&... args);

// Display text of a Windows error code (FormatMessage's text on Windows; on Linux the texts of the
// codes our Win32 layer sets). With `withCode` true the code is appended as " (error N)".
CZString FormatLastErrorDisplayString(unsigned long errorCode, bool withCode);

}  // namespace ZorvelUtilities

#include "ZorvelUtilitiesFormat.inl"
