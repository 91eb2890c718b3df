// Linux only: the process's table of open HANDLEs of this layer; nothing else goes here.
#pragma once

#include "KernelObject.h"

#include <memory>

// Turns an object into a HANDLE and back. A lookup of anything that is not an open handle of ours
// (null, INVALID_HANDLE_VALUE, a closed or foreign pointer) finds nothing, so every call can answer
// ERROR_INVALID_HANDLE instead of touching freed memory. Thread-safe.
class HandleTable {
public:
    static HANDLE Insert(std::shared_ptr<KernelObject> pObject);
    static std::shared_ptr<KernelObject> Find(HANDLE hObject);
    // Takes the handle out of the table; the caller drops the returned owner outside the table lock.
    static std::shared_ptr<KernelObject> Remove(HANDLE hObject);

    template <class T>
    static std::shared_ptr<T> FindAs(HANDLE hObject) {
        return std::dynamic_pointer_cast<T>(Find(hObject));
    }
};
