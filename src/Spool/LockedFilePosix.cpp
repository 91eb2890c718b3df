// POSIX only: the lock is an flock on the open file description, so it ends with the descriptor,
// and with the process that held it, however it ended.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "LockedFile.h"
#include "PosixFileCalls.h"
#include "SystemErrorFromErrno.h"
#include "TextEncoding.h"

namespace {

unsigned long ErrnoCode(int err) { return ZorvelUtilities::SystemErrorFromErrno(err); }

// Takes the lock; EWOULDBLOCK when somebody else has it.
int Lock(int fd) {
    while (PosixFlock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// The descriptor of `path` opened with `flags` and locked, or -1 with dwError set.
int OpenLocked(const std::wstring& path, int flags, unsigned long& dwError) {
    const std::string nativePath = ZorvelUtilities::ToUtf8(path);
    // O_NONBLOCK: a FIFO put in a file's place must not hold the open up; it is refused below.
    const int fd = PosixOpen(nativePath.c_str(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat opened {};
    struct stat named {};
    int err = fd < 0 ? errno : (fstat(fd, &opened) != 0 ? errno : 0);
    if (err == 0 && !S_ISREG(opened.st_mode)) {
        err = EOPNOTSUPP;
    }
    if (err == 0) {
        err = Lock(fd);
    }
    if (err == 0 && PosixStat(nativePath.c_str(), &named) != 0) {
        err = errno;
    }
    // Locked after its owner removed it: what was opened is no longer the file of that name.
    if (err == 0 && (named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)) {
        err = ENOENT;
    }
    if (err != 0) {
        if (fd >= 0) {
            close(fd);
        }
        // ENOENT of a file to be created is a missing folder, which ErrnoCode says as such.
        const bool bGone = err == ENOENT && (flags & O_CREAT) == 0;
        dwError = err == EWOULDBLOCK ? LockedFile::kLockedByOther
                  : bGone            ? LockedFile::kGone
                                     : ErrnoCode(err);
        return -1;
    }
    dwError = 0;
    return fd;
}

}  // namespace

LockedFile LockedFile::CreateNew(const std::wstring& path, unsigned long& dwError) {
    LockedFile file;
    file.m_Handle = OpenLocked(path, O_CREAT | O_EXCL, dwError);
    file.m_Path = path;
    return file;
}

LockedFile LockedFile::OpenIfUnlocked(const std::wstring& path, unsigned long& dwError) {
    LockedFile file;
    file.m_Handle = OpenLocked(path, 0, dwError);
    file.m_Path = path;
    return file;
}

bool LockedFile::IsOpen() const { return m_Handle >= 0; }

unsigned long LockedFile::WriteAt(std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written =
            PosixPwrite(static_cast<int>(m_Handle), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return ErrnoCode(written < 0 ? errno : EIO);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return 0;
}

unsigned long LockedFile::ReadAll(std::string& bytes) {
    const int fd = static_cast<int>(m_Handle);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return ErrnoCode(errno);
    }
    bytes.assign(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            PosixPread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return ErrnoCode(errno);
        }
        if (got == 0) {
            break;  // cut meanwhile: what is there is the file
        }
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return 0;
}

unsigned long LockedFile::Truncate(std::uint64_t length) {
    while (PosixFtruncate(static_cast<int>(m_Handle), static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) {
            return ErrnoCode(errno);
        }
    }
    return 0;
}

unsigned long LockedFile::Flush() {
    while (fsync(static_cast<int>(m_Handle)) != 0) {
        if (errno != EINTR) {
            return ErrnoCode(errno);
        }
    }
    return 0;
}

unsigned long LockedFile::Remove() {
    const unsigned long dwError =
        PosixUnlink(ZorvelUtilities::ToUtf8(m_Path).c_str()) == 0 ? 0 : ErrnoCode(errno);
    Close();
    return dwError;
}

unsigned long LockedFile::MoveTo(const std::wstring& newPath) {
    if (PosixRename(ZorvelUtilities::ToUtf8(m_Path).c_str(), ZorvelUtilities::ToUtf8(newPath).c_str()) != 0) {
        return ErrnoCode(errno);
    }
    m_Path = newPath;
    return 0;
}

unsigned long LockedFile::MoveToNewName(const std::wstring& newPath) {
    const std::string from = ZorvelUtilities::ToUtf8(m_Path);
    const std::string to = ZorvelUtilities::ToUtf8(newPath);
    int err = PosixRenameNoReplace(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the flag: a hard link is refused for a taken name too.
        err = PosixLink(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        if (err == 0) {
            PosixUnlink(from.c_str());
        }
    }
    if (err != 0) {
        return err == EEXIST ? kNameTaken : ErrnoCode(err);
    }
    m_Path = newPath;
    return 0;
}

void LockedFile::Close() {
    if (m_Handle >= 0) {
        close(static_cast<int>(m_Handle));
        m_Handle = -1;
    }
}
