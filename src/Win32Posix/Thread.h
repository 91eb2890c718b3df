// Linux only: threads of the C run-time and their handles; nothing else goes here.
#pragma once

#include "KernelObject.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// One thread started by _beginthreadex. The handle is signalled once the thread function has
// returned or called _endthreadex. The thread runs detached and owns a share of this object, so
// closing the handle early neither stops the thread nor frees what it still uses.
class Thread final : public KernelObject {
public:
    using StartAddress = unsigned(__stdcall*)(void*);

    // _beginthreadex: the handle as an integer, or 0 with errno and the last error set.
    static std::uintptr_t Begin(unsigned stackSize, StartAddress startAddress, void* argList,
                                unsigned initFlag, unsigned* thrdAddr);
    // _endthreadex: ends the calling thread, unwinding its stack.
    [[noreturn]] static void EndCurrent();

    DWORD Wait(DWORD dwMilliseconds) override;

private:
    struct Start;
    class FinishedMarker;
    Thread() = default;
    static void* Run(void* pStart);
    void MarkRunning(DWORD dwThreadId);
    void MarkFinished();

    std::mutex m_Mutex;                      // guards the two fields below
    std::condition_variable m_StateChanged;  // notified when the thread has its id and when it ends
    DWORD m_dwThreadId = 0;                  // the thread's id once it runs; 0 before
    bool m_bFinished = false;                // true once the thread function is done
};
