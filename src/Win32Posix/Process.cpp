// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// OpenProcess and the wait on a process.
#include "Process.h"

#include "HandleTable.h"
#include "Win32Error.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <memory>

namespace {

// pidfd_open (Linux 5.3): a descriptor that stays with the process it was opened on.
int PidFdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Whether a process of this id exists: kill(0) answers EPERM for another user's process, which
// exists too.
bool ProcessIdExists(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

HANDLE Process::Open(DWORD dwProcessId) {
    const auto pid = static_cast<pid_t>(dwProcessId);
    if (pid <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int pidFd = PidFdOpen(pid);
    if (pidFd < 0) {
        const int err = errno;
        if (err == ESRCH) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (err != ENOSYS && err != EPERM) {
            SetLastError(Win32ErrorFromErrno(err));
            return nullptr;
        }
        // A kernel without pidfds: the id is asked at each wait.
        if (!ProcessIdExists(pid)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        pidFd = -1;
    }
    return HandleTable::Insert(std::shared_ptr<Process>(new Process(pidFd, dwProcessId)));
}

Process::~Process() {
    if (m_PidFd >= 0) {
        close(m_PidFd);
        m_PidFd = -1;
    }
}

DWORD Process::Wait(DWORD dwMilliseconds) {
    if (dwMilliseconds != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (m_PidFd < 0) {
        return ProcessIdExists(static_cast<pid_t>(m_dwProcessId)) ? WAIT_TIMEOUT : WAIT_OBJECT_0;
    }
    // A pidfd polls readable once its process has ended (a zombie that nobody reaped has ended).
    pollfd fd{m_PidFd, POLLIN, 0};
    const int ready = poll(&fd, 1, 0);
    if (ready < 0) {
        const int err = errno;
        SetLastError(Win32ErrorFromErrno(err));
        return WAIT_FAILED;
    }
    return ready > 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

HANDLE OpenProcess(DWORD /*dwDesiredAccess*/, BOOL bInheritHandle, DWORD dwProcessId) {
    // Handles are addresses in this process: nothing can inherit them.
    if (bInheritHandle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Process::Open(dwProcessId);
}
