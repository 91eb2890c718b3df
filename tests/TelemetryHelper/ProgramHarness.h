// ProgramHarness: runs real instances of TelemetryHelper-fast (or the shipped program) with their own
// events file and diagnostic logs in a temporary folder, and reads back what they recorded.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"

class ProgramHarness {
public:
    explicit ProgramHarness(std::string program);

    // Starts one instance; its diagnostic log is LogPath(index).
    ChildProcess Start(const std::vector<std::string>& args, int index,
                       std::vector<std::pair<std::string, std::string>> extraEnv = {});
    // Runs one instance to its end; nullopt when it did not end within timeoutMs.
    std::optional<int> Run(const std::vector<std::string>& args, int index, unsigned timeoutMs);

    std::vector<nlohmann::json> Events() const;  // every line of the events file, parsed
    std::vector<std::string> LogLines(int index) const;
    // The text part of each log line (what follows method and file), in order.
    std::vector<std::string> LogTexts(int index) const;
    // Waits until the events file holds at least `count` lines.
    bool WaitForEvents(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until LogTexts(index) holds a line starting with `text`.
    bool WaitForLogText(int index, const std::string& text, std::chrono::milliseconds timeout) const;

    const std::string& Dir() const { return m_Dir; }
    std::string EventsPath() const { return m_Dir + "/events.jsonl"; }
    std::string LogPath(int index) const { return m_Dir + "/log-" + std::to_string(index) + ".txt"; }

private:
    std::string m_Program;  // path of the executable as this platform starts it
    std::string m_Dir;      // temporary folder of this harness: events, logs, kernel objects
};

// The path of the fast program (every wait divided by 10) and of the shipped one.
std::string FastProgramPath();
std::string ShippedProgramPath();
