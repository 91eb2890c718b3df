// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// The table of mapped views.
#include "MappedViewTable.h"

#include <sys/mman.h>
#include <map>
#include <mutex>

namespace {

struct Table {
    std::mutex m_Mutex;                          // guards m_Views
    std::map<const void*, std::size_t> m_Views;  // base address -> bytes mapped there
};

// Built on first use, never destroyed: views may be unmapped by static destructors.
Table& TheTable() {
    static Table* const g_pTable = new Table;
    return *g_pTable;
}

}  // namespace

void MappedViewTable::Insert(void* pBase, std::size_t length) {
    Table& table = TheTable();
    const std::lock_guard<std::mutex> lock(table.m_Mutex);
    table.m_Views[pBase] = length;
}

bool MappedViewTable::Unmap(const void* pBase) {
    Table& table = TheTable();
    const std::lock_guard<std::mutex> lock(table.m_Mutex);
    const auto it = table.m_Views.find(pBase);
    if (it == table.m_Views.end()) {
        return false;
    }
    // Unmapped under the lock, so no new view can get this address before the entry is gone.
    munmap(const_cast<void*>(pBase), it->second);
    table.m_Views.erase(it);
    return true;
}

bool MappedViewTable::Find(const void* pAddress, const void** ppBase, std::size_t* pLength) {
    Table& table = TheTable();
    const std::lock_guard<std::mutex> lock(table.m_Mutex);
    auto it = table.m_Views.upper_bound(pAddress);
    if (it == table.m_Views.begin()) {
        return false;
    }
    --it;
    const auto* pBase = static_cast<const char*>(it->first);
    if (static_cast<const char*>(pAddress) >= pBase + it->second) {
        return false;
    }
    *ppBase = it->first;
    *pLength = it->second;
    return true;
}
