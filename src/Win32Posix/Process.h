// Linux only: handles on other processes; nothing else goes here.
#pragma once

#include "KernelObject.h"

#include <cstdint>

// A process opened by its id. It can be waited on only with a time-out of 0 (the program asks
// whether a process has ended, never waits for one): signalled once the process has ended, as on
// Windows. The handle follows the process it was opened on (a pidfd), so a later process that gets
// the same id is not mistaken for it.
class Process final : public KernelObject {
public:
    // OpenProcess: the handle, with the rights asked for, or null with ERROR_INVALID_PARAMETER when
    // no process has this id (as Windows answers).
    static HANDLE Open(DWORD dwDesiredAccess, DWORD dwProcessId);
    ~Process() override;

    // WaitForSingleObject with 0: WAIT_OBJECT_0 once the process has ended, else WAIT_TIMEOUT. Any
    // other time-out is refused (ERROR_INVALID_PARAMETER); a handle without SYNCHRONIZE is refused
    // (ERROR_ACCESS_DENIED).
    DWORD Wait(DWORD dwMilliseconds) override;
    // GetProcessTimes: when the process was created, and the time it spent in the kernel and in user
    // mode. Needs PROCESS_QUERY_INFORMATION or PROCESS_QUERY_LIMITED_INFORMATION (else
    // ERROR_ACCESS_DENIED); a process reaped since the open has no times left to give
    // (ERROR_INVALID_PARAMETER, as OpenProcess answers for an id that names nobody).
    struct Times {
        std::uint64_t m_Creation;  // FILETIME units (100 ns) since 1601-01-01, UTC
        std::uint64_t m_Kernel;    // 100 ns units of time spent in the kernel
        std::uint64_t m_User;      // 100 ns units of time spent in user mode
    };
    BOOL GetTimes(Times& times) const;

private:
    Process(int pidFd, DWORD dwProcessId, DWORD dwAccess)
        : m_PidFd(pidFd), m_dwProcessId(dwProcessId), m_dwAccess(dwAccess) {}

    // Whether the process this handle follows still has the id it was opened by (it may have ended,
    // but nobody reaped it yet, so the id names nobody else).
    bool StillHoldsItsId() const;

    int m_PidFd;          // the process's pidfd; -1 where the kernel has none (then the id is asked)
    DWORD m_dwProcessId;  // the id it was opened by
    DWORD m_dwAccess;     // rights granted to this handle (SYNCHRONIZE, PROCESS_QUERY_*)
};
