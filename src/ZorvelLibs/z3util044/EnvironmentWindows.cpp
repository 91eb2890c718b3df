// Windows only: the Win32 environment block, read wide so that non-ASCII paths survive.
#include "Environment.h"
#include "Win32Api.h"

namespace ZorvelUtilities {

std::optional<std::wstring> GetEnvironmentText(const wchar_t* name) noexcept {
    try {
        std::wstring value(64, L'\0');
        // The variable can change between the two calls; retry until the buffer was big enough.
        for (int attempt = 0; attempt < 4; ++attempt) {
            SetLastError(ERROR_SUCCESS);
            const DWORD dwSize =
                GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
            const DWORD dwErr = GetLastError();
            if (dwSize == 0) {
                if (dwErr == ERROR_ENVVAR_NOT_FOUND) {
                    return std::nullopt;
                }
                return std::wstring();  // set, but empty
            }
            if (dwSize < value.size()) {
                value.resize(dwSize);
                return value;
            }
            value.assign(dwSize, L'\0');  // dwSize counts the terminator here
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace ZorvelUtilities
