// Linux: the kernel hands out the id after the pid namespace's last one (ns_last_pid), which its
// owner may set. Only this test's processes live in its namespace, so the id set is the next one
// given unless one of theirs starts a thread meanwhile: then the child gets another and is ended.
#include "ReusedProcessId.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

constexpr const char* kLastIdPath = "/proc/sys/kernel/ns_last_pid";
constexpr int kTries = 20;

bool SetLastId(unsigned long processId) {
    const int fd = open(kLastIdPath, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const std::string text = std::to_string(processId);
    const bool bWritten = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return bWritten;
}

}  // namespace

std::optional<std::string> WhyAnIdCannotBeChosen() {
    if (getpid() != 1) {
        return "this test hands out a chosen process id, which needs a pid namespace of its own as its "
               "first process (CTest starts it so with unshare, as root: tests/TelemetryHelper/"
               "in-own-pid-namespace)";
    }
    if (access(kLastIdPath, W_OK) != 0) {
        return std::string(kLastIdPath) + " cannot be written";
    }
    return std::nullopt;
}

std::optional<ChildProcess> StartWithProcessId(unsigned long processId, const std::string& program,
                                               const std::vector<std::string>& args,
                                               const ChildProcess::Environment& extraEnv) {
    for (int attempt = 0; attempt < kTries && processId > 1; ++attempt) {
        if (!SetLastId(processId - 1)) {
            return std::nullopt;
        }
        ChildProcess child = ChildProcess::Start(program, args, extraEnv);
        if (child.Pid() == processId) {
            return child;
        }
        child.Kill();
        child.Wait(10000);
    }
    return std::nullopt;
}
