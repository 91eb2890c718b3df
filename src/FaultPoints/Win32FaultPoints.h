// The Win32 calls of the program, each through its fault point (FaultRegistry.h): the named
// objects, the waits, thread start and the command-line splitter on both targets; the files and
// the library loading of the Windows build in Win32FileFaultPoints.h. Each takes the site
// (__PRETTY_FUNCTION__ of the caller) first and then the call's own arguments, and fails as the
// system fails that call: its failure value and a real error code.
#pragma once

#include <cstdint>

#include "Win32Api.h"

namespace FaultPoints {

HANDLE CreateMutexW(const char* site, LPSECURITY_ATTRIBUTES lpAttributes, BOOL bInitialOwner, LPCWSTR lpName);
HANDLE CreateEventW(const char* site, LPSECURITY_ATTRIBUTES lpAttributes, BOOL bManualReset,
                    BOOL bInitialState, LPCWSTR lpName);
HANDLE OpenEventW(const char* site, DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
HANDLE OpenProcess(const char* site, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
BOOL GetProcessTimes(const char* site, HANDLE hProcess, LPFILETIME lpCreationTime, LPFILETIME lpExitTime,
                     LPFILETIME lpKernelTime, LPFILETIME lpUserTime);
BOOL SetEvent(const char* site, HANDLE hEvent);
HANDLE CreateFileMappingW(const char* site, HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName);
LPVOID MapViewOfFile(const char* site, HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                     DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
BOOL UnmapViewOfFile(const char* site, LPCVOID lpBaseAddress);
DWORD WaitForSingleObject(const char* site, HANDLE hHandle, DWORD dwMilliseconds);
BOOL ReleaseMutex(const char* site, HANDLE hMutex);
BOOL CloseHandle(const char* site, HANDLE hObject);
std::uintptr_t BeginThreadEx(const char* site, void* security, unsigned stackSize,
                             unsigned(__stdcall* startAddress)(void*), void* argList, unsigned initFlag,
                             unsigned* thrdAddr);
LPWSTR* CommandLineToArgvW(const char* site, LPCWSTR lpCmdLine, int* pNumArgs);

}  // namespace FaultPoints
