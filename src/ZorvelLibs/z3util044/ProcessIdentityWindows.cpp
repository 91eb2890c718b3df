// Windows only.
#include "ProcessIdentity.h"
#include "Win32Api.h"

namespace ZorvelUtilities {

// DWORD is unsigned long on Windows, so neither function needs a cast.
unsigned long CurrentProcessNumber() noexcept { return GetCurrentProcessId(); }
unsigned long CurrentThreadNumber() noexcept { return GetCurrentThreadId(); }

}  // namespace ZorvelUtilities
