#include "ThreadSafeWStringQueue.h"

#include <utility>

ThreadSafeWStringQueue g_CommandLineQueue;
std::mutex g_WorkMutex;
std::condition_variable g_WorkSignal;
std::mutex g_StopMutex;

void ThreadSafeWStringQueue::Push(std::wstring commandLine) {
    if (commandLine.empty()) {
        return;
    }
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Queue.push_back(std::move(commandLine));
}

std::size_t ThreadSafeWStringQueue::Size() const {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Queue.size();
}

std::wstring ThreadSafeWStringQueue::PopFront() {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Queue.empty()) {
        return {};
    }
    std::wstring front = std::move(m_Queue.front());
    m_Queue.pop_front();
    return front;
}
