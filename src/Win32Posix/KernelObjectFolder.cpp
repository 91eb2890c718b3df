// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// Finding, creating and checking the per-user kernel-object folder.
#include "KernelObjectFolder.h"

#include "Win32Error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace {

bool IsPrivateDirectory(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string KernelObjectFolder::Path() {
    // The XDG base directory rules allow only absolute paths; anything else is ignored.
    const char* pszRuntimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (pszRuntimeDir != nullptr && pszRuntimeDir[0] == '/') {
        return std::string(pszRuntimeDir) + "/zorvel-kernel-objects";
    }
    return "/tmp/zorvel-kernel-objects-" + std::to_string(geteuid());
}

int KernelObjectFolder::Open(DWORD* pdwError) {
    const std::string path = Path();
    if (mkdir(path.c_str(), 0700) != 0) {
        const int err = errno;
        if (err != EEXIST) {
            *pdwError = Win32ErrorFromErrno(err);
            return -1;
        }
    }
    // lstat refuses a symlink by name; the descriptor is then opened without following links and
    // checked again, so a swap between the two steps cannot slip another folder in.
    struct stat byName {};
    if (lstat(path.c_str(), &byName) != 0) {
        const int err = errno;
        *pdwError = Win32ErrorFromErrno(err);
        return -1;
    }
    if (!IsPrivateDirectory(byName)) {
        *pdwError = ERROR_ACCESS_DENIED;
        return -1;
    }
    const int dirFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        const int err = errno;
        *pdwError = (err == ELOOP || err == ENOTDIR) ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err);
        return -1;
    }
    struct stat opened {};
    if (fstat(dirFd, &opened) != 0 || !IsPrivateDirectory(opened) || opened.st_dev != byName.st_dev ||
        opened.st_ino != byName.st_ino) {
        close(dirFd);
        *pdwError = ERROR_ACCESS_DENIED;
        return -1;
    }
    return dirFd;
}
