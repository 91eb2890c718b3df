// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// The default wait: a handle that cannot be waited on.
#include "KernelObject.h"

DWORD KernelObject::Wait(DWORD /*dwMilliseconds*/) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}
