// POSIX only: fsync of a descriptor of the file or of the folder, opened for reading only (fsync
// needs no write access), O_NONBLOCK so that a FIFO in the file's place never holds the open up.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "FileFlush.h"
#include "PosixFileCalls.h"
#include "SystemErrorFromErrno.h"
#include "TextEncoding.h"

namespace ZorvelUtilities {
namespace {

constexpr unsigned long kNoSuchFileCode = 2;  // ERROR_FILE_NOT_FOUND

unsigned long CodeOf(int err) { return err == ENOENT ? kNoSuchFileCode : SystemErrorFromErrno(err); }

// fsync of what `path` names; a file that is not a regular one or a folder has nothing to flush.
unsigned long FlushPath(const std::string& path, int flags) {
    const int fd = PosixOpen(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags, 0);
    if (fd < 0) {
        return CodeOf(errno);
    }
    struct stat info {};
    int err = fstat(fd, &info) != 0 ? errno : 0;
    if (err == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
        while (fsync(fd) != 0) {
            if (errno != EINTR) {
                err = errno;
                break;
            }
        }
    }
    close(fd);
    return err == 0 ? 0 : CodeOf(err);
}

std::string ParentOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

unsigned long FlushFileAt(const std::wstring& path) noexcept {
    try {
        return FlushPath(ToUtf8(path), 0);
    } catch (...) {
        return 8;  // ERROR_NOT_ENOUGH_MEMORY
    }
}

unsigned long FlushFolder(const std::wstring& path) noexcept {
    try {
        return FlushPath(ToUtf8(path), O_DIRECTORY);
    } catch (...) {
        return 8;
    }
}

unsigned long FlushFolderOf(const std::wstring& path) noexcept {
    try {
        return FlushPath(ParentOf(ToUtf8(path)), O_DIRECTORY);
    } catch (...) {
        return 8;
    }
}

unsigned long CreateFoldersDurably(const std::wstring& folder) noexcept {
    try {
        // The missing ones, innermost first, then made outermost first, each flushed into its parent.
        std::vector<std::filesystem::path> missing;
        std::error_code error;
        for (std::filesystem::path at(ToUtf8(folder)); !at.empty() && !std::filesystem::exists(at, error);
             at = at.parent_path()) {
            missing.push_back(at);
            if (at == at.parent_path()) {
                break;
            }
        }
        for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
            if (!std::filesystem::create_directory(*made, error) && error) {
                return CodeOf(error.value());
            }
            if (const unsigned long dwError = FlushPath(ParentOf(made->string()), O_DIRECTORY);
                dwError != 0) {
                return dwError;
            }
        }
        return 0;
    } catch (...) {
        return 8;
    }
}

}  // namespace ZorvelUtilities
