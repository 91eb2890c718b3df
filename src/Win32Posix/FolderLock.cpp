// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// The folder-wide lock.
#include "FolderLock.h"

#include "Win32Error.h"

#include <sys/file.h>
#include <cerrno>

FolderLock::FolderLock(KernelObjectFolder& folder) : m_Folder(folder), m_InProcess(folder.ProcessMutex()) {}

FolderLock::~FolderLock() {
    if (m_bAcrossProcesses) {
        flock(m_Folder.LockFd(), LOCK_UN);
    }
}

bool FolderLock::LockAcrossProcesses(DWORD* pdwError) {
    while (!m_bAcrossProcesses) {
        if (flock(m_Folder.LockFd(), LOCK_EX) == 0) {
            m_bAcrossProcesses = true;
        } else if (errno != EINTR) {
            const int err = errno;
            *pdwError = Win32ErrorFromErrno(err);
            return false;
        }
    }
    return true;
}
