// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// GetLastError/SetLastError: one error code per thread, as the Win32 thread environment keeps it.
#include "Win32Posix.h"

namespace {
thread_local DWORD g_dwLastError =
    ERROR_SUCCESS;  // this thread's last error; starts at 0 like a new Win32 thread
}

DWORD GetLastError() { return g_dwLastError; }

void SetLastError(DWORD dwErrCode) { g_dwLastError = dwErrCode; }
