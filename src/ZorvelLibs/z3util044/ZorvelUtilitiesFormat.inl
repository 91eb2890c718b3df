// formatString: printf-style formatting through {fmt}'s type-safe printf. Included by
// ZorvelUtilities.h only.
//
// Both overloads format in wide characters: the narrow format is widened from UTF-8 first, so %s
// takes wide text everywhere, and narrow text arguments are widened too. Length modifiers are
// removed before {fmt} sees the format, because {fmt} would otherwise cast the argument to the
// modifier's type (a 64-bit value through %ld would be cut to 32 bits where long is 32 bits);
// without them each argument prints at its own width.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include "TextEncoding.h"

namespace ZorvelUtilities {
namespace FormatDetail {

// The format with every length modifier (h, hh, l, ll, z, j, t, L, q, I64, I32, I) removed from
// its conversions; everything else unchanged.
std::wstring StripLengthModifiers(std::wstring_view format);

// The result of a format that could not be applied: names the fault and the format.
CZString FaultText(std::wstring_view format, const char* fault) noexcept;

// Each argument as {fmt}'s wide printf takes it: text as a wide string view (narrow text widened
// from UTF-8), enumerations as their number, everything else unchanged. A type of one's own needs a
// fmt::printf_formatter<T> specialisation, as {fmt}'s printf requires.
template <typename T>
decltype(auto) PrintfArg(const T& value) {
    using Decayed = std::decay_t<T>;
    using Element = std::remove_cv_t<std::remove_extent_t<T>>;
    if constexpr (std::is_array_v<T> && std::is_same_v<Element, wchar_t>) {
        return std::wstring_view(value);
    } else if constexpr (std::is_array_v<T> && std::is_same_v<Element, char>) {
        return FromUtf8(value);
    } else if constexpr (std::is_same_v<T, CZString>) {
        return std::wstring_view(value.Str());
    } else if constexpr (std::is_same_v<T, std::wstring> || std::is_same_v<T, std::wstring_view>) {
        return std::wstring_view(value);
    } else if constexpr (std::is_same_v<Decayed, const wchar_t*> || std::is_same_v<Decayed, wchar_t*>) {
        return value != nullptr ? std::wstring_view(value) : std::wstring_view(L"(null)");
    } else if constexpr (std::is_same_v<Decayed, const char*> || std::is_same_v<Decayed, char*>) {
        return value != nullptr ? FromUtf8(value) : std::wstring(L"(null)");
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        return FromUtf8(value);
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<std::underlying_type_t<T>>(value);
    } else {
        return value;
    }
}

}  // namespace FormatDetail

template <typename... Args>
CZString formatString(const wchar_t* format, const Args&... args) {
    if (format == nullptr) {
        return FormatDetail::FaultText(L"", "no format");
    }
    try {
        const std::wstring prepared = FormatDetail::StripLengthModifiers(format);
        return CZString(fmt::sprintf(std::wstring_view(prepared), FormatDetail::PrintfArg(args)...));
    } catch (const std::exception& error) {
        return FormatDetail::FaultText(format, error.what());
    } catch (...) {
        return FormatDetail::FaultText(format, "unknown error");
    }
}

template <typename... Args>
CZString formatString(const char* format, const Args&... args) {
    if (format == nullptr) {
        return FormatDetail::FaultText(L"", "no format");
    }
    std::wstring wideFormat;
    try {
        wideFormat = FromUtf8(format);
    } catch (...) {
        return FormatDetail::FaultText(L"", "out of memory");
    }
    return formatString(wideFormat.c_str(), args...);
}

}  // namespace ZorvelUtilities
