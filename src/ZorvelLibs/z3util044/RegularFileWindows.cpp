// Windows only: opened for reading with every sharing mode, and refused unless GetFileType says it
// is a disk file (a pipe or a device is not; neither opening one for reading blocks, on Windows or
// under Wine).
#include "RegularFile.h"
#include "Win32Api.h"

// After <windows.h>: IO_STATUS_BLOCK for the file index below.
#include <winternl.h>

namespace {

unsigned long LastErrorCode() {
    const DWORD dwErr = GetLastError();
    return dwErr != ERROR_SUCCESS ? dwErr : ERROR_GEN_FAILURE;
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

RegularFile::~RegularFile() { Close(); }

unsigned long RegularFile::Open(const std::wstring& path) {
    Close();
    HANDLE hFile =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return LastErrorCode();
    }
    m_Handle = reinterpret_cast<std::intptr_t>(hFile);
    if (GetFileType(hFile) != FILE_TYPE_DISK) {
        Close();
        return kNotRegular;
    }
    return 0;
}

unsigned long RegularFile::Read(char* pBuffer, std::size_t capacity, std::size_t& got) {
    DWORD dwRead = 0;
    const DWORD dwCount = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
    if (!ReadFile(AsHandle(m_Handle), pBuffer, dwCount, &dwRead, nullptr)) {
        got = 0;
        return LastErrorCode();
    }
    got = dwRead;
    return 0;
}

unsigned long RegularFile::ReadAt(std::uint64_t offset, char* pBuffer, std::size_t capacity,
                                  std::size_t& got) {
    got = 0;
    // The file pointer is moved rather than an offset passed along: Wine takes about 140 us for a
    // ReadFile or WriteFile with an offset on a synchronous handle, a few us for one without.
    LARGE_INTEGER where{};
    where.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(AsHandle(m_Handle), where, nullptr, FILE_BEGIN)) {
        return LastErrorCode();
    }
    return Read(pBuffer, capacity, got);
}

unsigned long RegularFile::Identity(FileIdentity& identity) {
    // The file's index on its volume, the number GetFileInformationByHandle gives as nFileIndexHigh
    // and nFileIndexLow, without the volume's serial number, which that call (and FileIdInfo) makes
    // Wine work out anew each time, at about a millisecond a call: ntdll's NtQueryInformationFile
    // with FileInternalInformation (FILE_INTERNAL_INFORMATION in the WDK), a few microseconds. ntdll
    // is in every process; its function is looked up once.
    using QueryInformationFile = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
    constexpr ULONG kFileInternalInformation = 6;
    static const auto pQuery = reinterpret_cast<QueryInformationFile>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    if (pQuery != nullptr) {
        IO_STATUS_BLOCK status{};
        LARGE_INTEGER internal{};
        if (pQuery(AsHandle(m_Handle), &status, &internal, sizeof(internal), kFileInternalInformation) >= 0) {
            identity = FileIdentity{0, static_cast<std::uint64_t>(internal.QuadPart)};
            return 0;
        }
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(AsHandle(m_Handle), &info)) {
        return LastErrorCode();
    }
    identity = FileIdentity{0, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return 0;
}

unsigned long RegularFile::Size(std::uint64_t& bytes) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(AsHandle(m_Handle), &size)) {
        return LastErrorCode();
    }
    bytes = static_cast<std::uint64_t>(size.QuadPart);
    return 0;
}

unsigned long RegularFile::LastWriteTime(std::chrono::system_clock::time_point& time) {
    FILETIME written{};
    if (!GetFileTime(AsHandle(m_Handle), nullptr, nullptr, &written)) {
        return LastErrorCode();
    }
    // 100 ns units since 1601-01-01, which lies 11,644,473,600 s before the Unix epoch.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    using Ticks = std::chrono::duration<long long, std::ratio<1, 10'000'000>>;
    time =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            Ticks(static_cast<long long>(ticks)) - std::chrono::seconds(11'644'473'600LL)));
    return 0;
}

void RegularFile::Close() {
    if (m_Handle != -1 && m_bOwned) {
        CloseHandle(AsHandle(m_Handle));
    }
    m_Handle = -1;
    m_bOwned = true;
}
