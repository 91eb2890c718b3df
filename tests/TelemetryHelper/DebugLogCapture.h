// Diagnostic messages as a user sees them: the lines of the manager's log file, read back. The
// manager reads its configuration once, at first use, so linking DebugLogCapture.cpp installs a
// global test environment that points Z3UTIL_DEBUG_LOG at a fresh file before any test runs.
#pragma once

#include <string>
#include <vector>

struct LoggedMessage {
    std::string m_Method;  // emitting method, "-" when not shown
    std::string m_File;    // source file without the line, "-" when not shown
    unsigned m_Line = 0;   // source line, 0 when not shown
    std::string m_Text;    // the message text, UTF-8, control characters escaped
};

// The messages appended to the log since the previous call (since the start for the first one).
std::vector<LoggedMessage> TakeNewLoggedMessages();

// Every message in the log file at `path` (another process's log), in order; none when no file.
std::vector<LoggedMessage> ReadLoggedMessages(const std::string& path);
