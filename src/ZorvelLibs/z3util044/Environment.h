// Reading the process environment as wide text, the same way on both targets.
#pragma once

#include <optional>
#include <string>

namespace ZorvelUtilities {

// The variable's value; nullopt when it is not set. Never throws.
std::optional<std::wstring> GetEnvironmentText(const wchar_t* name) noexcept;

}  // namespace ZorvelUtilities
