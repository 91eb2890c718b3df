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

    // An empty command line is not queued. eventId: the id its event line carries (empty: none);
    // bKept: a spool entry of that id keeps it, which the sender settles once it is sent.
    void Push(std::wstring commandLine, std::string eventId = {}, bool bKept = false);
    std::size_t Size() const;
    // Empty when nothing is queued. *pEventId and *pbKept, when asked for, receive the entry's.
    std::wstring PopFront(std::string* pEventId = nullptr, bool* pbKept = nullptr);

private:
    struct Entry {
        std::wstring m_CommandLine;  // never empty
        std::string m_EventId;       // the id of its event line, empty when none
        bool m_bKept;                // a spool entry of that id keeps it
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
