// POSIX only: environment variables are bytes; we read them as UTF-8 with our own decoder.
#include <cstdlib>

#include "Environment.h"
#include "TextEncoding.h"

namespace ZorvelUtilities {

std::optional<std::wstring> GetEnvironmentText(const wchar_t* name) noexcept {
    try {
        const std::string narrowName = ToUtf8(name != nullptr ? name : L"");
        const char* value = std::getenv(narrowName.c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        return FromUtf8(value);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace ZorvelUtilities
