// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// Finding, creating and checking the per-user kernel-object folder, and this process's holds in it.
#include "KernelObjectFolder.h"

#include "UniqueFd.h"
#include "Win32Error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace {

// The program never changes its effective user, so it is asked for once.
uid_t EffectiveUser() {
    static const uid_t g_EffectiveUser = geteuid();  // this process's effective user id
    return g_EffectiveUser;
}

bool IsPrivateDirectory(const struct stat& st, uid_t owner) {
    return S_ISDIR(st.st_mode) && st.st_uid == owner && (st.st_mode & 077) == 0;
}

// The folder in use, replaced when the environment names another or the path leads elsewhere.
// Built on first use and never destroyed: handles may still be closed by static destructors and by
// threads that outlive main.
struct CurrentFolder {
    std::mutex m_Mutex;                             // guards m_pFolder
    std::shared_ptr<KernelObjectFolder> m_pFolder;  // the folder last checked, or null
};

CurrentFolder& TheCurrentFolder() {
    static CurrentFolder* const g_pCurrent = new CurrentFolder;
    return *g_pCurrent;
}

}  // namespace

std::string KernelObjectFolder::Path() {
    // The XDG base directory rules allow only absolute paths; anything else is ignored.
    const char* pszRuntimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (pszRuntimeDir != nullptr && pszRuntimeDir[0] == '/') {
        return std::string(pszRuntimeDir) + "/zorvel-kernel-objects";
    }
    return "/tmp/zorvel-kernel-objects-" + std::to_string(EffectiveUser());
}

KernelObjectFolder::KernelObjectFolder(std::string path, int dirFd, int lockFd, dev_t device, ino_t inode,
                                       uid_t owner)
    : m_Path(std::move(path)),
      m_DirFd(dirFd),
      m_LockFd(lockFd),
      m_Device(device),
      m_Inode(inode),
      m_Owner(owner) {}

KernelObjectFolder::~KernelObjectFolder() {
    close(m_LockFd);
    close(m_DirFd);
}

std::shared_ptr<KernelObjectFolder> KernelObjectFolder::Current(DWORD* pdwError) {
    CurrentFolder& current = TheCurrentFolder();
    const std::lock_guard<std::mutex> lock(current.m_Mutex);
    const std::string path = Path();
    const uid_t owner = EffectiveUser();
    // lstat refuses a symlink by name. The descriptor is opened without following links and checked
    // again, so a swap between the two steps cannot slip another folder in.
    struct stat byName {};
    if (lstat(path.c_str(), &byName) != 0) {
        const int err = errno;
        if (err != ENOENT) {
            *pdwError = Win32ErrorFromErrno(err);
            return nullptr;
        }
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            const int mkdirErr = errno;
            *pdwError = Win32ErrorFromErrno(mkdirErr);
            return nullptr;
        }
        if (lstat(path.c_str(), &byName) != 0) {
            const int statErr = errno;
            *pdwError = Win32ErrorFromErrno(statErr);
            return nullptr;
        }
    }
    if (!IsPrivateDirectory(byName, owner)) {
        *pdwError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    const std::shared_ptr<KernelObjectFolder>& pKnown = current.m_pFolder;
    if (pKnown != nullptr && pKnown->m_Path == path && pKnown->m_Owner == owner &&
        pKnown->m_Device == byName.st_dev && pKnown->m_Inode == byName.st_ino) {
        return pKnown;
    }

    UniqueFd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.Get() < 0) {
        const int err = errno;
        *pdwError = (err == ELOOP || err == ENOTDIR) ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err);
        return nullptr;
    }
    struct stat opened {};
    if (fstat(dir.Get(), &opened) != 0 || !IsPrivateDirectory(opened, owner) ||
        opened.st_dev != byName.st_dev || opened.st_ino != byName.st_ino) {
        *pdwError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    UniqueFd lockFile(openat(dir.Get(), ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (lockFile.Get() < 0) {
        const int err = errno;
        *pdwError = err == ELOOP ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err);
        return nullptr;
    }
    struct stat lockStat {};
    if (fstat(lockFile.Get(), &lockStat) != 0 || !S_ISREG(lockStat.st_mode) || lockStat.st_uid != owner) {
        *pdwError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    current.m_pFolder = std::shared_ptr<KernelObjectFolder>(new KernelObjectFolder(
        path, dir.Release(), lockFile.Release(), opened.st_dev, opened.st_ino, owner));
    return current.m_pFolder;
}

std::shared_ptr<NamedObjectFile> KernelObjectFolder::FindHold(const std::string& fileName) const {
    const auto it = m_Holds.find(fileName);
    return it == m_Holds.end() ? nullptr : it->second.lock();
}

void KernelObjectFolder::RememberHold(const std::string& fileName, const std::shared_ptr<NamedObjectFile>& pHold) {
    m_Holds[fileName] = pHold;
}

void KernelObjectFolder::ForgetExpiredHold(const std::string& fileName) {
    const auto it = m_Holds.find(fileName);
    if (it != m_Holds.end() && it->second.expired()) {
        m_Holds.erase(it);
    }
}
