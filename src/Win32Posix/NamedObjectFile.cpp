// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// Create-or-open of named objects, their existence, and the removal of a name at its last close.
#include "NamedObjectFile.h"

#include "BoundedFlock.h"
#include "FolderLock.h"
#include "KernelObjectFolder.h"
#include "ObjectName.h"
#include "UniqueFd.h"
#include "Win32Error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace {

constexpr int kObjectFileFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Only a plain file of ours that nobody else may read can be an object file.
bool IsPrivateFile(int fd, uid_t owner) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner && (st.st_mode & 077) == 0;
}

DWORD OpenError(int err) {
    // A symlink planted in place of an object file is refused, never followed.
    return err == ELOOP ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err);
}

// Makes the file a new object: all zero behind the header (a new mapping is zero-filled), the
// header written last. The caller holds the folder lock and the exclusive flock.
DWORD InitialiseObjectFile(int fd, const ObjectFileHeader& header) {
    const auto size = static_cast<off_t>(NamedObjectFile::HeaderSize() + header.m_MappingSize);
    // Every byte is written, as Windows commits a mapping at creation: the storage is then the
    // file's, so touching the view later can never fault for want of space. Neither a truncation to
    // zero nor a reservation (posix_fallocate) is used: on ext4 either makes the removal at the last
    // close allocate or free real blocks, and on a file system mounted with discard that close then
    // waits for the device (about 0.2 ms measured, once per acknowledged hand-off).
    if (ftruncate(fd, size) != 0) {
        const int err = errno;
        return Win32ErrorFromErrno(err);
    }
    static const std::array<char, 4096> g_Zeros{};
    for (off_t offset = 0; offset < size;) {
        const auto chunk = static_cast<std::size_t>(std::min<off_t>(size - offset, g_Zeros.size()));
        const ssize_t written = pwrite(fd, g_Zeros.data(), chunk, offset);
        if (written <= 0) {
            const int err = errno;
            return written == 0 || err == 0 ? ERROR_GEN_FAILURE : Win32ErrorFromErrno(err);
        }
        offset += written;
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

NamedObjectFile::NamedObjectFile(std::shared_ptr<KernelObjectFolder> pFolder, int fd, std::string fileName,
                                 const ObjectFileHeader& header, void* pHeaderView)
    : m_pFolder(std::move(pFolder)),
      m_Fd(fd),
      m_FileName(std::move(fileName)),
      m_Header(header),
      m_pHeaderView(pHeaderView),
      m_pEventWord(pHeaderView == nullptr ? nullptr
                                          : reinterpret_cast<std::uint32_t*>(static_cast<char*>(pHeaderView) +
                                                                             kEventWordOffset)) {}

std::shared_ptr<NamedObjectFile> NamedObjectFile::Acquire(LPCWSTR lpName, Disposition disposition,
                                                          const ObjectFileHeader& fresh, bool* pbExisted,
                                                          DWORD* pdwError, bool bOwnIfMade) {
    const std::optional<std::string> fileName = ObjectName::ToFileName(lpName);
    if (!fileName) {
        *pdwError = ERROR_INVALID_NAME;
        return nullptr;
    }
    const std::shared_ptr<KernelObjectFolder> pFolder = KernelObjectFolder::Current(pdwError);
    if (pFolder == nullptr) {
        return nullptr;
    }
    // Declared before the lock: if this turns out to be the last reference, the hold's destructor
    // takes the lock itself.
    std::shared_ptr<NamedObjectFile> pHeld;
    FolderLock folderLock(*pFolder);

    // A name this process holds exists for sure: its flock keeps every other process from removing
    // it, so the hold is shared without asking the file system, after the file's safety check.
    pHeld = pFolder->FindHold(*fileName);
    if (pHeld != nullptr) {
        if (!IsPrivateFile(pHeld->m_Fd, pFolder->Owner())) {
            *pdwError = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        if (pHeld->m_Header.m_Type != fresh.m_Type) {
            *pdwError = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        *pbExisted = true;
        return pHeld;
    }

    if (!folderLock.LockAcrossProcesses(pdwError)) {
        return nullptr;
    }
    const int dirFd = pFolder->DirFd();
    const bool bCreate = disposition == Disposition::CreateOrOpen;
    UniqueFd file(openat(dirFd, fileName->c_str(), kObjectFileFlags | (bCreate ? O_CREAT : 0), 0600));
    if (file.Get() < 0) {
        const int err = errno;
        *pdwError = OpenError(err);
        return nullptr;
    }
    if (!IsPrivateFile(file.Get(), pFolder->Owner())) {
        *pdwError = ERROR_ACCESS_DENIED;
        return nullptr;
    }

    ObjectFileHeader header{};
    if (flock(file.Get(), LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds the name: whatever the file holds is left over from holders that are gone.
        if (!bCreate) {
            unlinkat(dirFd, fileName->c_str(), 0);
            *pdwError = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        const DWORD dwInitError = InitialiseObjectFile(file.Get(), fresh);
        if (dwInitError != ERROR_SUCCESS) {
            unlinkat(dirFd, fileName->c_str(), 0);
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
    // Another process holds the exclusive lock only while it tests, at a last close, whether it was
    // the last holder: for microseconds, unless it is stopped there.
    if (!FlockWithin(file.Get(), LOCK_SH, kNamedObjectLockWaitMs, pdwError)) {
        return nullptr;
    }
    void* pHeaderView = nullptr;
    if (header.m_Type == static_cast<std::uint32_t>(ObjectType::Event)) {
        pHeaderView = mmap(nullptr, HeaderSize(), PROT_READ | PROT_WRITE, MAP_SHARED, file.Get(), 0);
        if (pHeaderView == MAP_FAILED) {
            const int err = errno;
            // Closing the file drops the shared lock; a name made here is removed by the next
            // create or open that finds nobody holding it.
            *pdwError = Win32ErrorFromErrno(err);
            return nullptr;
        }
    }
    std::shared_ptr<NamedObjectFile> pHold(
        new NamedObjectFile(pFolder, file.Release(), *fileName, header, pHeaderView));
    pFolder->RememberHold(*fileName, pHold);
    if (bOwnIfMade && !*pbExisted) {
        // Still under the folder lock: nobody else can open the new name before it is owned.
        bool bAbandoned = false;
        if (!pHold->TryOwn(&bAbandoned, pdwError)) {
            return nullptr;
        }
    }
    return pHold;
}

bool NamedObjectFile::TryOwn(bool* pbAbandoned, DWORD* pdwError) {
    const std::lock_guard<std::mutex> lock(m_OwnerMutex);
    *pbAbandoned = false;
    if (m_OwnCount > 0) {
        ++m_OwnCount;
        return true;
    }
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(kMutexClaimOffset);
    range.l_len = 1;
    if (fcntl(m_Fd, F_OFD_SETLK, &range) != 0) {
        const int err = errno;
        *pdwError = (err == EAGAIN || err == EACCES) ? ERROR_SUCCESS : Win32ErrorFromErrno(err);
        return false;
    }
    std::uint32_t claim = 0;
    if (pread(m_Fd, &claim, sizeof claim, kMutexClaimOffset) != static_cast<ssize_t>(sizeof claim)) {
        claim = 0;  // a header that cannot be read was never claimed
    }
    *pbAbandoned = claim != 0;
    claim = 1;
    if (pwrite(m_Fd, &claim, sizeof claim, kMutexClaimOffset) != static_cast<ssize_t>(sizeof claim)) {
        const int err = errno;
        range.l_type = F_UNLCK;
        fcntl(m_Fd, F_OFD_SETLK, &range);
        *pdwError = err == 0 ? ERROR_GEN_FAILURE : Win32ErrorFromErrno(err);
        return false;
    }
    m_OwnCount = 1;
    return true;
}

bool NamedObjectFile::Disown() {
    const std::lock_guard<std::mutex> lock(m_OwnerMutex);
    if (m_OwnCount == 0) {
        return false;
    }
    if (--m_OwnCount == 0) {
        // The claim is withdrawn before the lock goes: the next owner must not see it abandoned.
        const std::uint32_t claim = 0;
        pwrite(m_Fd, &claim, sizeof claim, kMutexClaimOffset);
        struct flock range {};
        range.l_type = F_UNLCK;
        range.l_whence = SEEK_SET;
        range.l_start = static_cast<off_t>(kMutexClaimOffset);
        range.l_len = 1;
        fcntl(m_Fd, F_OFD_SETLK, &range);
    }
    return true;
}

NamedObjectFile::~NamedObjectFile() {
    if (m_pHeaderView != nullptr) {
        munmap(m_pHeaderView, HeaderSize());
        m_pHeaderView = nullptr;
        m_pEventWord = nullptr;
    }
    FolderLock folderLock(*m_pFolder);
    // While another process holds the name, this hold simply goes: nobody can remove the name from
    // under that process, so the in-process part of the folder lock (which guards the remembered
    // holds) is all it takes, not the flock on the folder. The exclusive test can succeed only when
    // this was the last hold; it is then let go again before the flock on the folder is waited for,
    // since a process holding that flock may be waiting for a shared lock on this very file.
    if (flock(m_Fd, LOCK_EX | LOCK_NB) == 0) {
        flock(m_Fd, LOCK_UN);
        // The last holder removes the name so the folder mirrors what exists. Failing to take the
        // folder lock only leaves a file behind that the next create of the name makes anew.
        DWORD dwError = ERROR_SUCCESS;
        if (folderLock.LockAcrossProcesses(&dwError) && flock(m_Fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat held {};
            struct stat byName {};
            const int dirFd = m_pFolder->DirFd();
            if (fstat(m_Fd, &held) == 0 &&
                fstatat(dirFd, m_FileName.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
                held.st_dev == byName.st_dev && held.st_ino == byName.st_ino &&
                unlinkat(dirFd, m_FileName.c_str(), 0) == 0) {
                // Nobody can reach the file any more: its close (which frees its storage, a journal
                // transaction on a disk file system) keeps no other process waiting for the folder.
                folderLock.UnlockAcrossProcesses();
            }
        }
    }
    close(m_Fd);
    m_Fd = -1;
    m_pFolder->ForgetExpiredHold(m_FileName);
}
