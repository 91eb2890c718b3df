// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// The folder-wide lock.
#include "FolderLock.h"

#include "BoundedFlock.h"

#include <sys/file.h>

FolderLock::FolderLock(KernelObjectFolder& folder) : m_Folder(folder), m_InProcess(folder.ProcessMutex()) {}

FolderLock::~FolderLock() { UnlockAcrossProcesses(); }

void FolderLock::UnlockAcrossProcesses() {
    if (m_bAcrossProcesses) {
        flock(m_Folder.LockFd(), LOCK_UN);
        m_bAcrossProcesses = false;
    }
}

bool FolderLock::LockAcrossProcesses(DWORD* pdwError) {
    if (!m_bAcrossProcesses) {
        m_bAcrossProcesses = FlockWithin(m_Folder.LockFd(), LOCK_EX, kNamedObjectLockWaitMs, pdwError);
    }
    return m_bAcrossProcesses;
}
