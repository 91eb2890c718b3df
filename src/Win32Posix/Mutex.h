// Linux only: named mutexes as markers of a name; nothing else goes here.
#pragma once

#include "KernelObject.h"
#include "NamedObjectFile.h"

#include <memory>

// A named mutex that is never owned and never waited on: it only says, by existing, that some
// process holds the name. Waiting on it fails (ERROR_INVALID_HANDLE); asking for initial
// ownership is refused (ERROR_INVALID_PARAMETER).
class Mutex final : public KernelObject {
public:
    // CreateMutexW: the handle, or null with the last error set.
    static HANDLE Create(BOOL bInitialOwner, LPCWSTR lpName);

private:
    explicit Mutex(std::shared_ptr<NamedObjectFile> pFile) : m_pFile(std::move(pFile)) {}

    std::shared_ptr<NamedObjectFile> m_pFile;  // this handle's hold on the name
};
