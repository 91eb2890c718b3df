/*
 * Points the process's diagnostic log at a randomly named file before the tests run, then turns
 * its lines back into LoggedMessage records. TakeNewLoggedMessages keeps a read offset between
 * calls, so each call continues where the last one stopped. ReadLoggedMessages keeps no state and
 * reads a given file from its start.
 */
#include "DebugLogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {

std::filesystem::path g_LogPath;  // the log file of this test process
std::streamoff g_ReadOffset = 0;  // how far TakeNewLoggedMessages has read
std::string g_EnvironmentEntry;   // "Z3UTIL_DEBUG_LOG=<path>"; putenv keeps a pointer to it

class DebugLogEnvironment : public testing::Environment {
public:
    void SetUp() override {
        std::random_device seed;
        g_LogPath = std::filesystem::temp_directory_path() /
                    ("telemetry-test-log-" + std::to_string(seed()) + "-" + std::to_string(seed()) + ".log");
        g_EnvironmentEntry = "Z3UTIL_DEBUG_LOG=" + g_LogPath.string();
        ASSERT_EQ(putenv(g_EnvironmentEntry.data()), 0);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(g_LogPath, ignored);
    }
};

// Registered during static initialisation because the environment has to be known before the tests
// are run. GoogleTest takes ownership and deletes it.
[[maybe_unused]] testing::Environment* const g_pDebugLogEnvironment =
    testing::AddGlobalTestEnvironment(new DebugLogEnvironment);

// "<time> pid=<n> tid=<n> <method> <file>:<line> <text>"; method and file hold no blanks.
LoggedMessage ParseLine(const std::string& line) {
    LoggedMessage message;
    std::istringstream fields(line);
    std::string time, pid, tid, fileAndLine;
    fields >> time >> pid >> tid >> message.m_Method >> fileAndLine;
    const std::size_t colon = fileAndLine.rfind(':');
    if (colon == std::string::npos) {
        message.m_File = fileAndLine;
    } else {
        message.m_File = fileAndLine.substr(0, colon);
        message.m_Line = static_cast<unsigned>(std::stoul(fileAndLine.substr(colon + 1)));
    }
    // Takes exactly one separating blank, so further leading blanks stay part of the text.
    if (fields.get() == ' ') {
        std::getline(fields, message.m_Text);
    }
    return message;
}

}  // namespace

std::vector<LoggedMessage> TakeNewLoggedMessages() {
    std::vector<LoggedMessage> messages;
    std::ifstream log(g_LogPath, std::ios::binary);
    if (!log) {
        return messages;  // nothing logged yet
    }
    log.seekg(g_ReadOffset);
    std::string line;
    while (std::getline(log, line)) {
        // The file is opened in binary mode, so a Windows line end leaves its carriage return
        // here.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        messages.push_back(ParseLine(line));
    }
    // Reading to the end left the stream in a failed state; without clear() the seek would fail
    // and tellg() would return -1 as the next offset.
    log.clear();
    log.seekg(0, std::ios::end);
    g_ReadOffset = log.tellg();
    return messages;
}

std::vector<LoggedMessage> ReadLoggedMessages(const std::string& path) {
    std::vector<LoggedMessage> messages;
    std::ifstream log(std::filesystem::u8path(path), std::ios::binary);
    std::string line;
    while (std::getline(log, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        messages.push_back(ParseLine(line));
    }
    return messages;
}
