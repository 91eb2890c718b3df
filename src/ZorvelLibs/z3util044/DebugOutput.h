// The debugger's output channel (OutputDebugStringW), which exists on Windows only.
#pragma once

#include <string>

namespace ZorvelUtilities {

// Whether this target has a debugger output channel at all.
bool DebugOutputAvailable() noexcept;
// Sends one line to the debugger; nothing where there is no channel. Never throws.
void WriteDebugOutput(const std::wstring& line) noexcept;

}  // namespace ZorvelUtilities
