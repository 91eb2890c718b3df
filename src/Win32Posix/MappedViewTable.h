// Linux only: the process's mapped views of file mappings; nothing else goes here.
#pragma once

#include "NamedObjectFile.h"

#include <cstddef>
#include <memory>

// UnmapViewOfFile gets only the base address; this table knows each view's length and owns the
// view's own hold on the mapping's name. Thread-safe.
class MappedViewTable {
public:
    static void Insert(void* pBase, std::size_t length, std::unique_ptr<NamedObjectFile> pHold);
    // Unmaps the view at pBase and drops its hold; false when no view starts there.
    static bool Unmap(const void* pBase);
};
