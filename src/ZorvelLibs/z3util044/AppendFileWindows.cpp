// Windows only: a handle opened with FILE_APPEND_DATA alone writes every WriteFile at the current
// end of file, atomically with respect to other appenders.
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
        HANDLE hFile = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hFile == INVALID_HANDLE_VALUE) {
            return false;  // the caller reports nothing: the record is simply not written
        }
        DWORD dwWritten = 0;
        const BOOL bWrote =
            WriteFile(hFile, bytes.data(), static_cast<DWORD>(bytes.size()), &dwWritten, nullptr);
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
