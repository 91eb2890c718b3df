/*
 * Carries command lines between threads in arrival order; each access to the deque is made under
 * one mutex, and no method waits for work to arrive.
 */
#include "ThreadSafeWStringQueue.h"

#include <utility>

ThreadSafeWStringQueue g_CommandLineQueue;
std::mutex g_WorkMutex;
std::condition_variable g_WorkSignal;
std::mutex g_StopMutex;

void ThreadSafeWStringQueue::Push(std::wstring commandLine, std::string eventId, bool bKept) {
    // Lets an empty result of PopFront mean only that nothing was queued.
    if (commandLine.empty()) {
        return;
    }
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Queue.push_back(Entry{std::move(commandLine), std::move(eventId), bKept});
}

std::size_t ThreadSafeWStringQueue::Size() const {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Queue.size();
}

std::wstring ThreadSafeWStringQueue::PopFront(std::string* pEventId, bool* pbKept) {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // The out-parameters stay as they were here, so callers must check the returned text first.
    if (m_Queue.empty()) {
        return {};
    }
    Entry front = std::move(m_Queue.front());
    m_Queue.pop_front();
    if (pEventId != nullptr) {
        *pEventId = std::move(front.m_EventId);
    }
    if (pbKept != nullptr) {
        *pbKept = front.m_bKept;
    }
    return std::move(front.m_CommandLine);
}
