// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// CreateMutexW, the take of a mutex and ReleaseMutex.
#include "Mutex.h"

#include "HandleTable.h"
#include "NamedObjectHandle.h"

// Maps the mutex calls onto a NamedObjectFile hold: creating takes or shares the process's hold on
// the name, while waits and releases change that hold's ownership count, common to all its
// handles.
HANDLE Mutex::Create(BOOL bInitialOwner, LPCWSTR lpName) {
    return HandleOnNamedObject(
        lpName, NamedObjectFile::Disposition::CreateOrOpen, FreshHeader(ObjectType::Mutex),
        [](std::shared_ptr<NamedObjectFile> pFile) {
            return std::shared_ptr<Mutex>(new Mutex(std::move(pFile)));
        },
        bInitialOwner != FALSE);
}

DWORD Mutex::Wait(DWORD dwMilliseconds) {
    if (dwMilliseconds != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    bool bAbandoned = false;
    DWORD dwError = ERROR_SUCCESS;
    if (m_pFile->TryOwn(&bAbandoned, &dwError)) {
        // WAIT_ABANDONED also means ownership was gained, so it needs a matching release.
        return bAbandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
    }
    // TryOwn leaves ERROR_SUCCESS when another process has the lock, which separates a busy mutex
    // from a failed call.
    if (dwError != ERROR_SUCCESS) {
        SetLastError(dwError);
        return WAIT_FAILED;
    }
    return WAIT_TIMEOUT;
}

BOOL Mutex::Release() {
    // After two successful takes, the first release only lowers the count to 1; the second
    // unlocks.
    if (!m_pFile->Disown()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES /*lpAttributes*/, BOOL bInitialOwner, LPCWSTR lpName) {
    return Mutex::Create(bInitialOwner, lpName);
}

BOOL ReleaseMutex(HANDLE hMutex) {
    const std::shared_ptr<Mutex> pMutex = HandleTable::FindAs<Mutex>(hMutex);
    if (pMutex == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return pMutex->Release();
}
