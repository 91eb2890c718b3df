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

// A rename or a removal by name: 0 when done, otherwise the Windows error code of the failure (on
// Linux errno translated), kNoSuchFile when there was no file of that name. A rename replaces a
// file at the new name, as rename() does; the rotation only ever renames to a name it has freed.
constexpr unsigned long kNoSuchFile = 2;  // ERROR_FILE_NOT_FOUND
using RenameFile = std::function<unsigned long(const std::wstring& from, const std::wstring& to)>;
using RemoveFile = std::function<unsigned long(const std::wstring& path)>;

// Why a rotation was not made; m_Error 0 when it was.
struct RotationFailure {
    unsigned long m_Error = 0;  // the Windows error code of the call that failed
    std::wstring m_Name;        // the file that could not be renamed, or removed
    bool m_bRemoving = false;   // it was a name past the kept ones, which could not be removed

    explicit operator bool() const { return m_Error != 0; }
};

// One rotation of `path`, with the platform's calls, under the appenders' lock of the file at `path`.
// Nothing kept is removed until `path` itself has been renamed, so a rotation that cannot be made
// (a file that another program holds open on Windows) removes nothing kept:
// 1. the names past the kept ones are removed, from ".<keep+1>" up to the first that is missing
//    (left by a larger keep count before); one at ".<keep+1>" that cannot be removed stops here;
// 2. ".<keep>" is renamed to ".<keep+1>", ".<keep-1>" to ".<keep>", down to ".1" to ".2" (a missing
//    one is passed over), then `path` to ".1";
// 3. only then is ".<keep+1>", the oldest, removed. With a keep of 0, `path` goes to ".1" and is
//    removed.
// A rename that fails has the ones before it undone, the other way round, so that each file is back
// at its name and `path` still names the file. Every rename goes to a name that is free by then: a
// rename that replaces a file makes some file systems (ext4) write the renamed file's data out
// first, which costs milliseconds per rename.
RotationFailure RotateFileNames(const std::wstring& path, const FileRotation& rotation,
                                const RenameFile& rename, const RemoveFile& remove);

// What a rotation that failed means, for a log line that begins with the file's own name: "is past
// its bound of <n> bytes, as <name> could not be renamed: <the system's text> (error <code>);
// nothing kept was removed, and the next record past the bound tries again".
std::wstring DescribeRotationFailure(const FileRotation& rotation, const RotationFailure& failure);

}  // namespace ZorvelUtilities
