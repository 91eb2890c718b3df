// The file and library calls of the Windows build, each through its fault point (see
// Win32FaultPoints.h). Calls on the diagnostic log's handles are no points (FaultRegistry.h).
#pragma once

#include "Win32Api.h"

namespace FaultPoints {

HANDLE CreateFileW(const char* site, LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL LockFileEx(const char* site, HANDLE hFile, DWORD dwFlags, DWORD dwReserved,
                DWORD nNumberOfBytesToLockLow, DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped);
BOOL WriteFile(const char* site, HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
BOOL ReadFile(const char* site, HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL SetEndOfFile(const char* site, HANDLE hFile);
BOOL DeleteFileW(const char* site, LPCWSTR lpFileName);
BOOL MoveFileExW(const char* site, LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
HMODULE LoadLibraryExW(const char* site, LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);

}  // namespace FaultPoints
