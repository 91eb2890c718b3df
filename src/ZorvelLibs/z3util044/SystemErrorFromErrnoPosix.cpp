// POSIX only: errno values as the Windows error codes that the same failure of a file call gives
// there (CreateFileW, WriteFile, SetEndOfFile, LockFileEx).
#include "SystemErrorFromErrno.h"

#include <cerrno>

namespace ZorvelUtilities {
namespace {

struct ErrnoCode {
    int m_Errno;           // the kernel's value
    unsigned long m_Code;  // the Windows error code for the same failure
};

// One entry a line, as a table reads.
// clang-format off
constexpr ErrnoCode kErrnoCodes[] = {
    {0, 0},
    {ENOENT, 3},          // a missing folder on the way: ERROR_PATH_NOT_FOUND, as CreateFileW says
    {ENOTDIR, 3},
    {EACCES, 5},
    {EPERM, 5},
    {EISDIR, 5},          // CreateFileW on a folder: ERROR_ACCESS_DENIED
    {ETXTBSY, 5},
    {EROFS, 19},
    {ENOSPC, 112},
    {EDQUOT, 112},
    {EFBIG, 223},
    {ENAMETOOLONG, 206},
    {ELOOP, 1921},
    {EMFILE, 4},
    {ENFILE, 4},
    {ENOMEM, 8},
    {EINVAL, 87},
    {EBADF, 6},
    {EIO, 1117},
    {EEXIST, 80},         // a new file whose name is taken: ERROR_FILE_EXISTS, as CREATE_NEW says
    {ENXIO, 50},          // a FIFO without a reader, a device that is not there
    {ENODEV, 50},
    {EOPNOTSUPP, 50},
    {EWOULDBLOCK, 33},    // a lock another process holds: ERROR_LOCK_VIOLATION, as LockFileEx says
};
// clang-format on

}  // namespace

unsigned long SystemErrorFromErrno(int err) noexcept {
    for (const ErrnoCode& entry : kErrnoCodes) {
        if (entry.m_Errno == err) {
            return entry.m_Code;
        }
    }
    return 31;
}

}  // namespace ZorvelUtilities
