// Wine: the server hands out process and thread ids from one table, and a freed id again only once
// 256 others are free, oldest first. A thread of this process that starts and ends takes the next
// id and frees it again at the end of the list, so cycling threads brings the wanted id round: once
// a thread got it, the id freed just before it is its predecessor in the list, and the process
// started right after a thread got that predecessor gets the id. Another process that starts a
// thread meanwhile shifts the list; then the child got another id, is ended, and the cycle begins
// again, within a bound.
#include "ReusedProcessId.h"

#include <windows.h>

namespace {

constexpr int kThreadsPerRound = 20'000;  // a table of a few hundred free ids goes round many times
constexpr int kRounds = 5;

DWORD WINAPI EndAtOnce(void* /*unused*/) { return 0; }

// Starts and ends one thread: the id it had, 0 when none could be started.
DWORD CycleOneId() {
    DWORD dwThreadId = 0;
    HANDLE hThread = CreateThread(nullptr, 0, &EndAtOnce, nullptr, 0, &dwThreadId);
    if (hThread == nullptr) {
        return 0;
    }
    WaitForSingleObject(hThread, 10000);
    CloseHandle(hThread);  // its last handle: the id is freed now, at the end of the list
    return dwThreadId;
}

// Cycles ids until a thread gets `wanted`: the id the thread before it had (0 when it came first),
// nothing when it did not come within the bound.
std::optional<DWORD> CycleUntil(DWORD wanted) {
    DWORD dwBefore = 0;
    for (int i = 0; i < kThreadsPerRound; ++i) {
        const DWORD dwId = CycleOneId();
        if (dwId == 0) {
            return std::nullopt;
        }
        if (dwId == wanted) {
            return dwBefore;
        }
        dwBefore = dwId;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> WhyAnIdCannotBeChosen() {
    // Wine's ntdll exports its version; Windows hands ids out in its own way.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) {
        return "handing out a chosen process id is known only of Wine";
    }
    return std::nullopt;
}

std::optional<ChildProcess> StartWithProcessId(unsigned long processId, const std::string& program,
                                               const std::vector<std::string>& args,
                                               const ChildProcess::Environment& extraEnv) {
    const auto dwWanted = static_cast<DWORD>(processId);
    for (int round = 0; round < kRounds; ++round) {
        // Its predecessor is known once a thread had it, and the id comes next after that one.
        const std::optional<DWORD> before = CycleUntil(dwWanted);
        if (!before || *before == 0 || !CycleUntil(*before)) {
            continue;
        }
        ChildProcess child = ChildProcess::Start(program, args, extraEnv);
        if (child.Pid() == processId) {
            return child;
        }
        child.Kill();
        child.Wait(10000);
    }
    return std::nullopt;
}
