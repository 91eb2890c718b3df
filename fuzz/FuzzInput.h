// How the fuzz targets turn bytes into wide text. The first byte chooses: odd, the rest is UTF-8
// (decoded as the Linux entry point decodes argv, bad bytes to U+FFFD); even, the rest is raw
// little-endian 16-bit code units, lone surrogates and all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TextEncoding.h"

inline std::wstring FuzzInputText(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return {};
    }
    if ((data[0] & 1u) != 0) {
        return ZorvelUtilities::FromUtf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    }
    std::wstring text;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        text += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    }
    return text;
}
