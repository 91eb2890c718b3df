// Linux only: named file mappings backed by memory; nothing else goes here.
#pragma once

#include "KernelObject.h"
#include "NamedObjectFile.h"

#include <cstdint>
#include <memory>

// The mapping's bytes are the object file behind its header page, sized at creation and zero when
// new. Opening an existing mapping keeps its size and content whatever size the caller asks for,
// as Windows does. A view keeps its bytes after the handle is closed, but, as on Windows, not the
// name: once the last handle is closed a create of the name makes a new, zeroed mapping.
class FileMapping final : public KernelObject {
public:
    // CreateFileMappingW for a named, page-file-backed, read-write mapping: the handle, or null
    // with the last error set.
    static HANDLE Create(HANDLE hFile, DWORD flProtect, DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                         LPCWSTR lpName);

    // MapViewOfFile from offset 0: the base address, or null with the last error set.
    LPVOID MapView(DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                   SIZE_T dwNumberOfBytesToMap);

private:
    explicit FileMapping(std::shared_ptr<NamedObjectFile> pFile) : m_pFile(std::move(pFile)) {}

    std::shared_ptr<NamedObjectFile> m_pFile;  // this handle's hold on the name; its header has the size
};
