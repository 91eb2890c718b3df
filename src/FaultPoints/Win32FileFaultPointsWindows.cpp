// Windows only: the file and library calls, each failing as the system fails it: an open refused
// (access denied), a lock that another process holds (lock violation), a write to a full disk, a
// read that fails (read fault), a cut, a removal or a rename refused (access denied), a library
// that is not found. The diagnostic log's handles are passed over (FaultRegistry.h).
#include "FaultPointCall.h"
#include "Win32FileFaultPoints.h"

namespace FaultPoints {
namespace {

// Converts in two calls, the first only to measure. With length -1 the count includes the
// terminator, so "ab" gives 3 and a string of 2 characters. A failed conversion (0) and an empty
// text (1) both end as an empty string.
std::string Utf8(LPCWSTR text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
    if (bytes > 1) {
        // The full count, terminator included, must be passed, or the call fails for want of room.
        // The extra zero byte lands on the string's own terminator.
        WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), bytes, nullptr, nullptr);
    }
    return result;
}

// The registry keys its marks by integer, so the handle is cast the same way here as where
// CreateFileW and CloseHandle set or clear the mark.
bool IsUnobserved(HANDLE hFile) {
    return FaultRegistry::Instance().IsUnobserved(reinterpret_cast<std::intptr_t>(hFile));
}

}  // namespace

HANDLE CreateFileW(const char* site, LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    const auto open = [&] {
        return ::CreateFileW(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                             dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
    };
    FaultRegistry& registry = FaultRegistry::Instance();
    // Decided by path before the fault point, as no handle exists yet: opening the log neither
    // passes a point nor gets a fault.
    if (registry.IsDebugLogPath(Utf8(lpFileName))) {
        HANDLE hFile = open();
        if (hFile != INVALID_HANDLE_VALUE) {
            // From this mark on, the lock, write, read and cut wrappers and CloseHandle go
            // straight to the system for this handle.
            registry.SetUnobserved(reinterpret_cast<std::intptr_t>(hFile), true);
        }
        return hFile;
    }
    // The failure value is INVALID_HANDLE_VALUE, not the null that CreateMutexW and CreateEventW
    // return, because callers of a file open test for that.
    HANDLE hFile = AtFaultPoint(
        "CreateFileW", site,
        [] { return FailedWithLastError<HANDLE>(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED); }, open);
    if (hFile != INVALID_HANDLE_VALUE) {
        // Windows reuses handle values. A mark left from a closed log handle would hide all calls
        // on this new file from the fault points.
        registry.SetUnobserved(reinterpret_cast<std::intptr_t>(hFile), false);
    }
    return hFile;
}

BOOL LockFileEx(const char* site, HANDLE hFile, DWORD dwFlags, DWORD dwReserved,
                DWORD nNumberOfBytesToLockLow, DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped) {
    const auto lock = [&] {
        return ::LockFileEx(hFile, dwFlags, dwReserved, nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh,
                            lpOverlapped);
    };
    if (IsUnobserved(hFile)) {
        return lock();
    }
    // The injected error is the same whatever dwFlags asks for, while PosixFlock chooses its error
    // by LOCK_NB.
    return AtFaultPoint(
        "LockFileEx", site, [] { return FailedWithLastError<BOOL>(FALSE, ERROR_LOCK_VIOLATION); }, lock);
}

BOOL WriteFile(const char* site, HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    const auto write = [&] {
        return ::WriteFile(hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
    };
    if (IsUnobserved(hFile)) {
        return write();
    }
    return AtFaultPoint(
        "WriteFile", site,
        [&] {
            // The count pointer may be null in an overlapped call. Otherwise it is zeroed, so a
            // failed write of 512 bytes reports 0 written and not a stale number.
            if (lpNumberOfBytesWritten != nullptr) {
                *lpNumberOfBytesWritten = 0;
            }
            return FailedWithLastError<BOOL>(FALSE, ERROR_DISK_FULL);
        },
        write);
}

BOOL ReadFile(const char* site, HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    const auto read = [&] {
        return ::ReadFile(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
    };
    if (IsUnobserved(hFile)) {
        return read();
    }
    return AtFaultPoint(
        "ReadFile", site,
        [&] {
            // A count of 0 also marks the end of a file, but there the call returns TRUE; here the
            // FALSE result tells the caller that the read failed.
            if (lpNumberOfBytesRead != nullptr) {
                *lpNumberOfBytesRead = 0;
            }
            return FailedWithLastError<BOOL>(FALSE, ERROR_READ_FAULT);
        },
        read);
}

BOOL SetEndOfFile(const char* site, HANDLE hFile) {
    const auto cut = [&] { return ::SetEndOfFile(hFile); };
    if (IsUnobserved(hFile)) {
        return cut();
    }
    return AtFaultPoint(
        "SetEndOfFile", site, [] { return FailedWithLastError<BOOL>(FALSE, ERROR_ACCESS_DENIED); }, cut);
}

// Works by path, so there is no handle to look up in the registry and each call goes through the
// point.
BOOL DeleteFileW(const char* site, LPCWSTR lpFileName) {
    return AtFaultPoint(
        "DeleteFileW", site, [] { return FailedWithLastError<BOOL>(FALSE, ERROR_ACCESS_DENIED); },
        [&] { return ::DeleteFileW(lpFileName); });
}

// The injected refusal touches neither name, so the source is still in place for the caller to
// handle.
BOOL MoveFileExW(const char* site, LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    return AtFaultPoint(
        "MoveFileExW", site, [] { return FailedWithLastError<BOOL>(FALSE, ERROR_ACCESS_DENIED); },
        [&] { return ::MoveFileExW(lpExistingFileName, lpNewFileName, dwFlags); });
}

// Failure is a null module here, unlike the file open above. Windows gives the same error code
// when a library that the requested one depends on is missing.
HMODULE LoadLibraryExW(const char* site, LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    return AtFaultPoint(
        "LoadLibraryExW", site, [] { return FailedWithLastError<HMODULE>(nullptr, ERROR_MOD_NOT_FOUND); },
        [&] { return ::LoadLibraryExW(lpLibFileName, hFile, dwFlags); });
}

}  // namespace FaultPoints
