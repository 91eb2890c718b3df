// POSIX only: opened with O_NONBLOCK, so that a FIFO never holds the open up, and refused unless
// fstat says it is a regular file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "PosixFileCalls.h"
#include "RegularFile.h"
#include "SystemErrorFromErrno.h"
#include "TextEncoding.h"

// The methods here share the one descriptor in m_Handle. A borrowed descriptor stays open for its
// owner, and a moved-from object holds -1, so nothing is closed twice.
RegularFile::~RegularFile() { Close(); }

unsigned long RegularFile::Open(const std::wstring& path) {
    // Besides releasing an earlier file, this sets m_bOwned back to true, so an object that held a
    // borrowed descriptor owns the one opened next.
    Close();
    const int fd = PosixOpen(ZorvelUtilities::ToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        return ZorvelUtilities::SystemErrorFromErrno(errno);
    }
    // Stored before the checks, so that Close can release it on either failure below.
    m_Handle = fd;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        // Kept before Close, whose close call may overwrite errno.
        const int err = errno;
        Close();
        return ZorvelUtilities::SystemErrorFromErrno(err);
    }
    // Asked of the open descriptor, not the path, so the answer holds for the very file that will
    // be read.
    if (!S_ISREG(info.st_mode)) {
        Close();
        return kNotRegular;
    }
    return 0;
}

unsigned long RegularFile::Read(char* pBuffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t n = PosixRead(static_cast<int>(m_Handle), pBuffer, capacity);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        // A signal that interrupts the read is no failure: the loop tries again. A short count is
        // passed on as it is, and ReadRegularFile loops for the rest.
        if (errno != EINTR) {
            return ZorvelUtilities::SystemErrorFromErrno(errno);
        }
    }
}

unsigned long RegularFile::ReadAt(std::uint64_t offset, char* pBuffer, std::size_t capacity,
                                  std::size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t n =
            PosixPread(static_cast<int>(m_Handle), pBuffer, capacity, static_cast<off_t>(offset));
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR) {
            return ZorvelUtilities::SystemErrorFromErrno(errno);
        }
    }
}

unsigned long RegularFile::Identity(FileIdentity& identity) {
    struct stat info {};
    if (fstat(static_cast<int>(m_Handle), &info) != 0) {
        return ZorvelUtilities::SystemErrorFromErrno(errno);
    }
    // Both numbers are needed, as an inode number is unique only within its device.
    identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return 0;
}

unsigned long RegularFile::Size(std::uint64_t& bytes) {
    struct stat info {};
    if (fstat(static_cast<int>(m_Handle), &info) != 0) {
        return ZorvelUtilities::SystemErrorFromErrno(errno);
    }
    bytes = static_cast<std::uint64_t>(info.st_size);
    return 0;
}

unsigned long RegularFile::LastWriteTime(std::chrono::system_clock::time_point& time) {
    struct stat info {};
    if (fstat(static_cast<int>(m_Handle), &info) != 0) {
        return ZorvelUtilities::SystemErrorFromErrno(errno);
    }
    // The cast truncates to the clock's own tick: with microsecond ticks, 5 s and 1,999 ns become
    // 5,000,001 us.
    time =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return 0;
}

void RegularFile::Close() {
    if (m_Handle >= 0 && m_bOwned) {
        close(static_cast<int>(m_Handle));
    }
    // With -1 stored, a second Close does nothing.
    m_Handle = -1;
    m_bOwned = true;
}
