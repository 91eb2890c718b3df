// POSIX only: the lock is an exclusive flock on the file itself, held from the look at the last
// byte to the end of the write or of its cutting back, and tried with pauses that grow from 1 to
// 50 ms until the wait is over (flock has no time-out of its own). O_APPEND keeps records whole
// even against a writer that does not take the lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "AppendFile.h"
#include "PosixFileCalls.h"
#include "SystemErrorFromErrno.h"
#include "TextEncoding.h"

namespace ZorvelUtilities {
namespace {

constexpr unsigned long kInvalidParameter = 87;

// Closes the descriptor, which also releases its flock.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_Fd(fd) {}
    ~FileDescriptor() {
        if (m_Fd >= 0) {
            close(m_Fd);
            m_Fd = -1;
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_Fd; }

private:
    int m_Fd;  // the open file, -1 when none
};

// 0 is success; every other errno becomes its Windows code.
AppendResult ResultOf(int err) { return AppendResult{err == 0 ? 0 : SystemErrorFromErrno(err)}; }

// Writes every piece, taking up a short write where it stopped; 0 or the errno of the failure.
int WriteAll(int fd, iovec* pieces, int count) {
    while (count > 0) {
        const ssize_t written = PosixWritev(fd, pieces, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
            return EIO;
        }
        auto rest = static_cast<std::size_t>(written);
        while (count > 0 && rest >= pieces->iov_len) {
            rest -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + rest;
            pieces->iov_len -= rest;
        }
    }
    return 0;
}

// 0 once the lock is ours, EWOULDBLOCK when another holder kept it for waitMs, or the errno.
int LockExclusiveWithin(int fd, unsigned waitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    std::chrono::milliseconds pause(1);
    for (;;) {
        if (PosixFlock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return errno;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return EWOULDBLOCK;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace

AppendResult AppendToFile(const std::wstring& path, std::string_view bytes,
                          const AppendOptions& options) noexcept {
    try {
        const std::string nativePath = ToUtf8(path);
        if (nativePath.empty() || nativePath.find('\0') != std::string::npos || bytes.empty()) {
            return AppendResult{kInvalidParameter};
        }
        if (options.m_CreateFolders) {
            std::error_code error;  // a failure shows in open() below
            std::filesystem::create_directories(std::filesystem::path(nativePath).parent_path(), error);
        }
        // Read access for the look at the last byte. O_NONBLOCK: a FIFO without a reader must fail
        // at once rather than block the caller.
        const FileDescriptor file(
            PosixOpen(nativePath.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
        if (file.Get() < 0) {
            return ResultOf(errno);
        }
        const int fd = file.Get();
        struct stat info {};
        if (fstat(fd, &info) != 0) {
            return ResultOf(errno);
        }
        iovec pieces[2] = {{nullptr, 0}, {const_cast<char*>(bytes.data()), bytes.size()}};
        if (S_ISCHR(info.st_mode) && options.m_AllowDevice) {
            // A device such as /dev/null has no end to look at or to cut back.
            return ResultOf(WriteAll(fd, &pieces[1], 1));
        }
        if (!S_ISREG(info.st_mode)) {
            return ResultOf(EOPNOTSUPP);  // a pipe nobody reads, a socket, a device
        }
        if (const int err = LockExclusiveWithin(fd, options.m_LockWaitMs); err != 0) {
            if (err == EWOULDBLOCK && options.m_WriteUnlockedOnTimeout) {
                AppendResult written = ResultOf(WriteAll(fd, &pieces[1], 1));
                written.m_bWrittenWithoutLock = true;
                return written;
            }
            return ResultOf(err);
        }
        // The length under the lock is where this record starts.
        if (fstat(fd, &info) != 0) {
            return ResultOf(errno);
        }
        const off_t oldLength = info.st_size;
        char lastByte = '\n';
        if (oldLength > 0 && PosixPread(fd, &lastByte, 1, oldLength - 1) < 0) {
            return ResultOf(errno);
        }
        char lineEnd = '\n';
        if (lastByte != '\n') {
            pieces[0] = {&lineEnd, 1};
        }
        const int err = WriteAll(fd, pieces, 2);
        if (err != 0) {
            // The cut-back can fail too (an I/O error); the write's error is the one to report.
            while (PosixFtruncate(fd, oldLength) != 0 && errno == EINTR) {
            }
            return ResultOf(err);
        }
        return AppendResult{};
    } catch (...) {
        return AppendResult{8};  // ERROR_NOT_ENOUGH_MEMORY: the path could not be converted
    }
}

}  // namespace ZorvelUtilities
