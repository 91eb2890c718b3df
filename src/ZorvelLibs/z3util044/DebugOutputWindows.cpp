// Windows only.
#include "DebugOutput.h"
#include "Win32Api.h"

namespace ZorvelUtilities {

bool DebugOutputAvailable() noexcept { return true; }
// The call reads up to the first null, so text after an embedded null is not sent.
void WriteDebugOutput(const std::wstring& line) noexcept { OutputDebugStringW(line.c_str()); }

}  // namespace ZorvelUtilities
