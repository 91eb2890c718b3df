// A file held open with an exclusive lock that ends with the handle, and so with the process: the
// lock of a process that is gone can be taken at once, which is how a spool tells a dead owner
// from a live one (Spool.h). flock on the file natively; on Windows LockFileEx on one byte far
// beyond any real end of file, so the lock never keeps anyone from the bytes themselves.
//
// No call ever waits for a lock: one that another process holds is reported at once. Every result
// is a Windows error code (also on Linux): 0 for success. One thread at a time: on Windows a read
// or write moves the handle's file pointer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class LockedFile {
public:
    // Another process holds the lock (OpenIfUnlocked): ERROR_LOCK_VIOLATION.
    static constexpr unsigned long kLockedByOther = 33;
    // The name is taken (CreateNew): ERROR_FILE_EXISTS.
    static constexpr unsigned long kNameTaken = 80;
    // The file is gone (OpenIfUnlocked): ERROR_FILE_NOT_FOUND.
    static constexpr unsigned long kGone = 2;

    // A new file, locked. Fails with kNameTaken when the name exists.
    static LockedFile CreateNew(const std::wstring& path, unsigned long& dwError);
    // An existing file whose lock nobody holds, locked now; kLockedByOther without waiting when
    // somebody does, kGone when it is no longer there.
    static LockedFile OpenIfUnlocked(const std::wstring& path, unsigned long& dwError);

    LockedFile() = default;
    LockedFile(LockedFile&& other) noexcept;
    LockedFile& operator=(LockedFile&& other) noexcept;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile();

    bool IsOpen() const;
    const std::wstring& Path() const { return m_Path; }

    // All bytes at `offset`, taking up a short write where it stopped.
    unsigned long WriteAt(std::uint64_t offset, std::string_view bytes);
    // The whole file.
    unsigned long ReadAll(std::string& bytes);
    // Cuts the file to `length` bytes.
    unsigned long Truncate(std::uint64_t length);
    // Makes its data durable across a power cut (fsync, FlushFileBuffers); nothing of its name.
    unsigned long Flush();
    // Deletes the file by its path, then closes it (and so unlocks it).
    unsigned long Remove();
    // Renames the file to `newPath`, keeping it open and locked; a file of that name is replaced.
    unsigned long MoveTo(const std::wstring& newPath);
    // The same, but kNameTaken when `newPath` exists: nothing is replaced.
    unsigned long MoveToNewName(const std::wstring& newPath);

private:
    void Close();

    std::wstring m_Path;          // the path it was opened by (and moved to)
    std::intptr_t m_Handle = -1;  // Linux: file descriptor; Windows: HANDLE; -1 when closed
};
