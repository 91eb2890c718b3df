// POSIX only: O_APPEND makes the kernel position and write each record atomically with respect to
// other appenders of the same file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "AppendFile.h"
#include "TextEncoding.h"

namespace ZorvelUtilities {

bool AppendToFile(const std::wstring& path, std::string_view bytes, bool createFolders) noexcept {
    try {
        const std::string nativePath = ToUtf8(path);
        if (nativePath.empty() || nativePath.find('\0') != std::string::npos || bytes.empty()) {
            return false;
        }
        if (createFolders) {
            std::error_code error;  // a failure shows in open() below
            std::filesystem::create_directories(std::filesystem::path(nativePath).parent_path(), error);
        }
        // O_NONBLOCK: a FIFO without a reader must fail at once rather than block the caller.
        const int fd = open(nativePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) {
            return false;
        }
        struct stat info {};
        // Only files and devices such as /dev/null: a pipe or socket could raise SIGPIPE.
        bool written = fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISCHR(info.st_mode));
        if (written) {
            ssize_t count = -1;
            do {
                count = write(fd, bytes.data(), bytes.size());
            } while (count < 0 && errno == EINTR);
            written = count == static_cast<ssize_t>(bytes.size());
        }
        close(fd);
        return written;
    } catch (...) {
        return false;
    }
}

}  // namespace ZorvelUtilities
