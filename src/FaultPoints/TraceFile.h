// The trace of a process of the fault build: one line per fault point passed and per fault
// injected (FaultRegistry.h), appended with one write each, so that a kill right after a line
// never takes it back. No file, no trace.
#pragma once

#include <cstdint>
#include <string>

namespace FaultPoints {

class TraceFile {
public:
    // Opens (creates) the file at the UTF-8 path for appending; an empty path or one that cannot
    // be opened gives no trace.
    explicit TraceFile(const std::string& utf8Path);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    void Write(const std::string& line);

private:
    std::intptr_t m_Handle = -1;  // Linux: file descriptor; Windows: HANDLE; -1 when none
};

}  // namespace FaultPoints
