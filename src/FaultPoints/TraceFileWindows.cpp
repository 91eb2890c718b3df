// Windows only: FILE_APPEND_DATA, one WriteFile per line; every handle shares reading and writing,
// so the campaign can read the trace while the process runs.
#include "TraceFile.h"
#include "Win32Api.h"

namespace FaultPoints {

TraceFile::TraceFile(const std::string& utf8Path) {
    if (utf8Path.empty()) {
        return;
    }
    const int length = static_cast<int>(utf8Path.size());
    std::wstring path(
        static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8Path.data(), length, nullptr, 0)),
        L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8Path.data(), length, path.data(), static_cast<int>(path.size()));
    HANDLE hFile =
        CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile != INVALID_HANDLE_VALUE) {
        m_Handle = reinterpret_cast<std::intptr_t>(hFile);
    }
}

TraceFile::~TraceFile() {
    if (m_Handle != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(m_Handle));
        m_Handle = -1;
    }
}

void TraceFile::Write(const std::string& line) {
    if (m_Handle == -1) {
        return;
    }
    const DWORD dwErr = GetLastError();  // the call at the point reports its own error
    DWORD dwWritten = 0;
    WriteFile(reinterpret_cast<HANDLE>(m_Handle), line.data(), static_cast<DWORD>(line.size()), &dwWritten,
              nullptr);
    SetLastError(dwErr);
}

}  // namespace FaultPoints
