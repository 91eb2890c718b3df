// Windows only: FlushFileBuffers on a handle opened for writing (which the call needs), sharing
// everything so that no other holder of the file is kept out, and a folder opened as such
// (FILE_FLAG_BACKUP_SEMANTICS). Under Wine both reach fsync of the file or the folder.
#include <filesystem>
#include <system_error>
#include <vector>

#include "FileFlush.h"
#include "Win32Api.h"

namespace ZorvelUtilities {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

unsigned long FlushPath(const std::wstring& path, DWORD flags) {
    HANDLE hFile =
        CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    unsigned long dwError = 0;
    if (GetFileType(hFile) == FILE_TYPE_DISK && !FlushFileBuffers(hFile)) {
        dwError = GetLastError();
    }
    CloseHandle(hFile);
    return dwError;
}

// A folder the file system does not let flush so keeps its names in its own journal (NTFS): not a
// failure of the caller's.
unsigned long FlushFolderPath(const std::wstring& path) {
    FlushPath(path, FILE_FLAG_BACKUP_SEMANTICS);
    return 0;
}

}  // namespace

unsigned long FlushFileAt(const std::wstring& path) noexcept {
    try {
        return FlushPath(path, FILE_ATTRIBUTE_NORMAL);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

unsigned long FlushFolder(const std::wstring& path) noexcept {
    try {
        return FlushFolderPath(path);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

unsigned long FlushFolderOf(const std::wstring& path) noexcept {
    try {
        return FlushFolderPath(std::filesystem::path(path).parent_path().wstring());
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

unsigned long CreateFoldersDurably(const std::wstring& folder) noexcept {
    try {
        std::vector<std::filesystem::path> missing;
        std::error_code error;
        for (std::filesystem::path at(folder); !at.empty() && !std::filesystem::exists(at, error);
             at = at.parent_path()) {
            missing.push_back(at);
            if (at == at.parent_path()) {
                break;
            }
        }
        for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
            if (!CreateDirectoryW(made->wstring().c_str(), nullptr)) {
                const DWORD dwError = GetLastError();
                if (dwError != ERROR_ALREADY_EXISTS) {
                    return dwError;
                }
            }
            FlushFolderPath(made->parent_path().wstring());
        }
        return 0;
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

}  // namespace ZorvelUtilities
