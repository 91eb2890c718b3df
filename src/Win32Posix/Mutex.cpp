// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// CreateMutexW.
#include "Mutex.h"

#include "NamedObjectHandle.h"

HANDLE Mutex::Create(BOOL bInitialOwner, LPCWSTR lpName) {
    if (bInitialOwner) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return HandleOnNamedObject(lpName, NamedObjectFile::Disposition::CreateOrOpen,
                               FreshHeader(ObjectType::Mutex), [](std::shared_ptr<NamedObjectFile> pFile) {
                                   return std::shared_ptr<Mutex>(new Mutex(std::move(pFile)));
                               });
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES /*lpAttributes*/, BOOL bInitialOwner, LPCWSTR lpName) {
    return Mutex::Create(bInitialOwner, lpName);
}
