// POSIX only: a kill is SIGKILL; a stop is SIGSTOP, lifted by a helper process that sleeps for the
// stop's length and sends SIGCONT, since no thread of a stopped process can.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "FaultActions.h"

namespace FaultPoints {

void KillThisProcess() {
    kill(getpid(), SIGKILL);
    std::_Exit(137);  // not reached
}

void StopThisProcess(unsigned ms) {
    const pid_t self = getpid();
    const pid_t helper = fork();
    if (helper == 0) {
        // The helper holds none of the process's files: a lock or a named object must not outlive
        // the process through it. Only async-signal-safe calls from here on.
        syscall(SYS_close_range, 3U, ~0U, 0U);
        timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        kill(self, SIGCONT);
        _exit(0);
    }
    if (helper < 0) {
        // No helper: at least this thread is held.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    kill(self, SIGSTOP);
    while (waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool PathExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::optional<std::string> EnvironmentText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace FaultPoints
