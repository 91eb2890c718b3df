// Appending one record to a file shared by many processes. Every appender of the file holds one
// lock while it looks at the file's last byte, writes and, on failure, cuts the file back, so:
// - records of concurrent writers never interleave;
// - a file that does not end in a line end (a torn last line) gets one before the record, so the
//   record is always a line of its own;
// - a write that falls short (a full disk, a file-size limit) is cut back to the old length: a
//   failed append leaves the file as it found it, never a fragment.
#pragma once

#include <string>
#include <string_view>

namespace ZorvelUtilities {

struct AppendResult {
    unsigned long m_Error = 0;  // Windows error code of the failure (also on Linux); 0: all written

    explicit operator bool() const { return m_Error == 0; }
};

// With createFolders the missing parent folders are created first. An empty record, an empty path
// or one with a NUL gives ERROR_INVALID_PARAMETER (87). Never throws. The code's text comes from
// FormatLastErrorDisplayString.
AppendResult AppendToFile(const std::wstring& path, std::string_view bytes, bool createFolders) noexcept;

}  // namespace ZorvelUtilities
