// Windows side of ProcessPaths.h.
#include "ProcessPaths.h"

#include "WideText.h"

#include <windows.h>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

// Wraps the wide Windows calls for the executable path and the environment, converting to and from
// UTF-8 at each boundary. A path that does not fit makes GetModuleFileNameW return the full buffer
// size, so the loop doubles the buffer until the length is smaller than it.
std::string SelfExecutablePath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD dwLength = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (dwLength == 0) {
            throw std::runtime_error("GetModuleFileNameW failed");
        }
        if (dwLength < path.size()) {
            return Utf8FromWide(std::wstring(path.data(), dwLength));
        }
        path.resize(path.size() * 2);
    }
}

std::string ProgramPathFromLinuxPath(const std::string& linuxPath) {
    // Wine shows the Linux root as drive Z:.
    std::string path = "Z:" + linuxPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::optional<std::string> GetEnvironmentVariableUtf8(const std::string& name) {
    const std::wstring wideName = WideFromUtf8(name);
    // Asked with no buffer, the call returns the size including the terminator, so a variable set
    // to nothing gives 1 and 0 means failure, usually an unset variable.
    const DWORD dwSize = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (dwSize == 0) {
        return std::nullopt;
    }
    std::wstring value(dwSize, L'\0');
    const DWORD dwLength = GetEnvironmentVariableW(wideName.c_str(), value.data(), dwSize);
    // The second call counts without the terminator: "abc" gives 4 above and 3 here, and the
    // resize drops the extra null.
    value.resize(dwLength);
    return Utf8FromWide(value);
}

void SetEnvironmentVariableUtf8(const std::string& name, const std::string& value) {
    // Both copies: the system's, which CreateProcessW children get, and the C run-time's.
    const std::wstring wideName = WideFromUtf8(name);
    const std::wstring wideValue = WideFromUtf8(value);
    SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str());
    _wputenv((wideName + L"=" + wideValue).c_str());
}
