// Appending one record to a file shared by many processes. Every appender of the file holds one
// lock while it looks at the file's last byte, writes and, on failure, cuts the file back, so:
// - records of concurrent writers never interleave;
// - a file that does not end in a line end (a torn last line) gets one before the record, so the
//   record is always a line of its own;
// - a write that falls short (a full disk, a file-size limit) is cut back to the old length: a
//   failed append leaves the file as it found it, never a fragment;
// - nothing waits without a bound: the lock is tried for a given time (another process may hold it
//   for good: one stopped by a debugger, or any tool), and a FIFO or a device in the file's place
//   is refused, or written at once when the caller allows devices, never waited on;
// - with a bound (m_Rotation), a record that would take the file past it first has the file
//   renamed away (FileRotation.h), under the same lock: an appender that opened the file before
//   and then gets its lock finds that the name means another file by now, and opens that one, so
//   every record goes whole, once, into the file that bears the name. A rotation that cannot be
//   made removes nothing kept, and the result says why;
// - with an index of recorded ids (m_pRecordedIds), the append is idempotent: under the same lock,
//   a record whose id a whole line of the file or of its rotated files carries already is not
//   written again. The look and the write are never apart: such a record is never written without
//   the lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "FileRotation.h"

namespace ZorvelUtilities {

class RecordedIdIndex;

struct AppendResult {
    unsigned long m_Error = 0;  // Windows error code of the failure (also on Linux); 0: all written
    // The lock was not had in time: the record went without it (m_WriteUnlockedOnTimeout), or not
    // (m_Error, ERROR_LOCK_VIOLATION where it did not fit within the bound).
    bool m_bLockTimedOut = false;
    // The record was written, but the file was past its bound and could not be rotated: why. Nothing
    // kept was removed; the next record past the bound tries again.
    RotationFailure m_NotRotated{};
    // The record's id stands in the file (or a rotated one) already: nothing was written, and
    // m_Error is 0.
    bool m_bStood = false;

    explicit operator bool() const { return m_Error == 0; }
};

struct AppendOptions {
    bool m_CreateFolders = false;  // create the missing parent folders first
    // A character device (the null device, a terminal) takes the record as it is; otherwise any
    // path that is not a regular file is refused with ERROR_NOT_SUPPORTED (50).
    bool m_AllowDevice = false;
    // How long the appenders' lock is tried; then ERROR_LOCK_VIOLATION (33).
    unsigned m_LockWaitMs = 1000;
    // On a lock time-out, write all the same, without the lock, when the record fits within the
    // bound: the record may then miss its line end or its cut-back, but is not lost to a lock
    // nobody lets go of. A record that does not fit is refused, as the file can be rotated only
    // under the lock: so the bound holds whoever holds the lock.
    bool m_WriteUnlockedOnTimeout = false;
    // The file's bound; none by default. A file whose rotation fails (a file that another program
    // holds open on Windows) takes the record all the same and is rotated by a later append.
    FileRotation m_Rotation;
    // Where the record holds a UTC time stamp of 24 characters ("2026-12-16T13:35:35.123Z"):
    // rewritten with the time of the write, under the lock, so that the lines of the file are in
    // the order of their times (RecordedIdIndex reads back by them). npos: none.
    std::size_t m_TimeStampAt = std::string_view::npos;
    // The index of the ids that stand in the file, for an idempotent append of the record of id
    // m_Id, whose own time is m_IdTime (nothing: unknown, every kept file is read). Null: no look.
    RecordedIdIndex* m_pRecordedIds = nullptr;
    std::string_view m_Id;
    std::optional<std::chrono::system_clock::time_point> m_IdTime;
};

// An empty record, an empty path or one with a NUL gives ERROR_INVALID_PARAMETER (87). Never throws.
// The code's text comes from FormatLastErrorDisplayString.
AppendResult AppendToFile(const std::wstring& path, std::string_view bytes,
                          const AppendOptions& options) noexcept;

}  // namespace ZorvelUtilities
