// Win32Posix: Linux only. Gives the documented Win32 behaviour of exactly the calls the program
// and its tests make, nothing else. Named objects live in a per-user folder and exist while some
// process holds them; see docs/WIN32POSIX.md for how each call maps onto the kernel.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define __stdcall

using BOOL = int;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using SIZE_T = std::size_t;
using HANDLE = void*;
using HINSTANCE = void*;
using HLOCAL = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using PWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_ABANDONED = 0x00000080u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_INVALID_ADDRESS = 487;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_INVALID_HANDLE_STATE = 1609;

constexpr DWORD SYNCHRONIZE = 0x00100000u;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400u;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000u;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002u;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003u;
constexpr DWORD PAGE_READWRITE = 0x04u;
constexpr DWORD FILE_MAP_WRITE = 0x0002u;
constexpr DWORD FILE_MAP_READ = 0x0004u;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001Fu;

// A time in 100 ns units since 1601-01-01 (UTC), in two halves.
struct FILETIME {
    DWORD dwLowDateTime;   // the low 32 bits
    DWORD dwHighDateTime;  // the high 32 bits
};
using LPFILETIME = FILETIME*;

// VirtualQuery's answer, with the fields this layer fills in.
struct MEMORY_BASIC_INFORMATION {
    LPVOID BaseAddress;     // the page that holds the address asked about
    LPVOID AllocationBase;  // the start of the view
    SIZE_T RegionSize;      // bytes from BaseAddress to the end of the view
};
using PMEMORY_BASIC_INFORMATION = MEMORY_BASIC_INFORMATION*;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

// Errors: per thread, as on Windows.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// Named kernel objects. Names are required (the program uses no anonymous ones) and may not
// contain '/' or '\\'.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpAttributes, BOOL bInitialOwner, LPCWSTR lpName);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName);
HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName);
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);
// Views of file mappings only: any other address answers 0 with ERROR_INVALID_ADDRESS.
SIZE_T VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength);

// Events and threads can be waited on; a mutex and a process only with a time-out of 0 (a try to
// own it, a look whether it has ended).
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL ReleaseMutex(HANDLE hMutex);
BOOL CloseHandle(HANDLE hObject);

// Threads of the C run-time. The handle stays valid, and waitable, until CloseHandle.
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(__stdcall* startAddress)(void*),
                              void* argList, unsigned initFlag, unsigned* thrdAddr);
[[noreturn]] void _endthreadex(unsigned retVal);

// Shell argument splitting with the documented Windows rules; the array is one LocalFree block.
LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);
HLOCAL LocalFree(HLOCAL hMem);

DWORD GetCurrentProcessId();
// Another process by its id, to ask whether it has ended (a wait of 0 on the handle, with
// SYNCHRONIZE) and when it was created (GetProcessTimes, with PROCESS_QUERY_LIMITED_INFORMATION);
// null with ERROR_INVALID_PARAMETER when no process has this id.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// The creation time, and the kernel and user time spent so far; the exit time is left 0.
BOOL GetProcessTimes(HANDLE hProcess, LPFILETIME lpCreationTime, LPFILETIME lpExitTime,
                     LPFILETIME lpKernelTime, LPFILETIME lpUserTime);
DWORD GetCurrentThreadId();
