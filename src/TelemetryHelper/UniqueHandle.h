// Owners of the kernel handles and the mapped view that the program opens itself. Each releases its
// resource once ("test for null, close, set null"), so a second release does nothing. They convert
// to the raw value, so the Win32 calls and the names of the design (g_hReadEvent, g_pBuffer...) read
// as before.
#pragma once

#include "Win32Api.h"

class UniqueHandle {
public:
    constexpr UniqueHandle() noexcept = default;
    explicit UniqueHandle(HANDLE hObject) noexcept : m_hObject(hObject) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { Reset(); }

    // Closes the handle held, if any, and holds hObject instead.
    void Reset(HANDLE hObject = nullptr) noexcept {
        if (m_hObject != nullptr) {
            CloseHandle(m_hObject);
        }
        m_hObject = hObject;
    }
    operator HANDLE() const noexcept { return m_hObject; }
    // Lets go of the handle without closing it: the process's end closes it.
    void LeaveOpen() noexcept { m_hObject = nullptr; }

private:
    HANDLE m_hObject = nullptr;  // the handle, null when none is held
};

// A view of a file mapping, seen as an array of T.
template <typename T>
class UniqueMappedView {
public:
    constexpr UniqueMappedView() noexcept = default;
    UniqueMappedView(const UniqueMappedView&) = delete;
    UniqueMappedView& operator=(const UniqueMappedView&) = delete;
    ~UniqueMappedView() { Reset(); }

    // Unmaps the view held, if any, and holds the view at pView instead.
    void Reset(void* pView = nullptr) noexcept {
        if (m_pView != nullptr) {
            UnmapViewOfFile(m_pView);
        }
        m_pView = static_cast<T*>(pView);
    }
    operator T*() const noexcept { return m_pView; }

private:
    T* m_pView = nullptr;  // base of the view, null when none is mapped
};
