// What both targets share: ownership of the handle moves, and ends by closing it.
#include "LockedFile.h"

#include <utility>

LockedFile::LockedFile(LockedFile&& other) noexcept
    : m_Path(std::move(other.m_Path)), m_Handle(std::exchange(other.m_Handle, -1)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
    if (this != &other) {
        Close();
        m_Path = std::move(other.m_Path);
        m_Handle = std::exchange(other.m_Handle, -1);
    }
    return *this;
}

LockedFile::~LockedFile() { Close(); }
