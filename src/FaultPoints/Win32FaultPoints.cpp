// The named objects, waits, thread start and command-line splitter, each failing as the system
// fails it: a create or an open refused (access denied: the name belongs to another user or a
// higher integrity level), a process that may not be asked about (access denied), a view that
// finds no memory, a wait or a set on a handle that is no longer valid, a release by a thread that
// is not the owner, a thread or an argument array that finds no memory. Closing and unmapping what
// is held cannot fail; they are points for a kill or a stop only.
#include "Win32FaultPoints.h"

#include <cerrno>

#include "FaultPointCall.h"

namespace FaultPoints {
namespace {

// The program's thread procedure, started under its name in the registry.
struct NamedThreadStart {
    unsigned(__stdcall* m_Start)(void*);  // the program's thread procedure
    void* m_Argument;                     // and its argument
    unsigned m_Ordinal;                   // the thread's name: "thread <n>"
};

unsigned __stdcall NamedThread(void* pStart) {
    const NamedThreadStart start = *static_cast<NamedThreadStart*>(pStart);
    delete static_cast<NamedThreadStart*>(pStart);
    FaultRegistry::NameThisThread(start.m_Ordinal);
    return start.m_Start(start.m_Argument);
}

}  // namespace

HANDLE CreateMutexW(const char* site, LPSECURITY_ATTRIBUTES lpAttributes, BOOL bInitialOwner,
                    LPCWSTR lpName) {
    return AtFaultPoint(
        "CreateMutexW", site, [] { return FailedWithLastError<HANDLE>(nullptr, ERROR_ACCESS_DENIED); },
        [&] { return ::CreateMutexW(lpAttributes, bInitialOwner, lpName); });
}

HANDLE CreateEventW(const char* site, LPSECURITY_ATTRIBUTES lpAttributes, BOOL bManualReset,
                    BOOL bInitialState, LPCWSTR lpName) {
    return AtFaultPoint(
        "CreateEventW", site, [] { return FailedWithLastError<HANDLE>(nullptr, ERROR_ACCESS_DENIED); },
        [&] { return ::CreateEventW(lpAttributes, bManualReset, bInitialState, lpName); });
}

HANDLE OpenEventW(const char* site, DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    return AtFaultPoint(
        "OpenEventW", site, [] { return FailedWithLastError<HANDLE>(nullptr, ERROR_ACCESS_DENIED); },
        [&] { return ::OpenEventW(dwDesiredAccess, bInheritHandle, lpName); });
}

HANDLE OpenProcess(const char* site, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
    return AtFaultPoint(
        "OpenProcess", site, [] { return FailedWithLastError<HANDLE>(nullptr, ERROR_ACCESS_DENIED); },
        [&] { return ::OpenProcess(dwDesiredAccess, bInheritHandle, dwProcessId); });
}

BOOL GetProcessTimes(const char* site, HANDLE hProcess, LPFILETIME lpCreationTime, LPFILETIME lpExitTime,
                     LPFILETIME lpKernelTime, LPFILETIME lpUserTime) {
    return AtFaultPoint(
        "GetProcessTimes", site, [] { return FailedWithLastError<BOOL>(FALSE, ERROR_ACCESS_DENIED); },
        [&] { return ::GetProcessTimes(hProcess, lpCreationTime, lpExitTime, lpKernelTime, lpUserTime); });
}

BOOL SetEvent(const char* site, HANDLE hEvent) {
    return AtFaultPoint(
        "SetEvent", site, [] { return FailedWithLastError<BOOL>(FALSE, ERROR_INVALID_HANDLE); },
        [&] { return ::SetEvent(hEvent); });
}

HANDLE CreateFileMappingW(const char* site, HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName) {
    return AtFaultPoint(
        "CreateFileMappingW", site, [] { return FailedWithLastError<HANDLE>(nullptr, ERROR_ACCESS_DENIED); },
        [&] {
            return ::CreateFileMappingW(hFile, lpAttributes, flProtect, dwMaximumSizeHigh, dwMaximumSizeLow,
                                        lpName);
        });
}

LPVOID MapViewOfFile(const char* site, HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                     DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
    return AtFaultPoint(
        "MapViewOfFile", site, [] { return FailedWithLastError<LPVOID>(nullptr, ERROR_NOT_ENOUGH_MEMORY); },
        [&] {
            return ::MapViewOfFile(hFileMappingObject, dwDesiredAccess, dwFileOffsetHigh, dwFileOffsetLow,
                                   dwNumberOfBytesToMap);
        });
}

BOOL UnmapViewOfFile(const char* site, LPCVOID lpBaseAddress) {
    return AtFaultPointWithoutError("UnmapViewOfFile", site,
                                    [&] { return ::UnmapViewOfFile(lpBaseAddress); });
}

DWORD WaitForSingleObject(const char* site, HANDLE hHandle, DWORD dwMilliseconds) {
    return AtFaultPoint(
        "WaitForSingleObject", site,
        [] { return FailedWithLastError<DWORD>(WAIT_FAILED, ERROR_INVALID_HANDLE); },
        [&] { return ::WaitForSingleObject(hHandle, dwMilliseconds); });
}

BOOL ReleaseMutex(const char* site, HANDLE hMutex) {
    return AtFaultPoint(
        "ReleaseMutex", site, [] { return FailedWithLastError<BOOL>(FALSE, ERROR_NOT_OWNER); },
        [&] { return ::ReleaseMutex(hMutex); });
}

BOOL CloseHandle(const char* site, HANDLE hObject) {
    FaultRegistry& registry = FaultRegistry::Instance();
    const auto handle = reinterpret_cast<std::intptr_t>(hObject);
    if (registry.IsUnobserved(handle)) {
        registry.SetUnobserved(handle, false);
        return ::CloseHandle(hObject);
    }
    return AtFaultPointWithoutError("CloseHandle", site, [&] { return ::CloseHandle(hObject); });
}

std::uintptr_t BeginThreadEx(const char* site, void* security, unsigned stackSize,
                             unsigned(__stdcall* startAddress)(void*), void* argList, unsigned initFlag,
                             unsigned* thrdAddr) {
    return AtFaultPoint(
        "_beginthreadex", site,
        [] {
            errno = EAGAIN;
            return FailedWithLastError<std::uintptr_t>(0, ERROR_NOT_ENOUGH_MEMORY);
        },
        [&] {
            auto* pStart =
                new NamedThreadStart{startAddress, argList, FaultRegistry::Instance().NextThreadOrdinal()};
            const std::uintptr_t thread =
                ::_beginthreadex(security, stackSize, NamedThread, pStart, initFlag, thrdAddr);
            if (thread == 0) {
                delete pStart;
            }
            return thread;
        });
}

LPWSTR* CommandLineToArgvW(const char* site, LPCWSTR lpCmdLine, int* pNumArgs) {
    return AtFaultPoint(
        "CommandLineToArgvW", site,
        [] { return FailedWithLastError<LPWSTR*>(nullptr, ERROR_NOT_ENOUGH_MEMORY); },
        [&] { return ::CommandLineToArgvW(lpCmdLine, pNumArgs); });
}

}  // namespace FaultPoints
