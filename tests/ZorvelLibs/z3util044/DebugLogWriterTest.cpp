#include "DebugLogWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "LagProbe.h"
#include "LockedFile.h"
#include "TestTempFolder.h"
#include "ZorvelUtilities.h"

namespace fs = std::filesystem;
using ZorvelUtilities::DebugLogWriter;
using ZorvelUtilities::FileRotation;

namespace {

FileRotation Bound(std::uint64_t maxBytes, unsigned keep) {
    FileRotation rotation;
    rotation.m_MaxBytes = maxBytes;
    rotation.m_Keep = keep;
    return rotation;
}

// The text of a line of the writer's own; empty for any other line.
std::string OwnText(const std::string& line) {
    static const std::regex kOwn(
        R"(^\S+ pid=\d+ tid=\d+ DebugLogWriter::Write src\\ZorvelLibs\\z3util044\\DebugLogWriter:\d+ (.*)$)");
    std::smatch match;
    return std::regex_match(line, match, kOwn) ? std::string(match[1]) : std::string();
}

// Another holder keeps the lock (a second open file, which the lock meets as it would another
// process's): the first line waits for it once, then no line waits; lines go in without it while
// they fit within the bound and are dropped past it. Once the lock is free, the next line says how
// many were dropped, in a line before it, and rotates the full file as ever.
TEST(DebugLogWriterTest, PastTheBoundALineWithoutTheLockIsDroppedAndCounted) {
    TestTempFolder folder;
    const fs::path log = folder.Path() / "debug.log";
    std::ofstream(log, std::ios::binary).flush();
    unsigned long dwError = 0;
    LockedFile holder = LockedFile::OpenIfUnlocked(WidePath(log), dwError);
    ASSERT_TRUE(holder.IsOpen()) << dwError;

    constexpr unsigned kWaitMs = 300;
    constexpr int kLines = 20;
    DebugLogWriter writer(WidePath(log), Bound(100, 1), true, true, kWaitMs);
    const LagProbe lag;  // the machine's own delay over the writes
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) {
        writer.Write("line " + std::to_string(100 + i) + "\n");  // 9 bytes
    }
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_GE(tookMs, kWaitMs);
    EXPECT_LT(tookMs, kWaitMs + lag.OwnWorkMs() + lag.LagMs())
        << "one wait for the lock, not one per line; the machine's delay " << lag.LagMs() << " ms";
    const std::vector<std::string> held = ReadLines(log);
    ASSERT_EQ(held.size(), 11u) << "as many 9-byte lines as a bound of 100 bytes takes";
    EXPECT_EQ(held.front(), "line 100");
    EXPECT_EQ(held.back(), "line 110");

    holder = LockedFile();
    writer.Write("after\n");
    EXPECT_EQ(ReadLines(folder.Path() / "debug.log.1"), held);
    const std::vector<std::string> after = ReadLines(log);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(OwnText(after[0]),
              "This process dropped 9 log lines before this one: the log was at its bound of "
              "100 bytes while another process held its lock");
    EXPECT_EQ(after[1], "after");

    writer.Write("next\n");
    EXPECT_EQ(ReadLines(log), std::vector<std::string>{"next"}) << "said once";
}

// A line that cannot be written for any other reason (here a folder that does not exist yet) is
// counted too, and the count comes with the system's reason.
TEST(DebugLogWriterTest, LinesThatCouldNotBeWrittenAreCountedWithTheReason) {
    TestTempFolder folder;
    const fs::path log = folder.Path() / "later" / "debug.log";
    DebugLogWriter writer(WidePath(log), Bound(4096, 1), false, false);
    writer.Write("lost 1\n");
    writer.Write("lost 2\n");
    fs::create_directories(log.parent_path());
    writer.Write("kept\n");
    const std::vector<std::string> lines = ReadLines(log);
    ASSERT_EQ(lines.size(), 2u);
    static const std::regex kHidden(R"(^\S+ pid=\d+ tid=\d+ - - (.*)$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, kHidden))
        << "method and file hidden as configured: " << lines[0];
    EXPECT_EQ(std::string(match[1]),
              "This process dropped 2 log lines before this one: " +
                  ZorvelUtilities::ToUtf8(ZorvelUtilities::FormatLastErrorDisplayString(3, true).Str()));
    EXPECT_EQ(lines[1], "kept");
}

// A full log whose rotation cannot be made (a folder in the way of the name the oldest kept file
// must move to; on Windows also a file that a reader holds open) takes every line, removes nothing
// kept, and says why once, right after the line that met it.
TEST(DebugLogWriterTest, ARotationThatCannotBeMadeIsSaidOnceAndRemovesNothingKept) {
    TestTempFolder folder;
    const fs::path log = folder.Path() / "debug.log";
    std::ofstream(folder.Path() / "debug.log.1", std::ios::binary) << "kept\n";
    fs::create_directories(folder.Path() / "debug.log.2");
    std::ofstream(folder.Path() / "debug.log.2" / "in the way", std::ios::binary) << "x";
    DebugLogWriter writer(WidePath(log), Bound(30, 1), true, true);
    for (int i = 0; i < 8; ++i) {
        writer.Write("line " + std::to_string(i) + "\n");  // 7 bytes
    }
    EXPECT_EQ(ReadBytes(folder.Path() / "debug.log.1"), "kept\n");
    EXPECT_EQ(ReadBytes(folder.Path() / "debug.log.2" / "in the way"), "x");
    const std::vector<std::string> lines = ReadLines(log);
    ASSERT_EQ(lines.size(), 9u);
    const std::string said = OwnText(lines[5]);
    EXPECT_EQ(lines[4], "line 4") << "the fifth line is the first past the bound";
    const std::string expectedStart = "The log is past its bound of 30 bytes, as " +
                                      ZorvelUtilities::ToUtf8(WidePath(folder.Path() / "debug.log.2")) +
                                      " could not be removed: ";
    EXPECT_EQ(said.substr(0, expectedStart.size()), expectedStart) << lines[5];
    EXPECT_NE(said.find("nothing kept was removed"), std::string::npos) << said;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 5) {
            EXPECT_EQ(OwnText(lines[i]), "") << lines[i];
        }
    }
}

}  // namespace
