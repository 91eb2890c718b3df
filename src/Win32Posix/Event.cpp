// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// CreateEventW, OpenEventW, SetEvent and the wait on an event.
#include "Event.h"

#include "HandleTable.h"
#include "NamedObjectHandle.h"
#include "Win32Error.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: wall-clock changes never shorten a wait

constexpr std::uint32_t kNotSignalled = 0;
constexpr std::uint32_t kSignalled = 1;

// The word is shared with other processes, so the futex must not be a private one.
long FutexWait(std::uint32_t* pWord, std::uint32_t expected, const timespec* pRelativeTimeout) {
    return syscall(SYS_futex, pWord, FUTEX_WAIT, expected, pRelativeTimeout, nullptr, 0);
}

void FutexWakeOne(std::uint32_t* pWord) { syscall(SYS_futex, pWord, FUTEX_WAKE, 1, nullptr, nullptr, 0); }

timespec ToTimespec(Clock::duration remaining) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining - seconds);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds.count());
    ts.tv_nsec = static_cast<long>(nanoseconds.count());
    return ts;
}

}  // namespace

Event::Event(std::shared_ptr<NamedObjectFile> pFile, DWORD dwAccess)
    : m_pFile(std::move(pFile)), m_pWord(m_pFile->EventWord()), m_dwAccess(dwAccess) {}

HANDLE Event::Acquire(LPCWSTR lpName, NamedObjectFile::Disposition disposition, BOOL bInitialState,
                      DWORD dwAccess) {
    ObjectFileHeader fresh = FreshHeader(ObjectType::Event);
    fresh.m_EventWord = bInitialState ? kSignalled : kNotSignalled;
    return HandleOnNamedObject(lpName, disposition, fresh,
                               [dwAccess](std::shared_ptr<NamedObjectFile> pFile) {
                                   return std::shared_ptr<Event>(new Event(std::move(pFile), dwAccess));
                               });
}

HANDLE Event::Create(BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    // Only auto-reset events: the program uses no others, and this layer has no ResetEvent.
    if (bManualReset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Acquire(lpName, NamedObjectFile::Disposition::CreateOrOpen, bInitialState, EVENT_ALL_ACCESS);
}

HANDLE Event::Open(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    // Handles are addresses in this process: nothing can inherit them.
    if (bInheritHandle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Acquire(lpName, NamedObjectFile::Disposition::OpenExisting, FALSE, dwDesiredAccess);
}

bool Event::TryTakeSignal() {
    std::uint32_t expected = kSignalled;
    return std::atomic_ref<std::uint32_t>(*m_pWord).compare_exchange_strong(expected, kNotSignalled,
                                                                            std::memory_order_acquire);
}

BOOL Event::Set() {
    if ((m_dwAccess & EVENT_MODIFY_STATE) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::atomic_ref<std::uint32_t>(*m_pWord).store(kSignalled, std::memory_order_release);
    // Wake one sleeper even when the event was signalled already: a waiter woken earlier may have
    // died (killed process) before taking the signal, and a spare wake-up only costs a recheck.
    FutexWakeOne(m_pWord);
    return TRUE;
}

DWORD Event::Wait(DWORD dwMilliseconds) {
    if ((m_dwAccess & SYNCHRONIZE) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return WAIT_FAILED;
    }
    const bool bInfinite = dwMilliseconds == INFINITE;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(bInfinite ? 0 : dwMilliseconds);
    for (;;) {
        // The signal is tried before the clock, so a waiter woken at its deadline still takes it.
        if (TryTakeSignal()) {
            return WAIT_OBJECT_0;
        }
        timespec remaining{};
        const timespec* pRemaining = nullptr;
        if (!bInfinite) {
            const Clock::duration left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                return WAIT_TIMEOUT;
            }
            remaining = ToTimespec(left);
            pRemaining = &remaining;
        }
        if (FutexWait(m_pWord, kNotSignalled, pRemaining) != 0) {
            const int err = errno;
            // EAGAIN: the word changed before we slept; ETIMEDOUT, EINTR: the loop decides by the clock.
            if (err != EAGAIN && err != ETIMEDOUT && err != EINTR) {
                SetLastError(Win32ErrorFromErrno(err));
                return WAIT_FAILED;
            }
        }
    }
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES /*lpAttributes*/, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName) {
    return Event::Create(bManualReset, bInitialState, lpName);
}

HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    return Event::Open(dwDesiredAccess, bInheritHandle, lpName);
}

BOOL SetEvent(HANDLE hEvent) {
    const std::shared_ptr<Event> pEvent = HandleTable::FindAs<Event>(hEvent);
    if (pEvent == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return pEvent->Set();
}
