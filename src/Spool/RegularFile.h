// Reading a file that other processes may hold open, lock or write, without ever blocking on it:
// a path that names a FIFO, a device or a folder is refused rather than opened (an open of a FIFO
// for reading waits for a writer for good). Every result is a Windows error code, also on Linux.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class RegularFile {
public:
    // Anything but a regular file: ERROR_NOT_SUPPORTED.
    static constexpr unsigned long kNotRegular = 50;

    RegularFile() = default;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // Opens `path` for reading, shared with every other reader and writer.
    unsigned long Open(const std::wstring& path);
    // The next bytes, at most `capacity`; `got` 0 at the end.
    unsigned long Read(char* pBuffer, std::size_t capacity, std::size_t& got);
    // Its size now, in bytes.
    unsigned long Size(std::uint64_t& bytes);
    // When it was last written.
    unsigned long LastWriteTime(std::chrono::system_clock::time_point& time);

private:
    void Close();

    std::intptr_t m_Handle = -1;  // Linux: file descriptor; Windows: HANDLE; -1 when closed
};

// The whole file at `path`, at most maxBytes of it (a longer one gives its first maxBytes).
unsigned long ReadRegularFile(const std::wstring& path, std::uint64_t maxBytes, std::string& bytes);
