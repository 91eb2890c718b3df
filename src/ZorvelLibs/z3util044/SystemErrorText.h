// The system's own text for a Windows error code, without trailing line ends.
#pragma once

#include <string>

namespace ZorvelUtilities {

// Empty when the system has no text for the code. Never throws.
std::wstring SystemErrorText(unsigned long errorCode) noexcept;

}  // namespace ZorvelUtilities
