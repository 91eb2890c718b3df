// Linux only: named mutexes; nothing else goes here.
#pragma once

#include "KernelObject.h"
#include "NamedObjectFile.h"

#include <memory>

// A named mutex. Its existence says that some process holds the name; it can also be owned, by one
// process at a time (not by a thread, as on Windows: every thread and handle of the owning process
// shares the ownership). An owner that ends, or closes its last handle on the name, without
// releasing abandons it: the next take reports WAIT_ABANDONED. Taking it is a try: a wait with a
// time-out other than 0 is refused (ERROR_INVALID_PARAMETER), since the program never waits for it.
class Mutex final : public KernelObject {
public:
    // CreateMutexW: the handle, or null with the last error set. With bInitialOwner a mutex made
    // anew is owned by this process; one that exists is not.
    static HANDLE Create(BOOL bInitialOwner, LPCWSTR lpName);

    // WaitForSingleObject: WAIT_OBJECT_0 or WAIT_ABANDONED when this process owns it now,
    // WAIT_TIMEOUT while another process owns it.
    DWORD Wait(DWORD dwMilliseconds) override;
    // ReleaseMutex: FALSE with ERROR_NOT_OWNER unless this process owns it.
    BOOL Release();

private:
    explicit Mutex(std::shared_ptr<NamedObjectFile> pFile) : m_pFile(std::move(pFile)) {}

    std::shared_ptr<NamedObjectFile> m_pFile;  // this handle's hold on the name, with its ownership
};
