// Windows only: the lock is an exclusive LockFileEx on one byte far beyond any real end of file, so
// it never covers the bytes anyone reads or writes. It is needed on both Windows and Wine: Windows
// appends atomically, but the look at the last byte and the cutting back must not interleave with
// another appender, and Wine's append is not atomic between processes at all (it finds the end,
// then writes there). Under the lock the record is written at the end found under it.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "AppendFile.h"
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

// Tries the lock with pauses that grow from 1 to 50 ms until waitMs are over (a blocking
// LockFileEx has no time-out); false with the last error ERROR_LOCK_VIOLATION then.
bool LockWithin(HANDLE hFile, OVERLAPPED& lockRange, unsigned waitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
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
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace

AppendResult AppendToFile(const std::wstring& path, std::string_view bytes,
                          const AppendOptions& options) noexcept {
    try {
        if (path.empty() || path.find(L'\0') != std::wstring::npos || bytes.empty() ||
            bytes.size() > 0x7FFFFFFFu) {
            return AppendResult{ERROR_INVALID_PARAMETER};
        }
        if (options.m_CreateFolders) {
            std::error_code error;  // a failure shows in CreateFileW below
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        }
        // FILE_READ_DATA for the look at the last byte (and LockFileEx, which append access alone
        // does not allow); FILE_WRITE_DATA for writing at the end found and for cutting back.
        const FileHandle file(CreateFileW(path.c_str(), FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.Get() == INVALID_HANDLE_VALUE) {
            return LastErrorResult();
        }
        const HANDLE hFile = file.Get();
        const DWORD dwType = GetFileType(hFile);
        if (dwType == FILE_TYPE_CHAR && options.m_AllowDevice) {
            // A device such as NUL has no end to look at or to cut back.
            return WriteAll(hFile, bytes);
        }
        if (dwType != FILE_TYPE_DISK) {
            return AppendResult{ERROR_NOT_SUPPORTED};  // a pipe nobody reads, a device
        }
        OVERLAPPED lockRange = At(0x7FFFFFFFFFFFFFFEULL);
        if (!LockWithin(hFile, lockRange, options.m_LockWaitMs)) {
            const AppendResult failed = LastErrorResult();
            if (failed.m_Error == ERROR_LOCK_VIOLATION && options.m_WriteUnlockedOnTimeout) {
                LARGE_INTEGER end{};
                AppendResult written = SetFilePointerEx(hFile, end, nullptr, FILE_END)
                                           ? WriteAll(hFile, bytes)
                                           : LastErrorResult();
                written.m_bWrittenWithoutLock = true;
                return written;
            }
            return failed;
        }
        // Released by the handle's closing too; unlocked first so the next appender need not wait
        // for it.
        struct Unlock {
            HANDLE m_hFile;        // the locked file
            OVERLAPPED* m_pRange;  // the locked byte
            ~Unlock() { UnlockFileEx(m_hFile, 0, 1, 0, m_pRange); }
        } unlock{hFile, &lockRange};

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
        if (lastByte != '\n') {
            withLineEnd.reserve(bytes.size() + 1);
            withLineEnd += '\n';
            withLineEnd += bytes;
            record = withLineEnd;
        }
        const AppendResult written = WriteAll(hFile, record);
        if (!written && Seek(hFile, oldLength)) {
            SetEndOfFile(hFile);  // can fail too; the write's error is the one to report
        }
        return written;
    } catch (...) {
        return AppendResult{ERROR_NOT_ENOUGH_MEMORY};
    }
}

}  // namespace ZorvelUtilities
