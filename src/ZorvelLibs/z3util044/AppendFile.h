// Appending one record to a file shared by many processes: the bytes go out in ONE write on a
// handle opened for appending only, so records of concurrent writers never interleave.
#pragma once

#include <string>
#include <string_view>

namespace ZorvelUtilities {

// True when every byte was written. With createFolders the missing parent folders are created
// first. Never throws; an unusable path gives false and writes nothing.
bool AppendToFile(const std::wstring& path, std::string_view bytes, bool createFolders) noexcept;

}  // namespace ZorvelUtilities
