// Windows only: a kill is TerminateProcess; a stop suspends every other thread of the process while
// the calling one sleeps. Nothing allocates while they are suspended, since one of them may hold
// the heap's lock.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "FaultActions.h"
#include "Win32Api.h"
// clang-format off
#include <tlhelp32.h>
// clang-format on

namespace FaultPoints {

// No destructors or exit handlers run. The second call is there for the [[noreturn]] promise,
// since TerminateProcess is declared as a function that returns.
void KillThisProcess() {
    TerminateProcess(GetCurrentProcess(), 137);
    std::_Exit(137);  // not reached
}

// Handles are kept in a fixed array on the stack, because a growing container could need the heap
// while its lock is held by a suspended thread. At most 64 other threads are held. If the snapshot
// fails, just the calling thread sleeps.
void StopThisProcess(unsigned ms) {
    constexpr int kMaxThreads = 64;
    HANDLE threads[kMaxThreads] = {};
    int count = 0;
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        // Thread32First fails unless the structure's size is filled in beforehand.
        entry.dwSize = sizeof entry;
        const DWORD dwProcess = GetCurrentProcessId();
        const DWORD dwSelf = GetCurrentThreadId();
        for (BOOL bMore = Thread32First(hSnapshot, &entry); bMore && count < kMaxThreads;
             bMore = Thread32Next(hSnapshot, &entry)) {
            // The snapshot lists the threads of the whole system, hence the test of the owner. The
            // calling thread is left out because nobody would be left to resume it.
            if (entry.th32OwnerProcessID != dwProcess || entry.th32ThreadID == dwSelf) {
                continue;
            }
            HANDLE hThread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
            // SuspendThread returns the previous suspend count, or -1 on failure. Only threads
            // really suspended here are stored, so the loop below undoes exactly these
            // suspensions, and a thread that was already suspended stays so.
            if (hThread != nullptr && SuspendThread(hThread) != static_cast<DWORD>(-1)) {
                threads[count++] = hThread;
            } else if (hThread != nullptr) {
                CloseHandle(hThread);
            }
        }
        CloseHandle(hSnapshot);
    }
    Sleep(ms);
    for (int i = 0; i < count; ++i) {
        ResumeThread(threads[i]);
        CloseHandle(threads[i]);
    }
}

// The first conversion measures and the second fills. The length excludes the terminator, which
// std::wstring supplies itself. An empty path gives no units and is reported as absent.
bool PathExists(const std::string& path) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring widePath(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), widePath.data(), units);
    return GetFileAttributesW(widePath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> EnvironmentText(const char* name) {
    // Widens the name byte by byte, which is right for ASCII names.
    const std::wstring wideName(name, name + std::strlen(name));
    const wchar_t* value = _wgetenv(wideName.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    const int wideLength = static_cast<int>(std::wcslen(value));
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, value, wideLength, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, value, wideLength, text.data(), bytes, nullptr, nullptr);
    return text;
}

}  // namespace FaultPoints
