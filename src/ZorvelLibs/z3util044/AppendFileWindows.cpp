// Windows only: the lock is an exclusive LockFileEx on one byte far beyond any real end of file, so
// it never covers the bytes anyone reads or writes. It is needed on both Windows and Wine: Windows
// appends atomically, but the look at the last byte and the cutting back must not interleave with
// another appender, and Wine's append is not atomic between processes at all (it finds the end,
// then writes there). Under the lock the record is written at the end found under it. As the lock
// belongs to the file, not to its name, a file renamed away by a rotation is told by its file id:
// the name's differs from the one that the handle holds.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "AppendFile.h"
#include "FileFlush.h"
#include "RecordedIdIndex.h"
#include "RegularFile.h"
#include "UtcTimestamp.h"
#include "Win32Api.h"

namespace ZorvelUtilities {
namespace {

// Closes the handle, which also releases its lock.
class FileHandle {
public:
    explicit FileHandle(HANDLE hFile) : m_hFile(hFile) {}
    ~FileHandle() {
        if (m_hFile != INVALID_HANDLE_VALUE && m_hFile != nullptr) {
            CloseHandle(m_hFile);
            m_hFile = nullptr;
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle& operator=(FileHandle&& other) noexcept {
        std::swap(m_hFile, other.m_hFile);
        return *this;
    }
    HANDLE Get() const { return m_hFile; }

private:
    HANDLE m_hFile;  // the open file, INVALID_HANDLE_VALUE when none
};

AppendResult LastErrorResult() {
    const DWORD dwErr = GetLastError();
    return AppendResult{dwErr != ERROR_SUCCESS ? dwErr : ERROR_GEN_FAILURE};
}

OVERLAPPED At(ULONGLONG offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

// Reads and writes go where the file pointer stands rather than to an offset passed along: Wine
// takes about 140 us for a WriteFile with an offset on a synchronous handle, 4 us for one without.
bool Seek(HANDLE hFile, ULONGLONG offset) {
    LARGE_INTEGER where{};
    where.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(hFile, where, nullptr, FILE_BEGIN) != FALSE;
}

// Writes every byte at the file pointer, taking up a short write where it stopped.
AppendResult WriteAll(HANDLE hFile, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD dwWritten = 0;
        if (!WriteFile(hFile, bytes.data(), static_cast<DWORD>(bytes.size()), &dwWritten, nullptr)) {
            return LastErrorResult();
        }
        if (dwWritten == 0) {
            return AppendResult{ERROR_WRITE_FAULT};
        }
        bytes.remove_prefix(dwWritten);
    }
    return AppendResult{};
}

using Clock = std::chrono::steady_clock;

// Tries the lock with pauses that grow from 1 to 8 ms until the deadline (a blocking LockFileEx
// has no time-out; a longer pause lets busier appenders take the lock again and again before a
// waiter looks); false with the last error ERROR_LOCK_VIOLATION then.
bool LockUntil(HANDLE hFile, OVERLAPPED& lockRange, Clock::time_point deadline) {
    std::chrono::milliseconds pause(1);
    for (;;) {
        if (LockFileEx(hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lockRange)) {
            return true;
        }
        const DWORD dwErr = GetLastError();
        if (dwErr != ERROR_LOCK_VIOLATION && dwErr != ERROR_IO_PENDING) {
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            SetLastError(ERROR_LOCK_VIOLATION);
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(8));
    }
}

// The file's index on its volume (RegularFile::Identity): the files compared are the one that was
// at a name and the one at the same name now, in one folder, so the volume need not be.
DWORD GetFileIndex(HANDLE hFile, ULONGLONG& index) {
    FileIdentity identity;
    if (const unsigned long dwErr =
            RegularFile::Borrowed(reinterpret_cast<std::intptr_t>(hFile)).Identity(identity)) {
        return dwErr;
    }
    index = identity.m_Index;
    return ERROR_SUCCESS;
}

// ERROR_SUCCESS when `path` names the file whose index is `heldIndex`; ERROR_FILE_NOT_FOUND when it
// names another one or none (renamed away by a rotation, or removed), or the error of the look. A
// name whose file is being deleted cannot be opened (ERROR_ACCESS_DENIED) and means no file either.
// `named` keeps the name's file open, so that the caller can close it after giving up the lock.
DWORD NameStillMeans(const std::wstring& path, ULONGLONG heldIndex, FileHandle& named) {
    // No access to the data: only the file's attributes, so no sharing mode of anyone stands in the way.
    named = FileHandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (named.Get() == INVALID_HANDLE_VALUE) {
        const DWORD dwErr = GetLastError();
        return dwErr == ERROR_ACCESS_DENIED || dwErr == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : dwErr;
    }
    ULONGLONG currentIndex = 0;
    if (const DWORD dwErr = GetFileIndex(named.Get(), currentIndex); dwErr != ERROR_SUCCESS) {
        return dwErr;
    }
    return currentIndex == heldIndex ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// 0, or the error of the call that failed (kNoSuchFile is ERROR_FILE_NOT_FOUND already), never 0.
unsigned long ErrorOfNameCall(BOOL bDone) {
    if (bDone) {
        return 0;
    }
    const DWORD dwErr = GetLastError();
    return dwErr != ERROR_SUCCESS ? dwErr : ERROR_GEN_FAILURE;
}

// Every opener of ours shares deletion, so a file can be renamed while others hold it open; one
// that another program holds open without FILE_SHARE_DELETE cannot (ERROR_SHARING_VIOLATION).
unsigned long RenameReplacing(const std::wstring& from, const std::wstring& to) {
    return ErrorOfNameCall(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
}

unsigned long RemoveName(const std::wstring& path) { return ErrorOfNameCall(DeleteFileW(path.c_str())); }

// How often the name is opened again after it turned out to mean another file: each time, another
// appender rotated the file meanwhile, which takes a whole bound of records.
constexpr int kMostReopens = 64;

}  // namespace

AppendResult AppendToFile(const std::wstring& path, std::string_view bytes,
                          const AppendOptions& options) noexcept {
    try {
        if (path.empty() || path.find(L'\0') != std::wstring::npos || bytes.empty() ||
            bytes.size() > 0x7FFFFFFFu) {
            return AppendResult{ERROR_INVALID_PARAMETER};
        }
        if (options.m_CreateFolders) {
            // Each made durable in its parent; a failure shows in CreateFileW below.
            CreateFoldersDurably(std::filesystem::path(path).parent_path().wstring());
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.m_LockWaitMs);
        for (int reopen = 0;; ++reopen) {
            // FILE_READ_DATA for the look at the last byte (and LockFileEx, which append access alone
            // does not allow); FILE_WRITE_DATA for writing at the end found and for cutting back.
            const FileHandle file(CreateFileW(path.c_str(),
                                              FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file.Get() == INVALID_HANDLE_VALUE) {
                return LastErrorResult();
            }
            const HANDLE hFile = file.Get();
            const DWORD dwType = GetFileType(hFile);
            if (dwType == FILE_TYPE_CHAR && options.m_AllowDevice) {
                // A device such as NUL has no end to look at.
                return WriteAll(hFile, bytes);
            }
            if (dwType != FILE_TYPE_DISK) {
                return AppendResult{ERROR_NOT_SUPPORTED};  // a pipe nobody reads, a device
            }
            // Taken before the lock: the lock is held for as few calls as can be.
            ULONGLONG heldIndex = 0;
            if (const DWORD dwErr = GetFileIndex(hFile, heldIndex); dwErr != ERROR_SUCCESS) {
                return AppendResult{dwErr};
            }
            OVERLAPPED lockRange = At(0x7FFFFFFFFFFFFFFEULL);
            if (!LockUntil(hFile, lockRange, deadline)) {
                AppendResult unlocked = LastErrorResult();
                if (unlocked.m_Error != ERROR_LOCK_VIOLATION) {
                    return unlocked;
                }
                LARGE_INTEGER length{};
                if (options.m_WriteUnlockedOnTimeout && options.m_pRecordedIds == nullptr &&
                    GetFileSizeEx(hFile, &length) &&
                    !ExceedsBound(options.m_Rotation, static_cast<ULONGLONG>(length.QuadPart),
                                  bytes.size())) {
                    LARGE_INTEGER end{};
                    unlocked = SetFilePointerEx(hFile, end, nullptr, FILE_END) ? WriteAll(hFile, bytes)
                                                                               : LastErrorResult();
                }
                unlocked.m_bLockTimedOut = true;
                return unlocked;
            }
            FileHandle named(INVALID_HANDLE_VALUE);  // closed after the unlock below
            // Released by the handle's closing too; unlocked first so the next appender need not wait
            // for it.
            struct Unlock {
                HANDLE m_hFile;        // the locked file
                OVERLAPPED* m_pRange;  // the locked byte
                ~Unlock() { UnlockFileEx(m_hFile, 0, 1, 0, m_pRange); }
            } unlock{hFile, &lockRange};

            // The file may have been rotated away between the open and the lock: its lock is then
            // no longer the one that the name's appenders take.
            if (const DWORD dwErr = NameStillMeans(path, heldIndex, named); dwErr != ERROR_SUCCESS) {
                if (dwErr == ERROR_FILE_NOT_FOUND && reopen < kMostReopens) {
                    continue;
                }
                return AppendResult{dwErr};
            }
            LARGE_INTEGER length{};
            if (!GetFileSizeEx(hFile, &length)) {
                return LastErrorResult();
            }
            const auto oldLength = static_cast<ULONGLONG>(length.QuadPart);
            // Reading the last byte leaves the file pointer at the end, where the record goes.
            char lastByte = '\n';
            if (!Seek(hFile, oldLength > 0 ? oldLength - 1 : 0)) {
                return LastErrorResult();
            }
            DWORD dwRead = 0;
            if (oldLength > 0 && !ReadFile(hFile, &lastByte, 1, &dwRead, nullptr)) {
                return LastErrorResult();
            }
            std::string withLineEnd;
            std::string_view record = bytes;
            const bool bStamp =
                options.m_TimeStampAt != std::string_view::npos && options.m_TimeStampAt + 24 <= bytes.size();
            if (lastByte != '\n' || bStamp) {
                withLineEnd.reserve(bytes.size() + 1);
                if (lastByte != '\n') {
                    withLineEnd += '\n';
                }
                withLineEnd += bytes;
                record = withLineEnd;
            }
            RotationFailure notRotated;
            if (reopen < kMostReopens && ExceedsBound(options.m_Rotation, oldLength, record.size())) {
                // Its lines durable before it leaves its name, and its renames durable after them:
                // whatever a power cut takes of a rotation, every kept line stands in a kept file.
                FlushFileBuffers(file.Get());
                notRotated = RotateFileNames(path, options.m_Rotation, RenameReplacing, RemoveName);
                if (!notRotated) {
                    FlushFolderOf(path);
                    continue;  // the record starts the new file
                }
            }
            if (bStamp) {
                withLineEnd.replace(withLineEnd.size() - bytes.size() + options.m_TimeStampAt, 24,
                                    CurrentUtcTimestamp());
            }
            if (std::optional<AppendResult> looked =
                    LookBeforeAppend(options, reinterpret_cast<std::intptr_t>(hFile), notRotated)) {
                return std::move(*looked);
            }
            // The look moved the file pointer: the record goes at the end found under the lock.
            if (options.m_pRecordedIds != nullptr && !Seek(hFile, oldLength)) {
                return LastErrorResult();
            }
            AppendResult written = WriteAll(hFile, record);
            ULONGLONG end = oldLength + record.size();
            if (!written) {
                // What went out stays (AppendFile.h): a reader that follows the file may have read
                // it already. Only the record's line end missing, the record stands whole.
                LARGE_INTEGER after{};
                if (bytes.size() > 1 && bytes.back() == '\n' && GetFileSizeEx(hFile, &after) &&
                    static_cast<ULONGLONG>(after.QuadPart) == end - 1) {
                    written = AppendResult{};
                    end -= 1;
                }
            }
            if (written) {
                written.m_NotRotated = std::move(notRotated);
                if (options.m_pRecordedIds != nullptr) {
                    options.m_pRecordedIds->Wrote(options.m_Id, end);
                }
            }
            return written;
        }
    } catch (...) {
        return AppendResult{ERROR_NOT_ENOUGH_MEMORY};
    }
}

}  // namespace ZorvelUtilities
