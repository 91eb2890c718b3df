// The events file as a benchmark watches and checks it: lines counted while other processes append,
// and, at the end, every typical event recorded exactly once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// Counts the complete lines of a file that other processes append to, reading only the new bytes
// at each call. A file that does not exist yet, or cannot be opened for a moment, counts as
// unchanged.
class LineCounter {
public:
    explicit LineCounter(std::string path) : m_Path(std::move(path)) {}
    std::size_t Count();

private:
    std::string m_Path;          // the events file
    std::uint64_t m_Offset = 0;  // bytes already counted
    std::size_t m_Lines = 0;     // newlines seen in those bytes
};

// Polls the counter every millisecond until it reaches `lines`; false when timeoutMs passes first.
bool WaitForLines(LineCounter& counter, std::size_t lines, unsigned timeoutMs);

// Empty when the file holds exactly the typical events 0..count-1, each once, each a valid line,
// and (when given) each recorded by the process `recorderPid`; otherwise what is wrong.
std::string CheckTypicalEvents(const std::string& path, int count, std::optional<unsigned long> recorderPid);
