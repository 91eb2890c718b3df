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

    void Push(std::wstring commandLine);  // an empty command line is not queued
    std::size_t Size() const;
    std::wstring PopFront();  // empty when nothing is queued

private:
    std::deque<std::wstring> m_Queue;  // guarded by m_Mutex; never holds an empty string
    mutable std::mutex m_Mutex;        // guards m_Queue
};

// Only the master's main thread pushes; only the sender thread pops.
extern ThreadSafeWStringQueue g_CommandLineQueue;
// Held by the master while it pushes; the sender thread waits on g_WorkSignal with it.
extern std::mutex g_WorkMutex;
// Notified (after g_WorkMutex is released) once per push, and for all at shutdown.
extern std::condition_variable g_WorkSignal;
// Held by the master's main thread while the sender thread is to run; the sender only try-locks it.
extern std::mutex g_StopMutex;
