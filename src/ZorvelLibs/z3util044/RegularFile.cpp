// What both targets share: the whole-file read on top of the platform's reads.
#include "RegularFile.h"

#include <algorithm>
#include <utility>

RegularFile RegularFile::Borrowed(std::intptr_t handle) {
    RegularFile file;
    file.m_Handle = handle;
    file.m_bOwned = false;
    return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_Handle(std::exchange(other.m_Handle, -1)), m_bOwned(other.m_bOwned) {}

unsigned long ReadRegularFile(const std::wstring& path, std::uint64_t maxBytes, std::string& bytes) {
    bytes.clear();
    RegularFile file;
    std::uint64_t size = 0;
    unsigned long dwError = file.Open(path);
    if (dwError == 0) {
        dwError = file.Size(size);
    }
    if (dwError != 0) {
        return dwError;
    }
    // What the file holds now; it may grow or shrink meanwhile.
    bytes.resize(static_cast<std::size_t>(std::min(size, maxBytes)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t got = 0;
        dwError = file.Read(bytes.data() + done, bytes.size() - done, got);
        if (dwError != 0) {
            bytes.clear();
            return dwError;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    bytes.resize(done);
    return 0;
}
