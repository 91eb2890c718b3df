// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// CreateMutexW.
#include "Mutex.h"

#include "HandleTable.h"

HANDLE Mutex::Create(BOOL bInitialOwner, LPCWSTR lpName) {
    if (bInitialOwner) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ObjectFileHeader fresh{};
    fresh.m_Magic = kObjectFileMagic;
    fresh.m_Type = static_cast<std::uint32_t>(ObjectType::Mutex);
    bool bExisted = false;
    DWORD dwError = ERROR_SUCCESS;
    std::shared_ptr<NamedObjectFile> pFile = NamedObjectFile::Acquire(
        lpName, NamedObjectFile::Disposition::CreateOrOpen, fresh, &bExisted, &dwError);
    if (pFile == nullptr) {
        SetLastError(dwError);
        return nullptr;
    }
    HANDLE hMutex = HandleTable::Insert(std::shared_ptr<Mutex>(new Mutex(std::move(pFile))));
    SetLastError(bExisted ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return hMutex;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES /*lpAttributes*/, BOOL bInitialOwner, LPCWSTR lpName) {
    return Mutex::Create(bInitialOwner, lpName);
}
