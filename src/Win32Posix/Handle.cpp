// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// WaitForSingleObject and CloseHandle for every kind of handle of this layer.
#include "HandleTable.h"

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    // Shared ownership for the whole wait: a CloseHandle on another thread cannot free the object
    // under a sleeping waiter.
    const std::shared_ptr<KernelObject> pObject = HandleTable::Find(hHandle);
    if (pObject == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return pObject->Wait(dwMilliseconds);
}

BOOL CloseHandle(HANDLE hObject) {
    std::shared_ptr<KernelObject> pObject = HandleTable::Remove(hObject);
    if (pObject == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The object itself goes when its last user lets go: now, or when a pending wait or a running
    // thread ends.
    pObject.reset();
    return TRUE;
}
