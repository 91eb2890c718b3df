// Linux only: one process's hold on the file of a named kernel object; nothing else goes here.
#pragma once

#include "Win32Posix.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

enum class ObjectType : std::uint32_t { Mutex = 1, Event = 2, FileMapping = 3 };

// The first bytes of every object file. Written whole when the object is (re)created, under the
// folder lock; afterwards only m_EventWord changes, atomically, through shared mappings, and
// m_MutexClaim, by the process that holds the ownership lock.
struct ObjectFileHeader {
    std::uint32_t m_Magic = 0;        // kObjectFileMagic once the file is initialised
    std::uint32_t m_Type = 0;         // ObjectType of the object the name stands for
    std::uint64_t m_MappingSize = 0;  // file mappings: the size given by the creator, in bytes
    std::uint32_t m_EventWord = 0;    // events: 1 signalled, 0 not signalled
    std::uint32_t m_MutexClaim = 0;   // mutexes: 1 from a take of ownership until its release
};

inline constexpr std::uint32_t kObjectFileMagic = 0x4A424F5Au;  // "ZOBJ" in little-endian bytes
inline constexpr std::size_t kEventWordOffset = offsetof(ObjectFileHeader, m_EventWord);
inline constexpr std::size_t kMutexClaimOffset = offsetof(ObjectFileHeader, m_MutexClaim);

class KernelObjectFolder;

// A name exists while some process holds its file: each holding process keeps its own open file
// description with a shared flock on it, and every handle of that process on the name shares that
// one hold. Whoever finds no holder (an exclusive non-blocking flock succeeds) under the folder lock
// makes the object anew. The kernel drops a dead process's locks, so a crash never leaves a name
// behind. The last holder to let go removes the file.
class NamedObjectFile {
public:
    enum class Disposition {
        CreateOrOpen,  // Create*W: open the object if held, else make it fresh from the given header
        OpenExisting,  // Open*W: fail with ERROR_FILE_NOT_FOUND unless held
    };

    // This process's hold on the object called lpName, of the type in fresh.m_Type: the one it has
    // already, or a new one. On success *pbExisted tells whether someone held it already; on failure
    // the result is null and *pdwError says why: ERROR_INVALID_NAME, ERROR_ACCESS_DENIED (unsafe
    // folder or file), ERROR_FILE_NOT_FOUND, ERROR_INVALID_HANDLE (the name belongs to an object of
    // another type), or an errno's code.
    // With bOwnIfMade, a mutex made anew here is owned by this process before any other can open it.
    static std::shared_ptr<NamedObjectFile> Acquire(LPCWSTR lpName, Disposition disposition,
                                                    const ObjectFileHeader& fresh, bool* pbExisted,
                                                    DWORD* pdwError, bool bOwnIfMade = false);

    NamedObjectFile(const NamedObjectFile&) = delete;
    NamedObjectFile& operator=(const NamedObjectFile&) = delete;
    ~NamedObjectFile();

    int Fd() const { return m_Fd; }
    const ObjectFileHeader& Header() const { return m_Header; }
    // Events only: the event word in the header page, mapped shared.
    std::uint32_t* EventWord() const { return m_pEventWord; }

    // Bytes in front of a mapping's data: one page, so the data can be mapped on its own.
    static std::size_t HeaderSize();

    // Mutexes: ownership belongs to the process (every handle of it on the name) and is an
    // open-file-description lock on the file, so the kernel drops it when the process dies or lets
    // go of the name. The claim word outlives such a drop: the next owner learns that the mutex was
    // abandoned. TryOwn: true when this process owns it now (again, counted), false when another
    // process does; *pbAbandoned tells whether the previous owner never released it.
    bool TryOwn(bool* pbAbandoned, DWORD* pdwError);
    // False when this process does not own it; the last release gives it up.
    bool Disown();

private:
    NamedObjectFile(std::shared_ptr<KernelObjectFolder> pFolder, int fd, std::string fileName,
                    const ObjectFileHeader& header, void* pHeaderView);

    std::shared_ptr<KernelObjectFolder>
        m_pFolder;                // where the file is; needed to remove the name at the last close
    int m_Fd;                     // the object file, with this hold's shared flock on it
    std::string m_FileName;       // the object's file name inside the folder
    ObjectFileHeader m_Header;    // the header as it was when this hold was taken
    void* m_pHeaderView;          // events: the header page, mapped shared; otherwise null
    std::uint32_t* m_pEventWord;  // events: the event word inside m_pHeaderView; otherwise null
    std::mutex m_OwnerMutex;      // guards m_OwnCount
    unsigned m_OwnCount = 0;      // mutexes: takes of ownership by this process not yet released
};
