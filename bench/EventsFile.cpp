/*
 * Tracks a growing events file cheaply while processes append, then parses it in full once for the
 * verdict. WaitForLines drives LineCounter::Count, whose offset and total persist between calls,
 * so successive waits on one counter continue where the last stopped. CheckTypicalEvents shares
 * none of that state and rereads the file from the start.
 */
#include "EventsFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

std::size_t LineCounter::Count() {
    std::FILE* pFile = std::fopen(m_Path.c_str(), "rb");
    if (pFile == nullptr) {
        return m_Lines;
    }
    if (std::fseek(pFile, static_cast<long>(m_Offset), SEEK_SET) == 0) {
        char buffer[65536];
        std::size_t got = 0;
        // Reads to the current end. A half-written line's bytes are passed now and its newline
        // counts in a later call, so no line counts twice.
        while ((got = std::fread(buffer, 1, sizeof buffer, pFile)) > 0) {
            m_Lines += static_cast<std::size_t>(std::count(buffer, buffer + got, '\n'));
            m_Offset += got;
        }
    }
    std::fclose(pFile);
    return m_Lines;
}

bool WaitForLines(LineCounter& counter, std::size_t lines, unsigned timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Counts before looking at the clock, so even a timeout of 0 gets one reading.
    while (counter.Count() < lines) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // The watcher's own cost: one open and read per millisecond, small beside any process start.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string CheckTypicalEvents(const std::string& path, int count, std::optional<unsigned long> recorderPid) {
    std::ifstream file(path, std::ios::binary);
    std::vector<int> seen(static_cast<std::size_t>(count), 0);
    std::string faults;
    std::string line;
    int lines = 0;
    int foreign = 0;
    while (std::getline(file, line)) {
        ++lines;
        try {
            const nlohmann::json event = nlohmann::json::parse(line);
            const int sequence = std::stoi(event.at("properties").at("Seq").get<std::string>());
            if (sequence < 0 || sequence >= count) {
                faults += " sequence " + std::to_string(sequence) + " out of range;";
                // Skips the tally, which has no slot for this number; the line still counts in
                // lines.
                continue;
            }
            ++seen[static_cast<std::size_t>(sequence)];
            if (recorderPid && event.at("pid").get<unsigned long>() != *recorderPid) {
                ++foreign;
            }
        } catch (const std::exception& error) {
            faults += std::string(" line ") + std::to_string(lines) + " unreadable (" + error.what() + ");";
        }
    }
    int missing = 0;
    int repeated = 0;
    for (int times : seen) {
        missing += times == 0 ? 1 : 0;
        repeated += times > 1 ? 1 : 0;
    }
    if (lines != count) {
        faults += " " + std::to_string(lines) + " lines for " + std::to_string(count) + " events;";
    }
    // Catches what the line total cannot: with count 3, sequences 0, 0, 2 give three lines, yet 1
    // missing and 1 repeated.
    if (missing + repeated > 0) {
        faults += " " + std::to_string(missing) + " missing, " + std::to_string(repeated) + " repeated;";
    }
    if (foreign > 0) {
        faults += " " + std::to_string(foreign) + " recorded by another process than the master;";
    }
    return faults;
}
