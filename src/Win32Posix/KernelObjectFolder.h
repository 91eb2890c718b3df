// Linux only: the per-user folder that holds the files of named kernel objects; nothing else goes
// here.
#pragma once

#include "Win32Posix.h"

#include <sys/types.h>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class NamedObjectFile;

// $XDG_RUNTIME_DIR/zorvel-kernel-objects, else /tmp/zorvel-kernel-objects-<uid>. The folder is
// created 0700 and used only while it is a real directory (not a symlink) owned by this user with
// no access for group or others; anything else could let another user see or plant objects.
//
// A process checks a folder once and keeps it open, with its ".lock" file, while its path still
// leads to that same private directory (one lstat per use tells). The folder also knows which
// names this process holds in it, so that a second handle on a held name shares the first one's
// hold instead of going to the file system again, as a second handle shares one kernel object on
// Windows.
class KernelObjectFolder {
public:
    // The folder's path as this process sees its environment now.
    static std::string Path();

    // The checked folder for the current environment, or null with *pdwError set:
    // ERROR_ACCESS_DENIED for an unsafe folder or lock file, the errno's translation otherwise.
    static std::shared_ptr<KernelObjectFolder> Current(DWORD* pdwError);

    KernelObjectFolder(const KernelObjectFolder&) = delete;
    KernelObjectFolder& operator=(const KernelObjectFolder&) = delete;
    ~KernelObjectFolder();

    int DirFd() const { return m_DirFd; }
    int LockFd() const { return m_LockFd; }
    uid_t Owner() const { return m_Owner; }

    // Guards the holds below and, together with the flock on LockFd(), every decision about a name:
    // flock excludes other processes but not other threads sharing the one descriptor.
    std::mutex& ProcessMutex() { return m_ProcessMutex; }

    // The live hold this process has on fileName, or null; the caller holds ProcessMutex().
    std::shared_ptr<NamedObjectFile> FindHold(const std::string& fileName) const;
    void RememberHold(const std::string& fileName, const std::shared_ptr<NamedObjectFile>& pHold);
    // Forgets fileName unless a newer hold has taken its place; the caller holds ProcessMutex().
    void ForgetExpiredHold(const std::string& fileName);

private:
    KernelObjectFolder(std::string path, int dirFd, int lockFd, dev_t device, ino_t inode, uid_t owner);

    const std::string m_Path;  // where the folder was found
    const int m_DirFd;         // the folder, opened without following links and checked
    const int m_LockFd;        // its ".lock" file, for the cross-process part of the folder lock
    const dev_t m_Device;      // the checked folder's identity, to tell whether m_Path still leads to it
    const ino_t m_Inode;       //   (same)
    const uid_t m_Owner;       // the effective user the folder and its files must belong to
    std::mutex m_ProcessMutex;  // see ProcessMutex()
    std::unordered_map<std::string, std::weak_ptr<NamedObjectFile>> m_Holds;  // file name -> this process's hold
};
