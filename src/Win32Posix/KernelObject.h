// Linux only: the base of every object a HANDLE of this layer points to; nothing else goes here.
#pragma once

#include "Win32Posix.h"

// A HANDLE is the address of one of these, registered in the HandleTable. The object lives as long
// as its handle is open or some call is still using it (the table hands out shared ownership).
class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;

    // WaitForSingleObject on this object. Objects that cannot be waited on in this layer (mappings)
    // fail as Windows fails for handles that are not waitable.
    virtual DWORD Wait(DWORD dwMilliseconds);
};
