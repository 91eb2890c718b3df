// The POSIX file calls of PosixFileCalls.h, each the system's call itself.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>

inline int PosixOpen(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
inline int PosixFlock(int fd, int operation) { return flock(fd, operation); }
inline ssize_t PosixPread(int fd, void* buffer, size_t count, off_t offset) {
    return pread(fd, buffer, count, offset);
}
inline ssize_t PosixPwrite(int fd, const void* buffer, size_t count, off_t offset) {
    return pwrite(fd, buffer, count, offset);
}
inline ssize_t PosixWritev(int fd, const iovec* pieces, int count) { return writev(fd, pieces, count); }
inline int PosixFtruncate(int fd, off_t length) { return ftruncate(fd, length); }
inline int PosixStat(const char* path, struct stat* info) { return stat(path, info); }
inline int PosixUnlink(const char* path) { return unlink(path); }
inline int PosixRename(const char* from, const char* to) { return rename(from, to); }
inline ssize_t PosixRead(int fd, void* buffer, size_t count) { return read(fd, buffer, count); }
// A rename that never replaces: EEXIST when `to` is taken (EINVAL where the file system cannot).
inline int PosixRenameNoReplace(const char* from, const char* to) {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
inline int PosixLink(const char* from, const char* to) { return link(from, to); }
