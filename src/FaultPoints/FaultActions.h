// What a fault does to the process of the fault build, on either target, and how it reads its
// instructions.
#pragma once

#include <optional>
#include <string>

namespace FaultPoints {

// Ends the process at once, as a kill from outside would: SIGKILL natively, TerminateProcess with
// exit code 137 (what the campaign's ChildProcess reports for a kill on both targets) on Windows.
[[noreturn]] void KillThisProcess();

// Freezes every thread of the process for `ms`, as a debugger would hold it, then lets it go on.
void StopThisProcess(unsigned ms);

// True when something exists at the path (UTF-8): the end of a plan entry that holds "until" it.
bool PathExists(const std::string& path);

// The environment variable's value as UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentText(const char* name);

}  // namespace FaultPoints
