// Linux side of ProcessPaths.h.
#include "ProcessPaths.h"

#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <stdexcept>

// Answers from /proc/self/exe and the C run-time's environment, with paths passed through
// unchanged. readlink adds no terminator and cuts a long path without an error, so the string is
// built from the returned length and a completely filled buffer counts as failure.
std::string SelfExecutablePath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
        throw std::runtime_error("cannot read /proc/self/exe");
    }
    return std::string(path, static_cast<std::size_t>(length));
}

std::string ProgramPathFromLinuxPath(const std::string& linuxPath) { return linuxPath; }

std::optional<std::string> GetEnvironmentVariableUtf8(const std::string& name) {
    const char* pszValue = std::getenv(name.c_str());
    // A variable set to nothing gives an empty string; only an unset one gives nullopt.
    return pszValue == nullptr ? std::nullopt : std::optional<std::string>(pszValue);
}

void SetEnvironmentVariableUtf8(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}
