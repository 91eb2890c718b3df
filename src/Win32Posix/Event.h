// Linux only: named auto-reset events; nothing else goes here.
#pragma once

#include "KernelObject.h"
#include "NamedObjectFile.h"

#include <cstdint>
#include <memory>

// The event's state is one 32-bit word in the object file's header, mapped shared by every holder:
// 1 signalled, 0 not. SetEvent stores 1 and wakes one sleeper; a wait takes the signal by turning
// 1 into 0 and otherwise sleeps on the word (a shared futex), so one signal lets exactly one waiter
// through and nobody polls.
class Event final : public KernelObject {
public:
    // CreateEventW / OpenEventW; the handle, or null with the last error set.
    static HANDLE Create(BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
    static HANDLE Open(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);

    DWORD Wait(DWORD dwMilliseconds) override;
    BOOL Set();

private:
    Event(std::shared_ptr<NamedObjectFile> pFile, DWORD dwAccess);
    static HANDLE Acquire(LPCWSTR lpName, NamedObjectFile::Disposition disposition, BOOL bInitialState,
                          DWORD dwAccess);
    bool TryTakeSignal();

    std::shared_ptr<NamedObjectFile> m_pFile;  // this process's hold on the object's name
    std::uint32_t* m_pWord;                    // the event word in m_pFile's header page
    DWORD m_dwAccess;  // rights granted to this handle (SYNCHRONIZE, EVENT_MODIFY_STATE)
};
