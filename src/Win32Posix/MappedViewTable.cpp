// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// The table of mapped views.
#include "MappedViewTable.h"

#include <sys/mman.h>
#include <map>
#include <mutex>

namespace {

struct MappedView {
    std::size_t m_Length = 0;                  // bytes mapped at the base address
    std::unique_ptr<NamedObjectFile> m_pHold;  // keeps the mapping's name alive while mapped
};

struct Table {
    std::mutex m_Mutex;                         // guards m_Views
    std::map<const void*, MappedView> m_Views;  // base address -> view
};

// Built on first use, never destroyed: views may be unmapped by static destructors.
Table& TheTable() {
    static Table* const g_pTable = new Table;
    return *g_pTable;
}

}  // namespace

void MappedViewTable::Insert(void* pBase, std::size_t length, std::unique_ptr<NamedObjectFile> pHold) {
    Table& table = TheTable();
    const std::lock_guard<std::mutex> lock(table.m_Mutex);
    table.m_Views[pBase] = MappedView{length, std::move(pHold)};
}

bool MappedViewTable::Unmap(const void* pBase) {
    MappedView view;
    {
        Table& table = TheTable();
        const std::lock_guard<std::mutex> lock(table.m_Mutex);
        const auto it = table.m_Views.find(pBase);
        if (it == table.m_Views.end()) {
            return false;
        }
        view = std::move(it->second);
        table.m_Views.erase(it);
    }
    munmap(const_cast<void*>(pBase), view.m_Length);
    // view.m_pHold goes here, outside the table lock: dropping the last hold takes the folder lock.
    return true;
}
