// How one process appends its lines to the diagnostic log's file, which every process of the program
// shares, within the log's bound (FileRotation.h), and without ever holding the program up for long:
// - the appenders' lock (AppendFile.h) is tried for a while; once a try ran out, the process only
//   ever tries it without waiting, so that a lock that another process keeps (a foreign one, or an
//   instance of ours stopped inside its append) costs one wait per process, not one per line;
// - without the lock a line is written all the same while it fits within the bound, and dropped
//   past it, as only the lock's holder may rotate the file: the bound holds whoever holds the lock;
// - the lines that could not be written are counted, and the next line written says how many and
//   why, in a line of its own before it;
// - a rotation that could not be made (a file that another program holds open on Windows) is said
//   once, in a line of its own after the line that met it.
// Any number of threads may write at once: the state is atomic, and nothing waits but for the lock.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "CZString.h"
#include "FileRotation.h"

namespace ZorvelUtilities {

class DebugLogWriter {
public:
    // How long a process waits for the log's lock, once.
    static constexpr unsigned kLockWaitMs = 200;

    // The lines of the writer's own (the notes above) show its method and file as the manager's
    // configuration says.
    DebugLogWriter(std::wstring path, FileRotation rotation, bool showMethod, bool showFileName,
                   unsigned lockWaitMs = kLockWaitMs);
    DebugLogWriter(const DebugLogWriter&) = delete;
    DebugLogWriter& operator=(const DebugLogWriter&) = delete;

    // Appends one whole log line (DebugLogLine.h). A line that cannot be written is counted, never
    // reported to the caller: diagnostics must not disturb the program.
    void Write(const std::string& line) noexcept;

private:
    std::string OwnLine(const CZString& text, unsigned sourceLine) const;
    std::string DroppedLine(unsigned dropped) const;

    const std::wstring m_Path;                      // the log file
    const FileRotation m_Rotation;                  // its bound
    const bool m_ShowMethod;                        // own lines show their method
    const bool m_ShowFileName;                      // own lines show their file
    const unsigned m_LockWaitMs;                    // the one wait for the lock
    std::atomic<bool> m_bLockTimedOut{false};       // a wait for the lock ran out: later tries do not wait
    std::atomic<unsigned> m_Dropped{0};             // lines not written since the last one that was
    std::atomic<unsigned long> m_LastDropError{0};  // why the last of them was not
    std::atomic<bool> m_bNotRotatedSaid{false};     // a rotation that failed has been said
};

}  // namespace ZorvelUtilities
