// Paths and environment as a test process sees them, on both targets. All text is UTF-8.
#pragma once

#include <optional>
#include <string>

// The running executable, as a path that ChildProcess::Start accepts (for re-running a test
// executable in a child mode).
std::string SelfExecutablePath();

// A Linux path as the program under test sees it: the same path natively; under Wine the same
// file through drive Z: ("/tmp/a" -> "Z:\tmp\a").
std::string ProgramPathFromLinuxPath(const std::string& linuxPath);

// Reads and sets variables of this process's environment; children started later inherit them.
std::optional<std::string> GetEnvironmentVariableUtf8(const std::string& name);
void SetEnvironmentVariableUtf8(const std::string& name, const std::string& value);
