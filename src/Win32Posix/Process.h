// Linux only: handles on other processes; nothing else goes here.
#pragma once

#include "KernelObject.h"

// A process opened by its id. It can be waited on only with a time-out of 0 (the program asks
// whether a process has ended, never waits for one): signalled once the process has ended, as on
// Windows. The handle follows the process it was opened on (a pidfd), so a later process that gets
// the same id is not mistaken for it.
class Process final : public KernelObject {
public:
    // OpenProcess: the handle, or null with ERROR_INVALID_PARAMETER when no process has this id (as
    // Windows answers).
    static HANDLE Open(DWORD dwProcessId);
    ~Process() override;

    // WaitForSingleObject with 0: WAIT_OBJECT_0 once the process has ended, else WAIT_TIMEOUT. Any
    // other time-out is refused (ERROR_INVALID_PARAMETER).
    DWORD Wait(DWORD dwMilliseconds) override;

private:
    Process(int pidFd, DWORD dwProcessId) : m_PidFd(pidFd), m_dwProcessId(dwProcessId) {}

    int m_PidFd;          // the process's pidfd; -1 where the kernel has none (then the id is asked)
    DWORD m_dwProcessId;  // the id it was opened by
};
