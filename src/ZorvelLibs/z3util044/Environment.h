// Reading the process environment as wide text, the same way on both targets.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ZorvelUtilities {

// A variable's value by name, nullopt when unset: the environment, or a table in a test.
using EnvironmentLookup = std::function<std::optional<std::wstring>(const wchar_t* name)>;

// The variable's value; nullopt when it is not set. Never throws.
std::optional<std::wstring> GetEnvironmentText(const wchar_t* name) noexcept;

}  // namespace ZorvelUtilities
