// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// CreateFileMappingW, MapViewOfFile, UnmapViewOfFile and VirtualQuery on a view.
#include "FileMapping.h"

#include "HandleTable.h"
#include "MappedViewTable.h"
#include "NamedObjectHandle.h"
#include "Win32Error.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

HANDLE FileMapping::Create(HANDLE hFile, DWORD flProtect, DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                           LPCWSTR lpName) {
    // Only what the program asks for: memory-backed (no file handle), read-write, with a size.
    if (hFile != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
    if (flProtect != PAGE_READWRITE || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ObjectFileHeader fresh = FreshHeader(ObjectType::FileMapping);
    fresh.m_MappingSize = size;
    return HandleOnNamedObject(lpName, NamedObjectFile::Disposition::CreateOrOpen, fresh,
                               [](std::shared_ptr<NamedObjectFile> pFile) {
                                   return std::shared_ptr<FileMapping>(new FileMapping(std::move(pFile)));
                               });
}

LPVOID FileMapping::MapView(DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                            SIZE_T dwNumberOfBytesToMap) {
    int protection = 0;
    if ((dwDesiredAccess & FILE_MAP_WRITE) != 0) {
        protection = PROT_READ | PROT_WRITE;
    } else if ((dwDesiredAccess & FILE_MAP_READ) != 0) {
        protection = PROT_READ;
    }
    // Views at an offset and copy-on-write views are not supported.
    if (protection == 0 || dwFileOffsetHigh != 0 || dwFileOffsetLow != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::uint64_t size = m_pFile->Header().m_MappingSize;
    if (dwNumberOfBytesToMap > size) {
        // Windows refuses a view larger than its section with this code.
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const std::size_t length =
        dwNumberOfBytesToMap == 0 ? static_cast<std::size_t>(size) : dwNumberOfBytesToMap;
    // The mapping keeps the file's pages even when the last handle goes and the name is removed.
    void* pBase = mmap(nullptr, length, protection, MAP_SHARED, m_pFile->Fd(),
                       static_cast<off_t>(NamedObjectFile::HeaderSize()));
    if (pBase == MAP_FAILED) {
        const int err = errno;
        SetLastError(Win32ErrorFromErrno(err));
        return nullptr;
    }
    MappedViewTable::Insert(pBase, length);
    return pBase;
}

HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES /*lpAttributes*/, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName) {
    return FileMapping::Create(hFile, flProtect, dwMaximumSizeHigh, dwMaximumSizeLow, lpName);
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
    const std::shared_ptr<FileMapping> pMapping = HandleTable::FindAs<FileMapping>(hFileMappingObject);
    if (pMapping == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return pMapping->MapView(dwDesiredAccess, dwFileOffsetHigh, dwFileOffsetLow, dwNumberOfBytesToMap);
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
    if (!MappedViewTable::Unmap(lpBaseAddress)) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    return TRUE;
}

SIZE_T VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength) {
    const void* pBase = nullptr;
    std::size_t length = 0;
    if (lpBuffer == nullptr || dwLength < sizeof(MEMORY_BASIC_INFORMATION) ||
        !MappedViewTable::Find(lpAddress, &pBase, &length)) {
        SetLastError(lpBuffer == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_ADDRESS);
        return 0;
    }
    // As on Windows, the region runs in whole pages from the page of the address to the view's end.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto address = reinterpret_cast<std::uintptr_t>(lpAddress);
    const auto base = reinterpret_cast<std::uintptr_t>(pBase);
    const std::uintptr_t regionStart = address - (address - base) % page;
    const std::uintptr_t viewEnd = base + (length + page - 1) / page * page;
    lpBuffer->BaseAddress = reinterpret_cast<LPVOID>(regionStart);
    lpBuffer->AllocationBase = const_cast<LPVOID>(pBase);
    lpBuffer->RegionSize = viewEnd - regionStart;
    return sizeof(MEMORY_BASIC_INFORMATION);
}
