// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// OpenProcess, the wait on a process and GetProcessTimes.
#include "Process.h"

#include "HandleTable.h"
#include "UniqueFd.h"
#include "Win32Error.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DWORD kQueryRights = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;
// FILETIME counts 100 ns from 1601-01-01; this many of them had passed at 1970-01-01.
constexpr std::uint64_t kFileTimeAt1970 = 116444736000000000ull;

// pidfd_open (Linux 5.3): a descriptor that stays with the process it was opened on.
int PidFdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Whether a process of this id exists: kill(0) answers EPERM for another user's process, which
// exists too.
bool ProcessIdExists(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// A small file of /proc, whole; nothing when it cannot be read (errno says why).
std::optional<std::string> ReadProcFile(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        return std::nullopt;
    }
    std::string text;
    char chunk[1024];
    for (;;) {
        const ssize_t got = read(fd.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

// The fields of /proc/<pid>/stat after the command name (which may hold blanks and parentheses,
// so it ends at the last ')'): the first is field 3, the state.
std::vector<std::string> StatFieldsAfterName(const std::string& stat) {
    std::vector<std::string> fields;
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return fields;
    }
    std::size_t at = close + 1;
    while (at < stat.size()) {
        while (at < stat.size() && (stat[at] == ' ' || stat[at] == '\n')) {
            ++at;
        }
        const std::size_t end = stat.find_first_of(" \n", at);
        if (at < stat.size()) {
            fields.push_back(stat.substr(at, end == std::string::npos ? std::string::npos : end - at));
        }
        at = end == std::string::npos ? stat.size() : end;
    }
    return fields;
}

std::optional<std::uint64_t> Unsigned(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::strtoull(text.c_str(), nullptr, 10);
}

std::int64_t Nanoseconds(const timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The wall-clock time of the boot, ns since 1970, as the clock gives it now: the kernel counts a
// process's start from the boot (CLOCK_BOOTTIME, suspends included), in clock ticks.
std::int64_t BootNanosecondsSince1970() {
    timespec real{};
    timespec boot{};
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    return Nanoseconds(real) - Nanoseconds(boot);
}

}  // namespace

HANDLE Process::Open(DWORD dwDesiredAccess, DWORD dwProcessId) {
    const auto pid = static_cast<pid_t>(dwProcessId);
    if (pid <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int pidFd = PidFdOpen(pid);
    if (pidFd < 0) {
        const int err = errno;
        if (err == ESRCH) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (err != ENOSYS && err != EPERM) {
            SetLastError(Win32ErrorFromErrno(err));
            return nullptr;
        }
        // A kernel without pidfds: the id is asked at each wait.
        if (!ProcessIdExists(pid)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        pidFd = -1;
    }
    return HandleTable::Insert(std::shared_ptr<Process>(new Process(pidFd, dwProcessId, dwDesiredAccess)));
}

Process::~Process() {
    if (m_PidFd >= 0) {
        close(m_PidFd);
        m_PidFd = -1;
    }
}

DWORD Process::Wait(DWORD dwMilliseconds) {
    if ((m_dwAccess & SYNCHRONIZE) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return WAIT_FAILED;
    }
    if (dwMilliseconds != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (m_PidFd < 0) {
        return ProcessIdExists(static_cast<pid_t>(m_dwProcessId)) ? WAIT_TIMEOUT : WAIT_OBJECT_0;
    }
    // A pidfd polls readable once its process has ended (a zombie that nobody reaped has ended).
    pollfd fd{m_PidFd, POLLIN, 0};
    const int ready = poll(&fd, 1, 0);
    if (ready < 0) {
        const int err = errno;
        SetLastError(Win32ErrorFromErrno(err));
        return WAIT_FAILED;
    }
    return ready > 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

bool Process::StillHoldsItsId() const {
    if (m_PidFd < 0) {
        return true;  // nothing to follow the process by: the id is all there is
    }
    // The pidfd's "Pid:" is the id in this /proc's namespace while the process has one, -1 once it
    // was reaped (and the id free for another).
    const std::optional<std::string> info = ReadProcFile("/proc/self/fdinfo/" + std::to_string(m_PidFd));
    const std::size_t at = info ? info->find("\nPid:\t") : std::string::npos;
    if (at == std::string::npos) {
        // A kernel whose pidfds say no id: a process that has not ended still has its own.
        pollfd fd{m_PidFd, POLLIN, 0};
        return poll(&fd, 1, 0) == 0;
    }
    return std::strtol(info->c_str() + at + 6, nullptr, 10) == static_cast<long>(m_dwProcessId);
}

BOOL Process::GetTimes(Times& times) const {
    if ((m_dwAccess & kQueryRights) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const std::int64_t bootNs = BootNanosecondsSince1970();
    const std::optional<std::string> stat = ReadProcFile("/proc/" + std::to_string(m_dwProcessId) + "/stat");
    const int err = errno;
    // Read by the id: it was this process's only if the process still held the id after the read
    // (an id is handed out again only once its process was reaped).
    if (!StillHoldsItsId()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!stat) {
        // Its id still names it, so a file that is not there is one this /proc hides (hidepid).
        SetLastError(err == ENOENT ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err));
        return FALSE;
    }
    const std::vector<std::string> fields = StatFieldsAfterName(*stat);
    // Fields 14 and 15 (utime, stime) and 22 (starttime), counted from 1; the first here is field 3.
    const std::optional<std::uint64_t> user = fields.size() > 19 ? Unsigned(fields[11]) : std::nullopt;
    const std::optional<std::uint64_t> kernel = fields.size() > 19 ? Unsigned(fields[12]) : std::nullopt;
    const std::optional<std::uint64_t> start = fields.size() > 19 ? Unsigned(fields[19]) : std::nullopt;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!user || !kernel || !start || ticksPerSecond <= 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    const auto hz = static_cast<std::uint64_t>(ticksPerSecond);
    const std::int64_t startNs = bootNs + static_cast<std::int64_t>(*start * (1'000'000'000 / hz));
    times.m_Creation = kFileTimeAt1970 + static_cast<std::uint64_t>(startNs / 100);
    times.m_Kernel = *kernel * (10'000'000 / hz);
    times.m_User = *user * (10'000'000 / hz);
    return TRUE;
}

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
    // Handles are addresses in this process: nothing can inherit them.
    if (bInheritHandle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Process::Open(dwDesiredAccess, dwProcessId);
}

BOOL GetProcessTimes(HANDLE hProcess, LPFILETIME lpCreationTime, LPFILETIME lpExitTime,
                     LPFILETIME lpKernelTime, LPFILETIME lpUserTime) {
    const std::shared_ptr<Process> pProcess = HandleTable::FindAs<Process>(hProcess);
    if (pProcess == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpCreationTime == nullptr || lpExitTime == nullptr || lpKernelTime == nullptr ||
        lpUserTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Process::Times times{};
    if (!pProcess->GetTimes(times)) {
        return FALSE;
    }
    const auto put = [](LPFILETIME pTime, std::uint64_t value) {
        pTime->dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
        pTime->dwHighDateTime = static_cast<DWORD>(value >> 32);
    };
    put(lpCreationTime, times.m_Creation);
    // Undefined on Windows while the process runs; the layer does not learn when a process ended.
    put(lpExitTime, 0);
    put(lpKernelTime, times.m_Kernel);
    put(lpUserTime, times.m_User);
    return TRUE;
}
