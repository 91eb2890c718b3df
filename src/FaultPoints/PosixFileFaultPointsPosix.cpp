// POSIX only: the file calls, each failing as the system fails it: an open refused (EACCES), a lock
// that another process holds (EWOULDBLOCK without waiting, ENOLCK for a wait), a write to a full
// disk (ENOSPC), a read or a cut that fails (EIO), a file removed under the caller (ENOENT from
// stat), a removal or rename refused (EACCES). The diagnostic log's descriptors are passed over.
#include "PosixFileFaultPoints.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "FaultPointCall.h"

namespace FaultPoints {
namespace {

bool IsUnobserved(int fd) { return FaultRegistry::Instance().IsUnobserved(fd); }

}  // namespace

int PosixOpen(const char* site, const char* path, int flags, mode_t mode) {
    FaultRegistry& registry = FaultRegistry::Instance();
    const bool bDebugLog = registry.IsDebugLogPath(path);
    const int fd = bDebugLog ? open(path, flags, mode)
                             : AtFaultPoint(
                                   "open", site, [] { return FailedWithErrno(-1, EACCES); },
                                   [&] { return open(path, flags, mode); });
    if (fd >= 0) {
        // A number reused after a close of the log is the log's no longer.
        registry.SetUnobserved(fd, bDebugLog);
    }
    return fd;
}

int PosixFlock(const char* site, int fd, int operation) {
    if (IsUnobserved(fd)) {
        return flock(fd, operation);
    }
    return AtFaultPoint(
        "flock", site,
        [operation] { return FailedWithErrno(-1, (operation & LOCK_NB) != 0 ? EWOULDBLOCK : ENOLCK); },
        [&] { return flock(fd, operation); });
}

ssize_t PosixPread(const char* site, int fd, void* buffer, size_t count, off_t offset) {
    if (IsUnobserved(fd)) {
        return pread(fd, buffer, count, offset);
    }
    return AtFaultPoint(
        "pread", site, [] { return FailedWithErrno<ssize_t>(-1, EIO); },
        [&] { return pread(fd, buffer, count, offset); });
}

ssize_t PosixPwrite(const char* site, int fd, const void* buffer, size_t count, off_t offset) {
    if (IsUnobserved(fd)) {
        return pwrite(fd, buffer, count, offset);
    }
    return AtFaultPoint(
        "pwrite", site, [] { return FailedWithErrno<ssize_t>(-1, ENOSPC); },
        [&] { return pwrite(fd, buffer, count, offset); });
}

ssize_t PosixWritev(const char* site, int fd, const iovec* pieces, int count) {
    if (IsUnobserved(fd)) {
        return writev(fd, pieces, count);
    }
    return AtFaultPoint(
        "writev", site, [] { return FailedWithErrno<ssize_t>(-1, ENOSPC); },
        [&] { return writev(fd, pieces, count); });
}

int PosixFtruncate(const char* site, int fd, off_t length) {
    if (IsUnobserved(fd)) {
        return ftruncate(fd, length);
    }
    return AtFaultPoint(
        "ftruncate", site, [] { return FailedWithErrno(-1, EIO); }, [&] { return ftruncate(fd, length); });
}

int PosixStat(const char* site, const char* path, struct stat* info) {
    return AtFaultPoint(
        "stat", site, [] { return FailedWithErrno(-1, ENOENT); }, [&] { return stat(path, info); });
}

int PosixUnlink(const char* site, const char* path) {
    return AtFaultPoint(
        "unlink", site, [] { return FailedWithErrno(-1, EACCES); }, [&] { return unlink(path); });
}

int PosixRename(const char* site, const char* from, const char* to) {
    return AtFaultPoint(
        "rename", site, [] { return FailedWithErrno(-1, EACCES); }, [&] { return rename(from, to); });
}

ssize_t PosixRead(const char* site, int fd, void* buffer, size_t count) {
    if (IsUnobserved(fd)) {
        return read(fd, buffer, count);
    }
    return AtFaultPoint(
        "read", site, [] { return FailedWithErrno<ssize_t>(-1, EIO); }, [&] { return read(fd, buffer, count); });
}

int PosixRenameNoReplace(const char* site, const char* from, const char* to) {
    return AtFaultPoint(
        "renameat2", site, [] { return FailedWithErrno(-1, EACCES); },
        [&] { return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); });
}

int PosixLink(const char* site, const char* from, const char* to) {
    return AtFaultPoint(
        "link", site, [] { return FailedWithErrno(-1, EACCES); }, [&] { return link(from, to); });
}

}  // namespace FaultPoints
