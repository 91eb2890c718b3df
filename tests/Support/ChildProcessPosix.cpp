// Linux side of ChildProcess: posix_spawn, and waits with a time-out on a pidfd.
#include "ChildProcess.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

// Starts a child with posix_spawn and follows it by pid until waitpid has reaped it. Start stores
// the pid and, where the kernel gives one, a pidfd that lets Wait sleep until the child ends. Once
// Wait has stored an exit code the pid may be reused by the system, so the methods that send
// signals first check that no code is stored. Release ties these together: it kills, reaps and
// then closes the pidfd.
extern char** environ;

namespace {

// A child ended by SIGKILL (9) gives 128 + 9 = 137, which equals kKilledExitCode.
int ExitCodeFromStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::vector<std::string> MergedEnvironment(const ChildProcess::Environment& extraEnv) {
    std::vector<std::string> entries;
    for (char** pp = environ; *pp != nullptr; ++pp) {
        const std::string entry(*pp);
        const std::string name = entry.substr(0, entry.find('='));
        bool bOverridden = false;
        for (const auto& [extraName, extraValue] : extraEnv) {
            bOverridden = bOverridden || extraName == name;
        }
        // Inherited entries that extraEnv replaces are left out, because with two entries of one
        // name getenv would normally find the earlier, inherited one.
        if (!bOverridden) {
            entries.push_back(entry);
        }
    }
    for (const auto& [name, value] : extraEnv) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers refer into the given strings, so these must stay alive and unchanged while the
// array is in use. The closing null marks the end for posix_spawn.
std::vector<char*> PointerArray(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                 const Environment& extraEnv) {
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = MergedEnvironment(extraEnv);
    std::vector<char*> argv = PointerArray(argvStrings);
    std::vector<char*> envp = PointerArray(envStrings);
    // Each child leads a process group of its own, whose parent (this process) stays in the same
    // session while it lives: the kernel sends SIGHUP to every process of a group that becomes
    // orphaned while one of its members is stopped, so a child that a test or the fault campaign
    // stopped (SIGSTOP) would die of it (exit code 129) when the shell that started this process
    // ends first, as a background job's does. No test's verdict may hang on how it was started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (err != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(err));
    }
    ChildProcess child;
    child.m_Pid = static_cast<unsigned long>(pid);
    // Without pidfds (kernels before 5.3) Wait falls back to checking every millisecond.
    child.m_Process = syscall(SYS_pidfd_open, pid, 0);
    return child;
}

std::optional<int> ChildProcess::Wait(unsigned timeoutMs) {
    if (m_ExitCode || m_Pid == 0) {
        return m_ExitCode;
    }
    const auto pid = static_cast<pid_t>(m_Pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t reaped = waitpid(pid, &status, WNOHANG);
        if (reaped == pid) {
            m_ExitCode = ExitCodeFromStatus(status);
            return m_ExitCode;
        }
        // An interrupted call is tried again; any other failure, such as no such child, is stored
        // as -1, so later calls return at once.
        if (reaped < 0 && errno != EINTR) {
            m_ExitCode = -1;
            return m_ExitCode;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Checked after waitpid, so a time-out of 0 still looks at the child once.
        if (left.count() <= 0) {
            return std::nullopt;
        }
        if (m_Process >= 0) {
            pollfd pfd{static_cast<int>(m_Process), POLLIN, 0};
            // The cast above drops fractions: with 2.7 ms left the count is 2, and polling for 3
            // avoids waking before the deadline.
            poll(&pfd, 1, static_cast<int>(left.count()) + 1);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void ChildProcess::Kill() {
    if (m_Pid != 0 && !m_ExitCode) {
        // Not reaped yet, so the pid still names our child.
        kill(static_cast<pid_t>(m_Pid), SIGKILL);
    }
}

// A stopped child has not ended, and waitpid without WUNTRACED does not report it, so Wait on a
// suspended child runs into its time-out.
bool ChildProcess::Suspend() {
    return m_Pid != 0 && !m_ExitCode && kill(static_cast<pid_t>(m_Pid), SIGSTOP) == 0;
}

bool ChildProcess::Resume() {
    return m_Pid != 0 && !m_ExitCode && kill(static_cast<pid_t>(m_Pid), SIGCONT) == 0;
}

void ChildProcess::Release() {
    if (m_Pid != 0 && !m_ExitCode) {
        Kill();
        Wait(60'000);
    }
    // Closed only after the wait above, which polls this descriptor.
    if (m_Process >= 0) {
        close(static_cast<int>(m_Process));
        m_Process = -1;
    }
    m_Pid = 0;
}
