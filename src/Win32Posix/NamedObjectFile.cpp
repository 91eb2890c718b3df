// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// Create-or-open of named objects, their existence, and the removal of a name at its last close.
#include "NamedObjectFile.h"

#include "FolderLock.h"
#include "KernelObjectFolder.h"
#include "ObjectName.h"
#include "Win32Error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

namespace {

// Owns one descriptor until it is handed over with Release().
class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_Fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (m_Fd >= 0) {
            close(m_Fd);
        }
    }
    int Get() const { return m_Fd; }
    int Release() { return std::exchange(m_Fd, -1); }

private:
    int m_Fd;  // the owned descriptor, or -1
};

constexpr int kObjectFileFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Only a plain file of ours that nobody else may read can be an object file.
bool IsPrivateFile(int fd, struct stat* pStat) {
    return fstat(fd, pStat) == 0 && S_ISREG(pStat->st_mode) && pStat->st_uid == geteuid() &&
           (pStat->st_mode & 077) == 0;
}

bool LockRetryingOnSignal(int fd, int operation) {
    while (flock(fd, operation) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

DWORD OpenError(int err) {
    // A symlink planted in place of an object file is refused, never followed.
    return err == ELOOP ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err);
}

// Makes the file a new object: all zero behind the header (a new mapping is zero-filled), the
// header written last. The caller holds the folder lock and the exclusive flock.
DWORD InitialiseObjectFile(int fd, const ObjectFileHeader& header) {
    const auto size = static_cast<off_t>(NamedObjectFile::HeaderSize() + header.m_MappingSize);
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, size) != 0) {
        const int err = errno;
        return Win32ErrorFromErrno(err);
    }
    // Reserve the storage now, as Windows commits a mapping at creation, so that touching the view
    // later can never fault for want of space.
    const int fallocateErr = posix_fallocate(fd, 0, size);
    if (fallocateErr != 0 && fallocateErr != EOPNOTSUPP && fallocateErr != EINVAL) {
        return Win32ErrorFromErrno(fallocateErr);
    }
    if (pwrite(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        const int err = errno;
        return err == 0 ? ERROR_GEN_FAILURE : Win32ErrorFromErrno(err);
    }
    return ERROR_SUCCESS;
}

}  // namespace

std::size_t NamedObjectFile::HeaderSize() {
    static const auto g_PageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));  // header bytes
    return g_PageSize;
}

NamedObjectFile::NamedObjectFile(int dirFd, int fd, std::string fileName, const ObjectFileHeader& header)
    : m_DirFd(dirFd), m_Fd(fd), m_FileName(std::move(fileName)), m_Header(header) {}

std::unique_ptr<NamedObjectFile> NamedObjectFile::Acquire(LPCWSTR lpName, Disposition disposition,
                                                          const ObjectFileHeader& fresh, bool* pbExisted,
                                                          DWORD* pdwError) {
    const std::optional<std::string> fileName = ObjectName::ToFileName(lpName);
    if (!fileName) {
        *pdwError = ERROR_INVALID_NAME;
        return nullptr;
    }
    UniqueFd dir(KernelObjectFolder::Open(pdwError));
    if (dir.Get() < 0) {
        return nullptr;
    }
    const FolderLock folderLock(dir.Get());
    if (!folderLock.IsHeld()) {
        *pdwError = folderLock.Error();
        return nullptr;
    }

    const bool bCreate = disposition == Disposition::CreateOrOpen;
    UniqueFd file(openat(dir.Get(), fileName->c_str(), kObjectFileFlags | (bCreate ? O_CREAT : 0), 0600));
    if (file.Get() < 0) {
        const int err = errno;
        *pdwError = OpenError(err);
        return nullptr;
    }
    struct stat st {};
    if (!IsPrivateFile(file.Get(), &st)) {
        *pdwError = ERROR_ACCESS_DENIED;
        return nullptr;
    }

    ObjectFileHeader header{};
    if (flock(file.Get(), LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds the name: whatever the file holds is left over from holders that are gone.
        if (!bCreate) {
            unlinkat(dir.Get(), fileName->c_str(), 0);
            *pdwError = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        const DWORD dwInitError = InitialiseObjectFile(file.Get(), fresh);
        if (dwInitError != ERROR_SUCCESS) {
            unlinkat(dir.Get(), fileName->c_str(), 0);
            *pdwError = dwInitError;
            return nullptr;
        }
        header = fresh;
        *pbExisted = false;
    } else {
        const int err = errno;
        if (err != EWOULDBLOCK) {
            *pdwError = Win32ErrorFromErrno(err);
            return nullptr;
        }
        if (pread(file.Get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
            header.m_Magic != kObjectFileMagic || header.m_Type != fresh.m_Type) {
            *pdwError = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        *pbExisted = true;
    }
    // Turning the exclusive test lock into this hold's shared one is not atomic; the folder lock
    // keeps everyone else from looking in between.
    if (!LockRetryingOnSignal(file.Get(), LOCK_SH)) {
        const int err = errno;
        *pdwError = Win32ErrorFromErrno(err);
        return nullptr;
    }
    const int dirFd = dir.Release();
    return std::unique_ptr<NamedObjectFile>(new NamedObjectFile(dirFd, file.Release(), *fileName, header));
}

NamedObjectFile::~NamedObjectFile() {
    {
        // The last holder removes the name so the folder mirrors what exists. Failing to take the
        // folder lock only leaves a file behind that the next create of the name makes anew.
        const FolderLock folderLock(m_DirFd);
        if (folderLock.IsHeld() && flock(m_Fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat held {};
            struct stat byName {};
            if (fstat(m_Fd, &held) == 0 &&
                fstatat(m_DirFd, m_FileName.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
                held.st_dev == byName.st_dev && held.st_ino == byName.st_ino) {
                unlinkat(m_DirFd, m_FileName.c_str(), 0);
            }
        }
        close(m_Fd);
        m_Fd = -1;
    }
    close(m_DirFd);
    m_DirFd = -1;
}
