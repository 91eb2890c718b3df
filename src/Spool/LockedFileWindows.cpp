// Windows only: the lock is LockFileEx on one byte far beyond any real end of file, held by the
// handle; the system releases it when the handle closes or the process ends. Every handle shares
// reading, writing and deleting, so a file can be renamed or removed while it is held.
#include "LockedFile.h"
#include "Win32Api.h"

namespace {

constexpr ULONGLONG kLockOffset = 0x7FFFFFFFFFFFFFFEULL;

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

OVERLAPPED At(ULONGLONG offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

// Reads and writes move the file pointer rather than pass an offset: Wine takes about 140 us for a
// WriteFile with an offset on a synchronous handle, 4 us for SetFilePointerEx and a WriteFile.
bool Seek(HANDLE hFile, std::uint64_t offset) {
    LARGE_INTEGER where{};
    where.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(hFile, where, nullptr, FILE_BEGIN) != FALSE;
}

unsigned long LastErrorCode() {
    const DWORD dwErr = GetLastError();
    return dwErr != ERROR_SUCCESS ? dwErr : ERROR_GEN_FAILURE;
}

// The handle of `path` opened with `disposition` and locked, or INVALID_HANDLE_VALUE with dwError.
HANDLE OpenLocked(const std::wstring& path, DWORD disposition, unsigned long& dwError) {
    HANDLE hFile = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        const DWORD dwErr = GetLastError();
        dwError = dwErr == ERROR_FILE_EXISTS || dwErr == ERROR_ALREADY_EXISTS ? LockedFile::kNameTaken
                  : dwErr == ERROR_PATH_NOT_FOUND                             ? LockedFile::kGone
                                                                              : dwErr;
        return INVALID_HANDLE_VALUE;
    }
    if (GetFileType(hFile) != FILE_TYPE_DISK) {
        // A pipe or a device put in a file's place.
        CloseHandle(hFile);
        dwError = ERROR_NOT_SUPPORTED;
        return INVALID_HANDLE_VALUE;
    }
    OVERLAPPED lockRange = At(kLockOffset);
    const DWORD dwFlags = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    if (!LockFileEx(hFile, dwFlags, 0, 1, 0, &lockRange)) {
        const DWORD dwErr = GetLastError();
        CloseHandle(hFile);
        dwError =
            dwErr == ERROR_LOCK_VIOLATION || dwErr == ERROR_IO_PENDING ? LockedFile::kLockedByOther : dwErr;
        return INVALID_HANDLE_VALUE;
    }
    dwError = 0;
    return hFile;
}

}  // namespace

LockedFile LockedFile::CreateNew(const std::wstring& path, unsigned long& dwError) {
    LockedFile file;
    file.m_Handle = reinterpret_cast<std::intptr_t>(OpenLocked(path, CREATE_NEW, dwError));
    file.m_Path = path;
    return file;
}

LockedFile LockedFile::OpenIfUnlocked(const std::wstring& path, unsigned long& dwError) {
    LockedFile file;
    file.m_Handle = reinterpret_cast<std::intptr_t>(OpenLocked(path, OPEN_EXISTING, dwError));
    file.m_Path = path;
    return file;
}

bool LockedFile::IsOpen() const { return AsHandle(m_Handle) != INVALID_HANDLE_VALUE; }

unsigned long LockedFile::WriteAt(std::uint64_t offset, std::string_view bytes) {
    if (!Seek(AsHandle(m_Handle), offset)) {
        return LastErrorCode();
    }
    while (!bytes.empty()) {
        DWORD dwWritten = 0;
        const DWORD dwCount = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        if (!WriteFile(AsHandle(m_Handle), bytes.data(), dwCount, &dwWritten, nullptr)) {
            return LastErrorCode();
        }
        if (dwWritten == 0) {
            return ERROR_WRITE_FAULT;
        }
        bytes.remove_prefix(dwWritten);
    }
    return 0;
}

unsigned long LockedFile::ReadAll(std::string& bytes) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(AsHandle(m_Handle), &size) || !Seek(AsHandle(m_Handle), 0)) {
        return LastErrorCode();
    }
    bytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        DWORD dwRead = 0;
        if (!ReadFile(AsHandle(m_Handle), bytes.data() + done,
                      left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left), &dwRead, nullptr)) {
            return LastErrorCode();
        }
        if (dwRead == 0) {
            break;  // cut meanwhile: what is there is the file
        }
        done += dwRead;
    }
    bytes.resize(done);
    return 0;
}

unsigned long LockedFile::Truncate(std::uint64_t length) {
    if (!Seek(AsHandle(m_Handle), length) || !SetEndOfFile(AsHandle(m_Handle))) {
        return LastErrorCode();
    }
    return 0;
}

unsigned long LockedFile::Flush() { return FlushFileBuffers(AsHandle(m_Handle)) ? 0 : LastErrorCode(); }

unsigned long LockedFile::Remove() {
    // Deleted while open (every handle shares deleting): the name goes when this handle closes.
    const unsigned long dwError = DeleteFileW(m_Path.c_str()) ? 0 : LastErrorCode();
    Close();
    return dwError;
}

unsigned long LockedFile::MoveTo(const std::wstring& newPath) {
    if (!MoveFileExW(m_Path.c_str(), newPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return LastErrorCode();
    }
    m_Path = newPath;
    return 0;
}

unsigned long LockedFile::MoveToNewName(const std::wstring& newPath) {
    if (!MoveFileExW(m_Path.c_str(), newPath.c_str(), 0)) {
        const DWORD dwErr = GetLastError();
        return dwErr == ERROR_ALREADY_EXISTS || dwErr == ERROR_FILE_EXISTS ? kNameTaken : LastErrorCode();
    }
    m_Path = newPath;
    return 0;
}

void LockedFile::Close() {
    if (AsHandle(m_Handle) != INVALID_HANDLE_VALUE && m_Handle != 0) {
        CloseHandle(AsHandle(m_Handle));
        m_Handle = -1;
    }
}
