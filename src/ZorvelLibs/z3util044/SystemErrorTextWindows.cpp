// Windows only: FormatMessageW's text from the system's message table.
#include <iterator>

#include "SystemErrorText.h"
#include "Win32Api.h"

namespace ZorvelUtilities {

std::wstring SystemErrorText(unsigned long errorCode) noexcept {
    try {
        wchar_t buffer[1024] = {};  // longer system texts do not exist in practice
        const DWORD dwLength = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                              nullptr, static_cast<DWORD>(errorCode), 0, buffer,
                                              static_cast<DWORD>(std::size(buffer)), nullptr);
        if (dwLength == 0) {
            return std::wstring();  // no text for this code: the caller says so in its own words
        }
        std::wstring text(buffer, dwLength);
        while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
            text.pop_back();
        }
        return text;
    } catch (...) {
        return std::wstring();
    }
}

}  // namespace ZorvelUtilities
