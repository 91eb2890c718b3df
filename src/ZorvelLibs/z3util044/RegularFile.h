// Reading a file that other processes may hold open, lock or write, without ever blocking on it:
// a path that names a FIFO, a device or a folder is refused rather than opened (an open of a FIFO
// for reading waits for a writer for good). Every result is a Windows error code, also on Linux.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

// Which file an open handle holds, whatever its name is by now: on Linux its device and inode, on
// Windows its index on the volume (the files compared are always the ones at the names of one
// folder, so the volume need not be).
struct FileIdentity {
    std::uint64_t m_Volume = 0;  // the device (Linux); 0 on Windows
    std::uint64_t m_Index = 0;   // the inode (Linux), the file index (Windows)

    auto operator<=>(const FileIdentity&) const = default;
};

class RegularFile {
public:
    // Anything but a regular file: ERROR_NOT_SUPPORTED.
    static constexpr unsigned long kNotRegular = 50;

    RegularFile() = default;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // A file that someone else opened and closes (a descriptor on Linux, a HANDLE on Windows): read
    // through it, never closed here.
    static RegularFile Borrowed(std::intptr_t handle);
    RegularFile(RegularFile&& other) noexcept;

    // Opens `path` for reading, shared with every other reader and writer.
    unsigned long Open(const std::wstring& path);
    // The next bytes, at most `capacity`; `got` 0 at the end.
    unsigned long Read(char* pBuffer, std::size_t capacity, std::size_t& got);
    // The bytes at `offset`, at most `capacity`; `got` 0 at the end. Where the next Read starts is
    // then undefined.
    unsigned long ReadAt(std::uint64_t offset, char* pBuffer, std::size_t capacity, std::size_t& got);
    // Its size now, in bytes.
    unsigned long Size(std::uint64_t& bytes);
    // When it was last written.
    unsigned long LastWriteTime(std::chrono::system_clock::time_point& time);
    // Which file it is.
    unsigned long Identity(FileIdentity& identity);

private:
    void Close();

    std::intptr_t m_Handle = -1;  // Linux: file descriptor; Windows: HANDLE; -1 when closed
    bool m_bOwned = true;         // closed by this object
};

// The whole file at `path`, at most maxBytes of it (a longer one gives its first maxBytes).
unsigned long ReadRegularFile(const std::wstring& path, std::uint64_t maxBytes, std::string& bytes);
