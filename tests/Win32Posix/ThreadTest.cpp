// Threads of the Linux layer: _endthreadex unwinds like a return, waits on a thread sleep, and
// what is not supported says so.
#include "Win32Posix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Records that its scope was left.
class ScopeWitness {
public:
    explicit ScopeWitness(std::atomic<bool>* pLeft) : m_pLeft(pLeft) {}
    ScopeWitness(const ScopeWitness&) = delete;
    ScopeWitness& operator=(const ScopeWitness&) = delete;
    ~ScopeWitness() { *m_pLeft = true; }

private:
    std::atomic<bool>* m_pLeft;  // set when the witness is destroyed
};

std::atomic<bool> g_bScopeLeft{false};  // set by the thread's ScopeWitness

unsigned __stdcall EndThreadWithLocals(void*) {
    const ScopeWitness witness(&g_bScopeLeft);
    const std::wstring text(1000, L'x');  // heap memory that must be freed on the way out
    if (!text.empty()) {
        _endthreadex(3);
    }
    return 0;
}

TEST(Thread, EndThreadExRunsTheDestructorsOfTheThreadsLocals) {
    g_bScopeLeft = false;
    const std::uintptr_t thread = _beginthreadex(nullptr, 0, &EndThreadWithLocals, nullptr, 0, nullptr);
    ASSERT_NE(thread, 0u);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(thread), 10'000), WAIT_OBJECT_0);
    EXPECT_TRUE(g_bScopeLeft.load());
    EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(thread)));
}

unsigned __stdcall SleepBriefly(void*) {
    std::this_thread::sleep_for(400ms);
    return 0;
}

TEST(Thread, AWaitOnAThreadSleepsInsteadOfPolling) {
    const std::uintptr_t thread = _beginthreadex(nullptr, 64 * 1024, &SleepBriefly, nullptr, 0, nullptr);
    ASSERT_NE(thread, 0u);
    timespec before{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(thread), 300), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE), WAIT_OBJECT_0);
    timespec after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const auto cpu = std::chrono::seconds(after.tv_sec - before.tv_sec) +
                     std::chrono::nanoseconds(after.tv_nsec - before.tv_nsec);
    EXPECT_LT(cpu, 10ms);
    EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(thread)));
}

TEST(Thread, SuspendedCreationIsRefusedWithErrnoAndLastError) {
    constexpr unsigned kCreateSuspended = 0x4;
    errno = 0;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(_beginthreadex(nullptr, 0, &SleepBriefly, nullptr, kCreateSuspended, nullptr), 0u);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
