// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// The folder-wide lock.
#include "FolderLock.h"

#include "Win32Error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

FolderLock::FolderLock(int dirFd) {
    const int lockFd = openat(dirFd, ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        const int err = errno;
        m_dwError = Win32ErrorFromErrno(err);
        return;
    }
    struct stat st {};
    if (fstat(lockFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(lockFd);
        m_dwError = ERROR_ACCESS_DENIED;
        return;
    }
    while (flock(lockFd, LOCK_EX) != 0) {
        const int err = errno;
        if (err != EINTR) {
            close(lockFd);
            m_dwError = Win32ErrorFromErrno(err);
            return;
        }
    }
    m_LockFd = lockFd;
}

FolderLock::~FolderLock() {
    if (m_LockFd >= 0) {
        close(m_LockFd);
        m_LockFd = -1;
    }
}
