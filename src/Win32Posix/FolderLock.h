// Linux only: the lock that makes create-or-open and last-close atomic across processes; nothing
// else goes here.
#pragma once

#include "Win32Posix.h"

// An exclusive flock on the folder's ".lock" file, held for the object's lifetime. Every decision
// about whether a name exists (create, open, removing the file at the last close) is taken under it,
// so no process can see an object half made or half gone. The kernel drops it if the process dies.
class FolderLock {
public:
    explicit FolderLock(int dirFd);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // False when the lock file could not be opened or locked; Error() then tells why.
    bool IsHeld() const { return m_LockFd >= 0; }
    DWORD Error() const { return m_dwError; }

private:
    int m_LockFd = -1;                // the locked ".lock" file; -1 when not held
    DWORD m_dwError = ERROR_SUCCESS;  // why the lock is not held
};
