// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// Process and thread ids: the kernel's pid and tid, which are unique system-wide while they live,
// as the Win32 ids are.
#include "Win32Posix.h"

#include <unistd.h>

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }
