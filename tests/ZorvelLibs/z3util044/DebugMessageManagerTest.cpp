// The real manager, end to end: each case runs in a child process, because the manager reads its
// configuration once per process.
#include "DebugMessageManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ChildModes.h"
#include "EmitDiagnostic.h"
#include "Environment.h"
#include "TestChildProcess.h"
#include "TestTempFolder.h"
#include "TextEncoding.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kEmitLine = 321;  // the source line the children report

int EnvironmentNumber(const wchar_t* name) {
    return std::stoi(ZorvelUtilities::ToUtf8(ZorvelUtilities::GetEnvironmentText(name).value_or(L"0")));
}

}  // namespace

int RunLogChild() {
    const int index = EnvironmentNumber(L"Z3UTIL_TEST_INDEX");
    const int count = EnvironmentNumber(L"Z3UTIL_TEST_COUNT");
    const std::int64_t microseconds = 1LL << 40;
    for (int seq = 0; seq < count; ++seq) {
        Diagnostics::Emit(L"Master::IsProcessStateRunning", L"src\\TelemetryHelper\\TelemetryMaster",
                          kEmitLine, "child %d seq %d took %ld us: %s", index, seq, microseconds,
                          CZString(L"\u00e4\tb"));
    }
    return 0;
}

namespace {

struct LogLine {
    std::string m_Time;    // time stamp
    long long m_Pid;       // process id
    long long m_Tid;       // thread id
    std::string m_Method;  // method field
    std::string m_File;    // file:line field
    std::string m_Text;    // the rest
};

LogLine Parse(const std::string& line) {
    static const std::regex kLine(
        R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) pid=(\d+) tid=(\d+) (\S+) (\S+) (.*)$)");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, kLine)) << line;
    if (match.empty()) {
        return {};
    }
    return {match[1], std::stoll(match[2]), std::stoll(match[3]), match[4], match[5], match[6]};
}

std::string ExpectedText(int index, int seq) {
    return "child " + std::to_string(index) + " seq " + std::to_string(seq) +
           " took 1099511627776 us: \xc3\xa4\\tb";
}

TEST(DebugMessageManagerTest, EnvironmentDecidesWhatReachesTheLog) {
    const std::string method = "Master::IsProcessStateRunning";
    const std::string file = "src\\TelemetryHelper\\TelemetryMaster:" + std::to_string(kEmitLine);
    const struct {
        TestEnvironment m_Variables;  // on top of Z3UTIL_DEBUG_LOG
        bool m_Written;               // lines expected
        std::string m_Method;         // method field expected
        std::string m_File;           // file field expected
    } cases[] = {
        {{}, true, method, file},
        {{{L"Z3UTIL_DEBUG_SHOW_METHOD", L"0"}}, true, "-", file},
        {{{L"Z3UTIL_DEBUG_SHOW_FILE", L"0"}}, true, method, "-"},
        {{{L"Z3UTIL_DEBUG_SHOW_METHOD", L"0"}, {L"Z3UTIL_DEBUG_SHOW_FILE", L"0"}}, true, "-", "-"},
        {{{L"Z3UTIL_DEBUG_ZMSG", L"0"}}, false, "", ""},
        {{{L"Z3UTIL_DEBUG_ZMSG", L"1"}}, true, method, file},
        {{{L"Z3UTIL_DEBUG_CATEGORIES", L"0"}}, false, "", ""},
        {{{L"Z3UTIL_DEBUG_CATEGORIES", L"0x1"}}, false, "", ""},  // none of the message's categories
        {{{L"Z3UTIL_DEBUG_CATEGORIES", L"0x8"}}, true, method, file},
        {{{L"Z3UTIL_DEBUG_CATEGORIES", L"4000000000000000"}}, true, method, file},
        {{{L"Z3UTIL_DEBUG_CATEGORIES", L"not hex"}}, true, method, file},
    };
    TestTempFolder folder;
    std::vector<TestEnvironment> children;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        TestEnvironment variables = cases[i].m_Variables;
        variables.push_back({L"Z3UTIL_TEST_CHILD", L"log"});
        variables.push_back({L"Z3UTIL_TEST_INDEX", std::to_wstring(i)});
        variables.push_back({L"Z3UTIL_TEST_COUNT", L"2"});
        variables.push_back(
            {L"Z3UTIL_DEBUG_LOG", WidePath(folder.Path() / ("case" + std::to_string(i) + ".log"))});
        children.push_back(variables);
    }
    EXPECT_EQ(RunSelfAsChildren(children, 120000), std::vector<int>(children.size(), 0));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::vector<std::string> lines =
            ReadLines(folder.Path() / ("case" + std::to_string(i) + ".log"));
        if (!cases[i].m_Written) {
            EXPECT_TRUE(lines.empty()) << "case " << i;
            continue;
        }
        ASSERT_EQ(lines.size(), 2u) << "case " << i;
        for (int seq = 0; seq < 2; ++seq) {
            const LogLine line = Parse(lines[seq]);
            EXPECT_EQ(line.m_Method, cases[i].m_Method) << "case " << i;
            EXPECT_EQ(line.m_File, cases[i].m_File) << "case " << i;
            EXPECT_EQ(line.m_Text, ExpectedText(static_cast<int>(i), seq)) << "case " << i;
            EXPECT_GT(line.m_Pid, 0);
            EXPECT_GT(line.m_Tid, 0);
        }
    }
}

TEST(DebugMessageManagerTest, NoLogOrAnUnwritableOneNeverDisturbsTheProgram) {
    TestTempFolder folder;
    const fs::path plainFile = folder.Path() / "plain.txt";
    { std::ofstream(plainFile, std::ios::binary) << "keep"; }
    const TestEnvironment base = {{L"Z3UTIL_TEST_CHILD", L"log"}, {L"Z3UTIL_TEST_COUNT", L"3"}};
    std::vector<TestEnvironment> children(4, base);
    children[0].push_back({L"Z3UTIL_DEBUG_LOG", WidePath(folder.Path())});                   // a folder
    children[1].push_back({L"Z3UTIL_DEBUG_LOG", WidePath(plainFile / "sub.log")});           // below a file
    children[2].push_back({L"Z3UTIL_DEBUG_LOG", WidePath(folder.Path() / "no" / "x.log")});  // no such folder
    children[3].push_back({L"Z3UTIL_DEBUG_LOG", L""});                                       // no log at all
    EXPECT_EQ(RunSelfAsChildren(children, 120000), std::vector<int>(children.size(), 0));
    EXPECT_EQ(ReadLines(plainFile), std::vector<std::string>{"keep"});
    EXPECT_FALSE(fs::exists(folder.Path() / "no"));
}

struct BoundCase {
    const char* m_Name;         // what the case shows
    int m_Children;             // processes logging at once
    int m_MessagesEach;         // messages of each
    const wchar_t* m_MaxBytes;  // Z3UTIL_DEBUG_LOG_MAX_BYTES; nullptr: unset (the default bound)
    std::size_t m_Files;        // files expected; 0: several
};

// Processes log at once, within the default bound or past a small one: every message is one whole
// line in exactly one file, and no file is past the bound. A process that waited 200 ms for the
// lock writes its later lines without it (DebugMessageManager.cpp): the rotating case has fewer
// processes, so that a loaded machine does not bring that about.
TEST(DebugMessageManagerTest, ProcessesWriteWholeLinesAcrossRotations) {
    constexpr std::uintmax_t kBound = 16 * 1024;
    const BoundCase cases[] = {
        {"eight processes within the default bound", 8, 500, nullptr, 1},
        {"four processes past a bound of 16 KiB", 4, 300, L"16384", 0},  // about 170 KB of lines
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        TestTempFolder folder;
        const fs::path log = folder.Path() / "debug.log";
        std::vector<TestEnvironment> children;
        for (int index = 0; index < c.m_Children; ++index) {
            children.push_back({{L"Z3UTIL_TEST_CHILD", L"log"},
                                {L"Z3UTIL_TEST_INDEX", std::to_wstring(index)},
                                {L"Z3UTIL_TEST_COUNT", std::to_wstring(c.m_MessagesEach)},
                                {L"Z3UTIL_DEBUG_LOG", WidePath(log)}});
            if (c.m_MaxBytes != nullptr) {
                children.back().push_back({L"Z3UTIL_DEBUG_LOG_MAX_BYTES", c.m_MaxBytes});
                children.back().push_back({L"Z3UTIL_DEBUG_LOG_KEEP", L"20"});
            }
        }
        EXPECT_EQ(RunSelfAsChildren(children, 240000), std::vector<int>(c.m_Children, 0));
        const std::vector<fs::path> files = FileAndItsRotations(log);
        if (c.m_Files != 0) {
            EXPECT_EQ(files.size(), c.m_Files);
        } else {
            EXPECT_GT(files.size(), 3u) << "the bound was passed several times";
        }
        std::set<std::pair<int, int>> seen;
        std::set<long long> pids;
        std::size_t lineCount = 0;
        static const std::regex kText(R"(child (\d+) seq (\d+) .*)");
        for (const fs::path& file : files) {
            if (c.m_MaxBytes != nullptr) {
                EXPECT_LE(fs::file_size(file), kBound) << file.filename().string();
            }
            for (const std::string& text : ReadLines(file)) {
                const LogLine line = Parse(text);
                std::smatch match;
                ASSERT_TRUE(std::regex_match(line.m_Text, match, kText)) << text;
                const int index = std::stoi(match[1]);
                const int seq = std::stoi(match[2]);
                EXPECT_EQ(line.m_Text, ExpectedText(index, seq));
                seen.insert({index, seq});
                pids.insert(line.m_Pid);
                ++lineCount;
            }
        }
        EXPECT_EQ(lineCount, static_cast<std::size_t>(c.m_Children * c.m_MessagesEach));
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.m_Children * c.m_MessagesEach));
        EXPECT_EQ(pids.size(), static_cast<std::size_t>(c.m_Children));
    }
}

}  // namespace
