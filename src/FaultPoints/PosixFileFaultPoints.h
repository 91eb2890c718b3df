// The POSIX file calls of PosixFileCalls.h, each through its fault point (FaultRegistry.h). Each
// takes the site (__PRETTY_FUNCTION__ of the caller) first, then the call's own arguments. Calls
// on the diagnostic log are no points.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

namespace FaultPoints {

int PosixOpen(const char* site, const char* path, int flags, mode_t mode);
int PosixFlock(const char* site, int fd, int operation);
ssize_t PosixPread(const char* site, int fd, void* buffer, size_t count, off_t offset);
ssize_t PosixPwrite(const char* site, int fd, const void* buffer, size_t count, off_t offset);
ssize_t PosixWritev(const char* site, int fd, const iovec* pieces, int count);
int PosixFtruncate(const char* site, int fd, off_t length);
int PosixStat(const char* site, const char* path, struct stat* info);
int PosixUnlink(const char* site, const char* path);
int PosixRename(const char* site, const char* from, const char* to);
ssize_t PosixRead(const char* site, int fd, void* buffer, size_t count);
int PosixRenameNoReplace(const char* site, const char* from, const char* to);
int PosixLink(const char* site, const char* from, const char* to);

}  // namespace FaultPoints
