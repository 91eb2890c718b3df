// What a child process object does alike on both targets: moving it hands the process over, and
// the last owner releases it (kills and reaps a child still running).
#include "ChildProcess.h"

#include <utility>

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_Process(std::exchange(other.m_Process, -1)),
      m_Thread(std::exchange(other.m_Thread, -1)),
      m_Pid(std::exchange(other.m_Pid, 0)),
      m_ExitCode(std::exchange(other.m_ExitCode, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        Release();
        m_Process = std::exchange(other.m_Process, -1);
        m_Thread = std::exchange(other.m_Thread, -1);
        m_Pid = std::exchange(other.m_Pid, 0);
        m_ExitCode = std::exchange(other.m_ExitCode, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { Release(); }
