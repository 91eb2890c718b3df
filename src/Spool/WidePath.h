// Paths between the program's wide text and std::filesystem, through UTF-8 on both targets: on
// Linux std::filesystem converts wide text by the process locale, which the program never sets, so
// any non-ASCII name would throw there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "TextEncoding.h"

inline std::filesystem::path PathFromWide(std::wstring_view text) {
    const std::string utf8 = ZorvelUtilities::ToUtf8(text);
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::wstring WideFromPath(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return ZorvelUtilities::FromUtf8(std::string(utf8.begin(), utf8.end()));
}
