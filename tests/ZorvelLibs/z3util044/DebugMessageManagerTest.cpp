// The real manager, end to end: each case runs in a child process, because the manager reads its
// configuration once per process.
#include "DebugMessageManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildModes.h"
#include "ChildProcess.h"
#include "EmitDiagnostic.h"
#include "Environment.h"
#include "LockedFile.h"
#include "ProcessPaths.h"
#include "TestChildProcess.h"
#include "TestTempFolder.h"
#include "TextEncoding.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kEmitLine = 321;  // the source line the children report

// How long a child or the test waits for a marker file of the other side.
constexpr std::chrono::seconds kMarkerWait(60);

int EnvironmentNumber(const wchar_t* name) {
    return std::stoi(ZorvelUtilities::ToUtf8(ZorvelUtilities::GetEnvironmentText(name).value_or(L"0")));
}

std::wstring WideEnvironmentText(const wchar_t* name) {
    return ZorvelUtilities::GetEnvironmentText(name).value_or(L"");
}

fs::path EnvironmentPath(const wchar_t* name) { return PathFromWide(WideEnvironmentText(name)); }

void CreateMarker(const fs::path& path) { std::ofstream(path, std::ios::binary).flush(); }

// True once the file exists; false when it has not appeared within `timeout`.
bool WaitForFile(const fs::path& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

int RunLogChild() {
    const int index = EnvironmentNumber(L"Z3UTIL_TEST_INDEX");
    const int count = EnvironmentNumber(L"Z3UTIL_TEST_COUNT");
    const std::int64_t microseconds = 1LL << 40;
    const auto emit = [&](int seq) {
        Diagnostics::Emit(L"Master::IsProcessStateRunning", L"src\\TelemetryHelper\\TelemetryMaster",
                          kEmitLine, "child %d seq %d took %ld us: %s", index, seq, microseconds,
                          CZString(L"\u00e4\tb"));
    };
    for (int seq = 0; seq < count; ++seq) {
        emit(seq);
    }
    const std::optional<std::wstring> go = ZorvelUtilities::GetEnvironmentText(L"Z3UTIL_TEST_GO");
    if (!go.has_value()) {
        return 0;
    }
    CreateMarker(EnvironmentPath(L"Z3UTIL_TEST_READY"));
    if (!WaitForFile(PathFromWide(*go), kMarkerWait)) {
        return 4;
    }
    const int more = EnvironmentNumber(L"Z3UTIL_TEST_MORE");
    for (int seq = count; seq < count + more; ++seq) {
        emit(seq);
    }
    return 0;
}

int RunHoldLockChild() {
    unsigned long dwError = 0;
    LockedFile held = LockedFile::OpenIfUnlocked(WideEnvironmentText(L"Z3UTIL_TEST_FILE"), dwError);
    if (!held.IsOpen()) {
        return 2;
    }
    CreateMarker(EnvironmentPath(L"Z3UTIL_TEST_READY"));
    return WaitForFile(EnvironmentPath(L"Z3UTIL_TEST_GO"), kMarkerWait) ? 0 : 4;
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

std::optional<LogLine> TryParse(const std::string& line) {
    static const std::regex kLine(
        R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) pid=(\d+) tid=(\d+) (\S+) (\S+) (.*)$)");
    std::smatch match;
    if (!std::regex_match(line, match, kLine)) {
        return std::nullopt;
    }
    return LogLine{match[1], std::stoll(match[2]), std::stoll(match[3]), match[4], match[5], match[6]};
}

LogLine Parse(const std::string& line) {
    const std::optional<LogLine> parsed = TryParse(line);
    EXPECT_TRUE(parsed.has_value()) << line;
    return parsed.value_or(LogLine{});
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
// lock only tries it without waiting from then on (DebugLogWriter.h): the rotating case has fewer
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

// Another process holds the log's lock (a foreign lock, or an instance of ours stopped in its
// append) while four processes log far more than the log's bound: the log stays within
// (keep + 1) x bound and one bound more, and each process waits for the lock once, not once per
// line. Once the lock is free, each process's next line says how many lines it dropped meanwhile.
TEST(DebugMessageManagerTest, TheLogStaysWithinItsBoundWhileAnotherProcessHoldsItsLock) {
    constexpr std::uintmax_t kBound = 16 * 1024;
    constexpr std::uintmax_t kKeep = 1;
    constexpr int kChildren = 4;
    constexpr int kHeldLines = 300;  // about 45 KB a process
    constexpr int kFreeLines = 3;
    TestTempFolder folder;
    const fs::path log = folder.Path() / "debug.log";
    CreateMarker(log);
    const auto marker = [&](const std::string& name) { return folder.Path() / name; };
    const std::string program = SelfExecutablePath();
    ChildProcess holder =
        ChildProcess::Start(program, {},
                            {{"Z3UTIL_TEST_CHILD", "hold-lock"},
                             {"Z3UTIL_TEST_FILE", ZorvelUtilities::ToUtf8(WidePath(log))},
                             {"Z3UTIL_TEST_READY", ZorvelUtilities::ToUtf8(WidePath(marker("held")))},
                             {"Z3UTIL_TEST_GO", ZorvelUtilities::ToUtf8(WidePath(marker("release")))}});
    ASSERT_TRUE(WaitForFile(marker("held"), kMarkerWait)) << "the lock was never taken";

    std::vector<ChildProcess> loggers;
    for (int index = 0; index < kChildren; ++index) {
        const std::string i = std::to_string(index);
        loggers.push_back(ChildProcess::Start(
            program, {},
            {{"Z3UTIL_TEST_CHILD", "log"},
             {"Z3UTIL_TEST_INDEX", i},
             {"Z3UTIL_TEST_COUNT", std::to_string(kHeldLines)},
             {"Z3UTIL_TEST_MORE", std::to_string(kFreeLines)},
             {"Z3UTIL_TEST_READY", ZorvelUtilities::ToUtf8(WidePath(marker("ready" + i)))},
             {"Z3UTIL_TEST_GO", ZorvelUtilities::ToUtf8(WidePath(marker("go" + i)))},
             {"Z3UTIL_DEBUG_LOG", ZorvelUtilities::ToUtf8(WidePath(log))},
             {"Z3UTIL_DEBUG_LOG_MAX_BYTES", std::to_string(kBound)},
             {"Z3UTIL_DEBUG_LOG_KEEP", std::to_string(kKeep)}}));
    }
    // A process that waited 200 ms for every line would need a minute for its lines.
    for (int index = 0; index < kChildren; ++index) {
        ASSERT_TRUE(WaitForFile(marker("ready" + std::to_string(index)), std::chrono::seconds(30)))
            << "child " << index << " did not get through its lines in time";
    }
    std::uintmax_t total = 0;
    for (const fs::path& file : FileAndItsRotations(log)) {
        total += fs::file_size(file);
    }
    EXPECT_LE(total, (kKeep + 1) * kBound + kBound);

    CreateMarker(marker("release"));
    EXPECT_EQ(holder.Wait(60000), 0);
    // One at a time, so that no line of these waits for the lock of another.
    for (int index = 0; index < kChildren; ++index) {
        CreateMarker(marker("go" + std::to_string(index)));
        EXPECT_EQ(loggers[index].Wait(60000), 0) << "child " << index;
    }

    static const std::regex kChildText(R"(child (\d+) seq (\d+) .*)");
    static const std::regex kDropped(R"(This process dropped (\d+) log lines? before this one: .+)");
    std::map<long long, int> childOfPid;
    std::map<int, int> heldLinesFound;              // by child
    std::map<long long, std::vector<int>> notices;  // the counts each process reported
    for (const fs::path& file : FileAndItsRotations(log)) {
        // A line written without the lock can be mixed with another on Windows, whose append is
        // not atomic between processes: such a line is no line of anybody's.
        for (const std::string& text : ReadLines(file)) {
            const LogLine line = TryParse(text).value_or(LogLine{});
            std::smatch match;
            if (std::regex_match(line.m_Text, match, kChildText)) {
                childOfPid[line.m_Pid] = std::stoi(match[1]);
                heldLinesFound[std::stoi(match[1])] += std::stoi(match[2]) < kHeldLines ? 1 : 0;
            } else if (std::regex_match(line.m_Text, match, kDropped)) {
                notices[line.m_Pid].push_back(std::stoi(match[1]));
            }
        }
    }
    EXPECT_EQ(childOfPid.size(), static_cast<std::size_t>(kChildren));
    for (const auto& [pid, index] : childOfPid) {
        SCOPED_TRACE(testing::Message() << "child " << index);
        ASSERT_EQ(notices[pid].size(), 1u) << "one line says what was dropped, once the lock is free";
        EXPECT_GE(notices[pid][0], 1);
        EXPECT_LE(notices[pid][0] + heldLinesFound[index], kHeldLines) << "no line counted that was written";
    }
}

}  // namespace
