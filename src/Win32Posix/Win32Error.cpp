// Linux only: the translation of the kernel's errno values into the Win32 error codes this layer
// reports; nothing else goes here.
#include "Win32Error.h"

#include <cerrno>

DWORD Win32ErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case ELOOP:
        case EROFS:
        case EEXIST:
            return ERROR_ACCESS_DENIED;
        case ENOMEM:
        case EAGAIN:
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENAMETOOLONG:
            return ERROR_INVALID_NAME;
        default:
            return ERROR_GEN_FAILURE;
    }
}
