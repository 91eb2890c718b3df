// Linux only: how the calls that create or open a named object end; nothing else goes here.
#pragma once

#include <memory>
#include <utility>

#include "HandleTable.h"
#include "NamedObjectFile.h"

// The header a new object of the type gets; a type with more state (an event's word, a mapping's
// size) fills that in as well.
inline ObjectFileHeader FreshHeader(ObjectType type) {
    ObjectFileHeader header{};
    header.m_Magic = kObjectFileMagic;
    header.m_Type = static_cast<std::uint32_t>(type);
    return header;
}

// CreateMutexW, CreateEventW, OpenEventW and CreateFileMappingW all end so: a hold on the name's
// file (made with fresh when the name is new), a handle on the object that makeObject builds on that
// hold, and the last error: why nothing came of it, or, for a create, whether the name was there.
template <typename MakeObject>
HANDLE HandleOnNamedObject(LPCWSTR lpName, NamedObjectFile::Disposition disposition,
                           const ObjectFileHeader& fresh, MakeObject&& makeObject, bool bOwnIfMade = false) {
    bool bExisted = false;
    DWORD dwError = ERROR_SUCCESS;
    std::shared_ptr<NamedObjectFile> pFile =
        NamedObjectFile::Acquire(lpName, disposition, fresh, &bExisted, &dwError, bOwnIfMade);
    if (pFile == nullptr) {
        SetLastError(dwError);
        return nullptr;
    }
    HANDLE hObject = HandleTable::Insert(makeObject(std::move(pFile)));
    if (disposition == NamedObjectFile::Disposition::CreateOrOpen) {
        SetLastError(bExisted ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    }
    return hObject;
}
