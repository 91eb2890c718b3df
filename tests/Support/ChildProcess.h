// Real second processes for multi-process tests, on both targets: posix_spawn on Linux,
// CreateProcessW on Windows (and so under Wine). All text is UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One started child. Movable, not copyable. A child still running when its object goes is killed
// and reaped, so a failing test never leaves processes behind.
class ChildProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // Exit code that Kill() leaves on both targets (SIGKILL reported as 128 + 9 on Linux).
    static constexpr int kKilledExitCode = 137;

    // Starts program (a path; no search) with args as argv[1..], in an environment that is this
    // process's own with extraEnv set on top. On Windows the arguments are quoted by the standard
    // rules so that the child's argv is exactly args. Throws std::runtime_error when no process
    // could be started.
    static ChildProcess Start(const std::string& program, const std::vector<std::string>& args,
                              const Environment& extraEnv = {});

    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The exit code once the child has ended, waiting at most timeoutMs; nothing on timeout. On
    // Linux a child ended by a signal reports 128 + the signal number. Asking again after the end
    // gives the same code.
    std::optional<int> Wait(unsigned timeoutMs);

    // Ends the child at once (SIGKILL; TerminateProcess with kKilledExitCode). No effect once ended.
    void Kill();
    // Stops the child as a debugger would, and lets it go on (SIGSTOP and SIGCONT; on Windows its
    // main thread is suspended and resumed, the thread that serves the hand-off). False on failure.
    bool Suspend();
    bool Resume();

    // The child's process id; 0 for an empty object.
    unsigned long Pid() const { return m_Pid; }

private:
    void Release();

    std::intptr_t m_Process = -1;   // Linux: pidfd or -1; Windows: process HANDLE or -1 when none
    std::intptr_t m_Thread = -1;    // Windows: the main thread's HANDLE or -1 when none; Linux: -1
    unsigned long m_Pid = 0;        // the child's process id; 0 when empty
    std::optional<int> m_ExitCode;  // set once the child has been reaped
};
