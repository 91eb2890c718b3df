// ThreadSafeWStringQueue: the first-in-first-out queue of command lines waiting to be sent, and the
// objects through which the master's main thread and the sender thread cooperate.
//
// Lock order, everywhere: g_StopMutex, then g_WorkMutex, then the queue's own m_Mutex. m_Mutex is
// never held while calling out of the queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

class ThreadSafeWStringQueue {
public:
    ThreadSafeWStringQueue() = default;
    virtual ~ThreadSafeWStringQueue() = default;
    ThreadSafeWStringQueue(const ThreadSafeWStringQueue&) = delete;
    ThreadSafeWStringQueue& operator=(const ThreadSafeWStringQueue&) = delete;

    // An empty command line is not queued. spoolId: the id of the command line's spool entry, which
    // the sender settles once it is sent; empty when it has none.
    void Push(std::wstring commandLine, std::string spoolId = {});
    std::size_t Size() const;
    // Empty when nothing is queued. *pSpoolId, when asked for, receives the entry's spool id.
    std::wstring PopFront(std::string* pSpoolId = nullptr);

private:
    struct Entry {
        std::wstring m_CommandLine;  // never empty
        std::string m_SpoolId;       // its spool entry, empty when none
    };

    std::deque<Entry> m_Queue;   // guarded by m_Mutex
    mutable std::mutex m_Mutex;  // guards m_Queue
};

// Only the master's main thread pushes; only the sender thread pops.
extern ThreadSafeWStringQueue g_CommandLineQueue;
// Held by the master while it pushes; the sender thread waits on g_WorkSignal with it.
extern std::mutex g_WorkMutex;
// Notified (after g_WorkMutex is released) once per push, and for all at shutdown.
extern std::condition_variable g_WorkSignal;
// Held by the master's main thread while the sender thread is to run; the sender only try-locks it.
extern std::mutex g_StopMutex;
