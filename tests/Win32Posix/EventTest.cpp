// Events of the Linux layer beyond what the conformance suite checks on both backends: waits
// sleep instead of polling, no wake-up is lost between threads, and what is not supported says so.
#include "Win32Posix.h"

#include "PrivateRuntimeDirTest.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

using namespace std::chrono_literals;

// CPU time used by the calling thread alone. It hardly grows while the thread is blocked, so a
// difference taken around a wait tells sleeping from spinning. Both readings must come from the
// thread that waits.
std::chrono::nanoseconds ThreadCpuTime() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

class Event : public PrivateRuntimeDirTest {};

TEST_F(Event, AWaitThatTimesOutSleepsInsteadOfPolling) {
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, L"Idle.Event");
    ASSERT_NE(hEvent, nullptr);
    const std::chrono::nanoseconds cpuBefore = ThreadCpuTime();
    EXPECT_EQ(WaitForSingleObject(hEvent, 300), WAIT_TIMEOUT);
    // A loop spinning through the 300 ms would use far more than 10 ms of CPU time, while a
    // blocked thread stays well below it.
    EXPECT_LT(ThreadCpuTime() - cpuBefore, 10ms);
    EXPECT_TRUE(CloseHandle(hEvent));
}

TEST_F(Event, AnInfiniteWaitSleepsUntilTheEventIsSet) {
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, L"Infinite.Event");
    ASSERT_NE(hEvent, nullptr);
    // -1 means the waiter has not returned yet; a measured CPU time difference is not negative, so
    // the two cannot be confused.
    std::atomic<long long> waiterCpuNs{-1};
    std::atomic<DWORD> dwWaitResult{WAIT_FAILED};
    std::thread waiter([&] {
        const std::chrono::nanoseconds cpuBefore = ThreadCpuTime();
        dwWaitResult = WaitForSingleObject(hEvent, INFINITE);
        waiterCpuNs = (ThreadCpuTime() - cpuBefore).count();
    });
    // Gives the waiter time to block and to use up CPU time if it polls. The event is still unset,
    // so a changed waiterCpuNs means an early return.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(waiterCpuNs.load(), -1) << "the wait returned without a signal";
    EXPECT_TRUE(SetEvent(hEvent));
    waiter.join();
    EXPECT_EQ(dwWaitResult.load(), WAIT_OBJECT_0);
    EXPECT_LT(waiterCpuNs.load(), std::chrono::nanoseconds(10ms).count());
    EXPECT_TRUE(CloseHandle(hEvent));
}

// Each successful wait resets its event, so one signal at a time travels back and forth. A lost
// wake-up ends in a 10-second timeout, which leaves completed below 20,000 instead of hanging the
// test.
TEST_F(Event, PingPongBetweenTwoThreadsLosesNoWakeUp) {
    constexpr int kRounds = 20'000;
    HANDLE hPing = CreateEventW(nullptr, FALSE, FALSE, L"Ping");
    HANDLE hPong = CreateEventW(nullptr, FALSE, FALSE, L"Pong");
    ASSERT_NE(hPing, nullptr);
    ASSERT_NE(hPong, nullptr);
    std::atomic<int> answered{0};
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The timeout also lets the partner leave when the main loop has stopped early, so the
            // join below still ends.
            if (WaitForSingleObject(hPing, 10'000) != WAIT_OBJECT_0) {
                return;
            }
            answered.fetch_add(1);
            SetEvent(hPong);
        }
    });
    int completed = 0;
    for (; completed < kRounds; ++completed) {
        SetEvent(hPing);
        if (WaitForSingleObject(hPong, 10'000) != WAIT_OBJECT_0) {
            break;
        }
    }
    partner.join();
    EXPECT_EQ(completed, kRounds);
    EXPECT_EQ(answered.load(), kRounds);
    EXPECT_TRUE(CloseHandle(hPong));
    EXPECT_TRUE(CloseHandle(hPing));
}

TEST_F(Event, ClosingTheHandleDuringAWaitDoesNotPullTheEventFromUnderTheWaiter) {
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, L"Closed.Event");
    ASSERT_NE(hEvent, nullptr);
    // Starts as a value the test does not expect, so a result that was never stored cannot pass.
    std::atomic<DWORD> dwWaitResult{WAIT_FAILED};
    std::thread waiter([&] { dwWaitResult = WaitForSingleObject(hEvent, 300); });
    // Lets the waiter enter its wait first; about 250 ms of the 300 ms then remain after the
    // handle is closed.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(CloseHandle(hEvent));
    waiter.join();
    EXPECT_EQ(dwWaitResult.load(), WAIT_TIMEOUT);
    // Cleared first, so an error left by an earlier call cannot satisfy the check below.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(SetEvent(hEvent)) << "the closed handle still works";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Event, UnsupportedRequestsAreRefusedAsInvalidParameters) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"Manual.Event"), nullptr) << "manual-reset events";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The event has to exist here, so that the refusal below comes from the inherit flag and not
    // from an unknown name.
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, L"Inherited.Event");
    ASSERT_NE(hEvent, nullptr);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, TRUE, L"Inherited.Event"), nullptr) << "inheritable handles";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(CloseHandle(hEvent));
}

}  // namespace
