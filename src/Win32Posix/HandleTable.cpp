// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// The table of open handles.
#include "HandleTable.h"

#include <mutex>
#include <unordered_map>

namespace {

struct Table {
    std::mutex m_Mutex;                                                   // guards m_Objects
    std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> m_Objects;  // open handle -> its object
};

// Built on first use, never destroyed: handles may still be closed by static destructors and by
// threads that outlive main.
Table& TheTable() {
    static Table* const g_pTable = new Table;
    return *g_pTable;
}

}  // namespace

HANDLE HandleTable::Insert(std::shared_ptr<KernelObject> pObject) {
    Table& table = TheTable();
    HANDLE hObject = pObject.get();
    const std::lock_guard<std::mutex> lock(table.m_Mutex);
    table.m_Objects.emplace(hObject, std::move(pObject));
    return hObject;
}

std::shared_ptr<KernelObject> HandleTable::Find(HANDLE hObject) {
    Table& table = TheTable();
    const std::lock_guard<std::mutex> lock(table.m_Mutex);
    const auto it = table.m_Objects.find(hObject);
    return it == table.m_Objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> HandleTable::Remove(HANDLE hObject) {
    Table& table = TheTable();
    const std::lock_guard<std::mutex> lock(table.m_Mutex);
    const auto it = table.m_Objects.find(hObject);
    if (it == table.m_Objects.end()) {
        return nullptr;
    }
    std::shared_ptr<KernelObject> pObject = std::move(it->second);
    table.m_Objects.erase(it);
    return pObject;
}
