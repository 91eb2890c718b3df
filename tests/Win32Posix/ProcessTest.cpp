// Processes opened by their id: what only Linux shows of GetProcessTimes (a command name that looks
// like the fields around it, a process reaped since the open), and its CPU times.
#include "Win32Posix.h"

#include "ChildMode.h"
#include "PrivateRuntimeDirTest.h"

#include <sys/prctl.h>
#include <chrono>
#include <ctime>
#include <string>

namespace {

constexpr DWORD kChildTimeoutMs = 30'000;
constexpr std::uint64_t kFileTimeAt1970 = 116444736000000000ull;

std::uint64_t Units(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Names itself as args[0] says (what /proc/<pid>/stat shows in parentheses), says so ("Process.Ready")
// and waits to be killed.
int NameItselfAndWait(const std::vector<std::string>& args) {
    prctl(PR_SET_NAME, args.at(0).c_str(), 0, 0, 0);
    HANDLE hReady = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Process.Ready");
    HANDLE hNever = CreateEventW(nullptr, FALSE, FALSE, L"Process.Never");
    if (hReady == nullptr || hNever == nullptr || !SetEvent(hReady)) {
        return 250;
    }
    return static_cast<int>(WaitForSingleObject(hNever, kChildTimeoutMs));
}

const bool g_bChildModeChecked = RunRequestedChildMode({{"name-itself-and-wait", &NameItselfAndWait}});

class ProcessById : public PrivateRuntimeDirTest {
protected:
    // A child named `name`, running once this returns.
    ChildProcess StartNamed(const std::string& name) {
        m_hReady = CreateEventW(nullptr, FALSE, FALSE, L"Process.Ready");
        ChildProcess child = StartChildMode("name-itself-and-wait", {name});
        EXPECT_EQ(WaitForSingleObject(m_hReady, kChildTimeoutMs), WAIT_OBJECT_0);
        return child;
    }
    void TearDown() override {
        if (m_hReady != nullptr) {
            CloseHandle(m_hReady);
        }
        PrivateRuntimeDirTest::TearDown();
    }

private:
    HANDLE m_hReady = nullptr;  // set by the child once it runs under its name
};

// The command name ends at the last ')' of the line, whatever it holds.
TEST_F(ProcessById, ACommandNameThatLooksLikeFieldsDoesNotMoveTheCreationTime) {
    const long long before = NowMs();
    ChildProcess child = StartNamed("a) S 1 2 (b");
    HANDLE hProcess =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(child.Pid()));
    ASSERT_NE(hProcess, nullptr);
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    ASSERT_TRUE(GetProcessTimes(hProcess, &created, &exited, &kernel, &user));
    const long long createdMs = static_cast<long long>((Units(created) - kFileTimeAt1970) / 10'000);
    EXPECT_GE(createdMs, before - 20) << "a clock tick of 10 ms, cut down";
    EXPECT_LE(createdMs, NowMs());
    EXPECT_EQ(Units(exited), 0u) << "not known to the layer";
    child.Kill();
    child.Wait(kChildTimeoutMs);
    CloseHandle(hProcess);
}

// Windows keeps an ended process's times while a handle is open; here they are read by the id, which
// names another process once the ended one was reaped: such a process has no times left to give.
TEST_F(ProcessById, AProcessReapedSinceTheOpenHasNoTimesLeft) {
    ChildProcess child = StartNamed("reaped");
    HANDLE hProcess =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(child.Pid()));
    ASSERT_NE(hProcess, nullptr);
    child.Kill();
    ASSERT_EQ(child.Wait(kChildTimeoutMs), ChildProcess::kKilledExitCode);  // reaped
    EXPECT_EQ(WaitForSingleObject(hProcess, 0), WAIT_OBJECT_0);
    FILETIME times[4] = {};
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetProcessTimes(hProcess, &times[0], &times[1], &times[2], &times[3]));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(hProcess);
}

// Kernel and user time are the process's CPU time, in 100 ns units.
TEST_F(ProcessById, KernelAndUserTimeAreTheCpuTimeSpent) {
    const std::clock_t start = std::clock();
    volatile unsigned long spin = 0;
    while (std::clock() - start < CLOCKS_PER_SEC / 5) {
        spin = spin + 1;
    }
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(hProcess, nullptr);
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    ASSERT_TRUE(GetProcessTimes(hProcess, &created, &exited, &kernel, &user));
    const double spentMs = static_cast<double>(Units(kernel) + Units(user)) / 10'000;
    const double clockMs = 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    EXPECT_GE(spentMs, 190.0) << "at least the 200 ms spun, to a tick";
    EXPECT_LE(spentMs, clockMs + 10.0);
    CloseHandle(hProcess);
}

}  // namespace
