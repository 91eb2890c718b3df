// POSIX only: the lock is an exclusive flock on the file itself, held from the look at the last
// byte to the end of the write, and tried with pauses that grow from 1 to 8 ms until the wait is
// over (flock has no time-out of its own; a longer pause lets busier appenders take the lock again
// and again before a waiter looks). O_APPEND keeps records whole even against a writer that does
// not take the lock. As the lock belongs to the file, not to its name, a file renamed away by a
// rotation is told by its inode: the name's differs from the one that the descriptor holds.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "AppendFile.h"
#include "FileFlush.h"
#include "PosixFileCalls.h"
#include "RecordedIdIndex.h"
#include "SystemErrorFromErrno.h"
#include "TextEncoding.h"
#include "UtcTimestamp.h"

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

using Clock = std::chrono::steady_clock;

// 0 once the lock is ours, EWOULDBLOCK when another holder kept it until the deadline, or the errno.
int LockExclusiveUntil(int fd, Clock::time_point deadline) {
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
        pause = std::min(pause * 2, std::chrono::milliseconds(8));
    }
}

// 0 when `path` names the file that `info` describes; ENOENT when it names another one or none
// (renamed away by a rotation, or removed), or the errno of the look.
int NameStillMeans(const std::string& path, const struct stat& info) {
    struct stat named {};
    if (PosixStat(path.c_str(), &named) != 0) {
        return errno;
    }
    return named.st_dev == info.st_dev && named.st_ino == info.st_ino ? 0 : ENOENT;
}

// 0, kNoSuchFile when the name names nothing, or the errno's Windows code.
unsigned long ErrorOfNameCall(int result) {
    if (result == 0) {
        return 0;
    }
    return errno == ENOENT ? kNoSuchFile : SystemErrorFromErrno(errno);
}

unsigned long RenameReplacing(const std::wstring& from, const std::wstring& to) {
    return ErrorOfNameCall(PosixRename(ToUtf8(from).c_str(), ToUtf8(to).c_str()));
}

unsigned long RemoveName(const std::wstring& path) {
    return ErrorOfNameCall(PosixUnlink(ToUtf8(path).c_str()));
}

// How often the name is opened again after it turned out to mean another file: each time, another
// appender rotated the file meanwhile, which takes a whole bound of records.
constexpr int kMostReopens = 64;

}  // namespace

AppendResult AppendToFile(const std::wstring& path, std::string_view bytes,
                          const AppendOptions& options) noexcept {
    try {
        const std::string nativePath = ToUtf8(path);
        if (nativePath.empty() || nativePath.find('\0') != std::string::npos || bytes.empty()) {
            return AppendResult{kInvalidParameter};
        }
        if (options.m_CreateFolders) {
            // Each made durable in its parent; a failure shows in open() below.
            CreateFoldersDurably(FromUtf8(std::filesystem::path(nativePath).parent_path().string()));
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.m_LockWaitMs);
        for (int reopen = 0;; ++reopen) {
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
                // A device such as /dev/null has no end to look at.
                return ResultOf(WriteAll(fd, &pieces[1], 1));
            }
            if (!S_ISREG(info.st_mode)) {
                return ResultOf(EOPNOTSUPP);  // a pipe nobody reads, a socket, a device
            }
            if (const int err = LockExclusiveUntil(fd, deadline); err != 0) {
                if (err != EWOULDBLOCK) {
                    return ResultOf(err);
                }
                AppendResult unlocked = ResultOf(err);
                if (options.m_WriteUnlockedOnTimeout && options.m_pRecordedIds == nullptr &&
                    fstat(fd, &info) == 0 &&
                    !ExceedsBound(options.m_Rotation, static_cast<std::uint64_t>(info.st_size),
                                  bytes.size())) {
                    unlocked = ResultOf(WriteAll(fd, &pieces[1], 1));
                }
                unlocked.m_bLockTimedOut = true;
                return unlocked;
            }
            // The file may have been rotated away between the open and the lock: its lock is then
            // no longer the one that the name's appenders take.
            if (const int err = NameStillMeans(nativePath, info); err != 0) {
                if (err == ENOENT && reopen < kMostReopens) {
                    continue;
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
            RotationFailure notRotated;
            if (reopen < kMostReopens &&
                ExceedsBound(options.m_Rotation, static_cast<std::uint64_t>(oldLength),
                             pieces[0].iov_len + bytes.size())) {
                // Its lines durable before it leaves its name, and its renames durable after them:
                // whatever a power cut takes of a rotation, every kept line stands in a kept file.
                while (fsync(fd) != 0 && errno == EINTR) {
                }
                notRotated = RotateFileNames(path, options.m_Rotation, RenameReplacing, RemoveName);
                if (!notRotated) {
                    FlushFolderOf(path);
                    continue;  // the record starts the new file
                }
            }
            std::string stamped;
            if (options.m_TimeStampAt != std::string_view::npos &&
                options.m_TimeStampAt + 24 <= bytes.size()) {
                stamped.assign(bytes);
                stamped.replace(options.m_TimeStampAt, 24, CurrentUtcTimestamp());
                pieces[1] = {stamped.data(), stamped.size()};
            }
            if (std::optional<AppendResult> looked = LookBeforeAppend(options, fd, notRotated)) {
                return std::move(*looked);
            }
            // WriteAll moves the pieces on as it writes them.
            off_t newLength = oldLength + static_cast<off_t>(pieces[0].iov_len + pieces[1].iov_len);
            if (const int err = WriteAll(fd, pieces, 2); err != 0) {
                // What went out stays (AppendFile.h): a reader that follows the file may have read
                // it already. With only the record's line end missing, the record stands whole.
                struct stat after {};
                if (bytes.size() < 2 || bytes.back() != '\n' || fstat(fd, &after) != 0 ||
                    after.st_size != newLength - 1) {
                    return ResultOf(err);
                }
                newLength = after.st_size;
            }
            if (options.m_pRecordedIds != nullptr) {
                options.m_pRecordedIds->Wrote(options.m_Id, static_cast<std::uint64_t>(newLength));
            }
            AppendResult written;
            written.m_NotRotated = std::move(notRotated);
            return written;
        }
    } catch (...) {
        return AppendResult{8};  // ERROR_NOT_ENOUGH_MEMORY: the path could not be converted
    }
}

}  // namespace ZorvelUtilities
