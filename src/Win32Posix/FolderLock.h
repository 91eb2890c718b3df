// Linux only: the lock that makes create-or-open and last-close atomic across threads and processes;
// nothing else goes here.
#pragma once

#include "KernelObjectFolder.h"

#include <mutex>

// Every decision about whether a name exists (create, open, removing the file at the last close) is
// taken under it, so no thread or process can see an object half made or half gone. It has two
// parts: the folder's ProcessMutex, taken at construction, which is all that a name this process
// already holds needs; and an exclusive flock on the folder's ".lock" file, taken on demand for
// anything that looks at the file system. The kernel drops the flock if the process dies; a process
// that is stopped while it holds it delays the others by kNamedObjectLockWaitMs at most.
class FolderLock {
public:
    explicit FolderLock(KernelObjectFolder& folder);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // Takes the flock (once), waiting kNamedObjectLockWaitMs at most; false with the error when it
    // cannot be had (ERROR_TIMEOUT: another process held it all along).
    bool LockAcrossProcesses(DWORD* pdwError);

    // Lets the flock go before the end of the lock's scope, for work that no other process need
    // wait for; the in-process part stays held.
    void UnlockAcrossProcesses();

private:
    KernelObjectFolder& m_Folder;              // whose lock this is
    std::unique_lock<std::mutex> m_InProcess;  // the folder's ProcessMutex, held for the lifetime
    bool m_bAcrossProcesses = false;           // whether the flock on the ".lock" file is held
};
