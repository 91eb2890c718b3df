// How far a file that is only ever appended to may grow (the events file, the diagnostic log). When
// a record would take the file past m_MaxBytes, its appender renames it to "<path>.1" under the
// appenders' lock, the older ones shifting to ".2", ".3", ... (m_Keep of them are kept, the oldest
// goes), and the record starts a new file (AppendFile.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Environment.h"

namespace ZorvelUtilities {

struct FileRotation {
    // A file of this size holds about ten thousand event lines, and a take-over reads it (and the
    // rotated files it needs) in a few milliseconds.
    static constexpr std::uint64_t kDefaultMaxBytes = 4u * 1024 * 1024;
    // Bounds of a configured size: a few lines at least, and no file that takes seconds to read.
    static constexpr std::uint64_t kSmallestMaxBytes = 16u * 1024;
    static constexpr std::uint64_t kLargestMaxBytes = 1024u * 1024 * 1024;
    static constexpr unsigned kDefaultKeep = 4;
    // Every rotation removes the names from m_Keep + 1 up to this one, so that a smaller keep count
    // than before leaves no file behind; it also bounds what readers look for.
    static constexpr unsigned kMostKept = 20;

    std::uint64_t m_MaxBytes = 0;  // bound of the file; 0: none, the file is never rotated
    unsigned m_Keep = 0;           // rotated files kept, at most kMostKept; 0: the full file is removed
};

// The rotation two variables give: `maxBytesName` a decimal number of bytes (unset, empty, 0 or
// not a number: kDefaultMaxBytes; otherwise held within kSmallestMaxBytes..kLargestMaxBytes);
// `keepName` a decimal count (unset, empty or not a number: kDefaultKeep; above kMostKept:
// kMostKept). Blanks around a number are allowed. Never gives a file without a bound.
FileRotation ReadFileRotation(const EnvironmentLookup& lookup, const wchar_t* maxBytesName,
                              const wchar_t* keepName);

// The name of the n-th rotated file of `path` (n from 1, the newest): "<path>.<n>".
std::wstring RotatedFilePath(const std::wstring& path, unsigned n);

// True when a record of `recordBytes` would take a file of `length` bytes past the bound. An empty
// file takes any record: one longer than the bound gets a file of its own.
bool ExceedsBound(const FileRotation& rotation, std::uint64_t length, std::uint64_t recordBytes);

// What a rename by name did: it replaces a file at the new name, as rename() does.
enum class RenameOutcome { Done, NoSource, Failed };
using RenameFile = std::function<RenameOutcome(const std::wstring& from, const std::wstring& to)>;
// True when a file was removed; false when there was none (or it could not be removed).
using RemoveFile = std::function<bool(const std::wstring& path)>;

// One rotation of `path`, with the platform's calls: ".<keep>" is removed, and the names past it up
// to the first that is missing (left by a larger keep count before), then ".<keep-1>" is renamed
// to ".<keep>" down to ".1" to ".2" (a missing one is passed over), then `path` to ".1" (with a keep
// of 0, that file is then removed).
// The caller holds the appenders' lock of the file at `path`. Stops at the first rename that fails,
// before any later one could replace a file that did not move on: false then, and `path` still
// names the file.
bool RotateFileNames(const std::wstring& path, const FileRotation& rotation, const RenameFile& rename,
                     const RemoveFile& remove);

}  // namespace ZorvelUtilities
