// Windows only: a handle opened with FILE_APPEND_DATA (and no FILE_WRITE_DATA) writes every
// WriteFile at the current end of file. Windows does that atomically with respect to other
// appenders; Wine does not (it finds the end, then writes there, so two processes can write at the
// same offset and one line is lost). Each append therefore holds an exclusive lock on one byte far
// beyond any real end of file while it writes: the lock orders the appenders of a file on both,
// and never covers the bytes anyone reads or writes.
#include <filesystem>
#include <system_error>

#include "AppendFile.h"
#include "Win32Api.h"

namespace ZorvelUtilities {

bool AppendToFile(const std::wstring& path, std::string_view bytes, bool createFolders) noexcept {
    try {
        if (path.empty() || path.find(L'\0') != std::wstring::npos || bytes.empty() ||
            bytes.size() > 0x7FFFFFFFu) {
            return false;
        }
        if (createFolders) {
            std::error_code error;  // a failure shows in CreateFileW below
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        }
        // FILE_READ_DATA: LockFileEx needs read or write data access, and append access is neither.
        HANDLE hFile = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hFile == INVALID_HANDLE_VALUE) {
            return false;  // the caller reports nothing: the record is simply not written
        }
        OVERLAPPED lockRange{};
        lockRange.Offset = 0xFFFFFFFEu;
        lockRange.OffsetHigh = 0x7FFFFFFFu;
        // Without the lock the append still happens, as atomic as the system makes it.
        const BOOL bLocked = LockFileEx(hFile, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockRange);
        DWORD dwWritten = 0;
        const BOOL bWrote =
            WriteFile(hFile, bytes.data(), static_cast<DWORD>(bytes.size()), &dwWritten, nullptr);
        if (bLocked != FALSE) {
            UnlockFileEx(hFile, 0, 1, 0, &lockRange);
        }
        if (hFile != nullptr) {
            CloseHandle(hFile);
            hFile = nullptr;
        }
        return bWrote != FALSE && dwWritten == bytes.size();
    } catch (...) {
        return false;
    }
}

}  // namespace ZorvelUtilities
