// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// _beginthreadex, _endthreadex and the wait on a thread handle.
#include "Thread.h"

#include "HandleTable.h"
#include "Win32Error.h"

#include <pthread.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <climits>

// What the new thread needs; owned by the new thread once pthread_create succeeded.
struct Thread::Start {
    std::shared_ptr<Thread> m_pThread;  // the thread's share of its object
    StartAddress m_StartAddress;        // the caller's thread function
    void* m_pArg;                       // its argument
};

// Marks the thread finished however its function ends: by returning, or by the forced unwinding
// that pthread_exit (_endthreadex) runs through Run's frame.
class Thread::FinishedMarker {
public:
    explicit FinishedMarker(std::shared_ptr<Thread> pThread) : m_pThread(std::move(pThread)) {}
    FinishedMarker(const FinishedMarker&) = delete;
    FinishedMarker& operator=(const FinishedMarker&) = delete;
    ~FinishedMarker() { m_pThread->MarkFinished(); }

private:
    std::shared_ptr<Thread> m_pThread;  // keeps the object alive until it is marked
};

void Thread::MarkRunning(DWORD dwThreadId) {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_dwThreadId = dwThreadId;
    m_StateChanged.notify_all();
}

void Thread::MarkFinished() {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_bFinished = true;
    m_StateChanged.notify_all();
}

void* Thread::Run(void* pStartArg) {
    std::unique_ptr<Start> pStart(static_cast<Start*>(pStartArg));
    const FinishedMarker marker(pStart->m_pThread);
    pStart->m_pThread->MarkRunning(GetCurrentThreadId());
    pStart->m_StartAddress(pStart->m_pArg);
    // The exit code is not kept: this layer has no GetExitCodeThread.
    return nullptr;
}

std::uintptr_t Thread::Begin(unsigned stackSize, StartAddress startAddress, void* argList, unsigned initFlag,
                             unsigned* thrdAddr) {
    // Suspended creation is not supported.
    if (startAddress == nullptr || initFlag != 0) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        errno = ENOMEM;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        const auto pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::size_t bytes = stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize;
        bytes = (bytes + pageSize - 1) / pageSize * pageSize;
        pthread_attr_setstacksize(&attr, bytes);
    }
    std::shared_ptr<Thread> pThread(new Thread);
    auto pStart = std::make_unique<Start>(Start{pThread, startAddress, argList});
    pthread_t id{};
    const int createErr = pthread_create(&id, &attr, &Thread::Run, pStart.get());
    pthread_attr_destroy(&attr);
    if (createErr != 0) {
        errno = createErr;
        SetLastError(Win32ErrorFromErrno(createErr));
        return 0;
    }
    pStart.release();  // the new thread owns it now
    if (thrdAddr != nullptr) {
        // The id is the new thread's own tid, which only it can read; wait until it has published it.
        std::unique_lock<std::mutex> lock(pThread->m_Mutex);
        pThread->m_StateChanged.wait(lock, [&] { return pThread->m_dwThreadId != 0; });
        *thrdAddr = pThread->m_dwThreadId;
    }
    return reinterpret_cast<std::uintptr_t>(HandleTable::Insert(std::move(pThread)));
}

void Thread::EndCurrent() {
    // Forced unwinding runs the destructors of the thread function's frames and then Run's marker.
    pthread_exit(nullptr);
}

DWORD Thread::Wait(DWORD dwMilliseconds) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    const auto isFinished = [this] { return m_bFinished; };
    if (dwMilliseconds == INFINITE) {
        m_StateChanged.wait(lock, isFinished);
        return WAIT_OBJECT_0;
    }
    // steady_clock: the condition variable waits on CLOCK_MONOTONIC, and a spurious or unrelated
    // wake-up goes back to sleep for the remaining time only.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    return m_StateChanged.wait_until(lock, deadline, isFinished) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

std::uintptr_t _beginthreadex(void* /*security*/, unsigned stackSize,
                              unsigned(__stdcall* startAddress)(void*), void* argList, unsigned initFlag,
                              unsigned* thrdAddr) {
    return Thread::Begin(stackSize, startAddress, argList, initFlag, thrdAddr);
}

void _endthreadex(unsigned /*retVal*/) { Thread::EndCurrent(); }
