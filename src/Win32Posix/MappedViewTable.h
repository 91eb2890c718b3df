// Linux only: the process's mapped views of file mappings; nothing else goes here.
#pragma once

#include <cstddef>

// UnmapViewOfFile gets only the base address; this table knows each view's length. Thread-safe.
class MappedViewTable {
public:
    static void Insert(void* pBase, std::size_t length);
    // Unmaps the view at pBase; false when no view of ours starts there.
    static bool Unmap(const void* pBase);
    // The view that contains pAddress: its base and length; false when none does.
    static bool Find(const void* pAddress, const void** ppBase, std::size_t* pLength);
};
