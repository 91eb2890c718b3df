#include "AppendFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LagProbe.h"
#include "LockedFile.h"
#include "TestTempFolder.h"
#include "ZorvelUtilities.h"

namespace fs = std::filesystem;
using ZorvelUtilities::AppendOptions;
using ZorvelUtilities::AppendResult;
using ZorvelUtilities::AppendToFile;

namespace {

struct LineCase {
    const char* m_Name;                   // what the file holds before
    std::optional<std::string> m_Before;  // its bytes; nullopt: no file
    std::string m_After;                  // the file after appending "rec\n"
};

TEST(AppendToFileTest, TheRecordIsAlwaysALineOfItsOwn) {
    const LineCase cases[] = {
        {"no file", std::nullopt, "rec\n"},
        {"empty file", "", "rec\n"},
        {"whole lines", "a\nb\n", "a\nb\nrec\n"},
        {"a torn last line", "a\n{\"time\":\"20", "a\n{\"time\":\"20\nrec\n"},
        {"one byte, no line end", "x", "x\nrec\n"},
        {"a line ended by CR LF", "a\r\n", "a\r\nrec\n"},
    };
    TestTempFolder folder;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        const fs::path file = folder.Path() / (std::string(c.m_Name) + ".jsonl");
        if (c.m_Before.has_value()) {
            std::ofstream(file, std::ios::binary) << *c.m_Before;
        }
        const AppendResult result = AppendToFile(WidePath(file), "rec\n", {});
        EXPECT_TRUE(result) << result.m_Error;
        EXPECT_EQ(result.m_Error, 0u);
        EXPECT_EQ(ReadBytes(file), c.m_After);
    }
}

struct UnusableCase {
    const char* m_Name;        // why the path cannot take the record
    std::wstring m_Path;       // the path given
    unsigned long m_Expected;  // the code both targets give; 0: any code that has a text
};

TEST(AppendToFileTest, AnUnusablePathGivesTheSystemsErrorAndChangesNothing) {
    TestTempFolder folder;
    const fs::path plainFile = folder.Path() / "plain.txt";
    std::ofstream(plainFile, std::ios::binary) << "keep";
    const fs::path subfolder = folder.Path() / "folder";
    fs::create_directories(subfolder);
    const UnusableCase cases[] = {
        {"a folder where the file should be", WidePath(subfolder), 0},
        {"below a plain file", WidePath(plainFile / "events.jsonl"), 0},
        {"a missing folder, not to be created", WidePath(folder.Path() / "missing" / "events.jsonl"), 3},
        {"an empty path", L"", 87},
        {"a path with a NUL", WidePath(folder.Path() / "a") + std::wstring(1, L'\0') + L"b", 87},
    };
    for (const UnusableCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        const AppendResult result = AppendToFile(c.m_Path, "rec\n", {});
        EXPECT_FALSE(result);
        EXPECT_NE(result.m_Error, 0u);
        if (c.m_Expected != 0) {
            EXPECT_EQ(result.m_Error, c.m_Expected);
        }
        EXPECT_NE(ZorvelUtilities::FormatLastErrorDisplayString(result.m_Error, false).Str(),
                  L"Unknown error.")
            << "error " << result.m_Error;
    }
    EXPECT_EQ(ReadBytes(plainFile), "keep");
    EXPECT_TRUE(fs::is_empty(subfolder));
    EXPECT_FALSE(fs::exists(folder.Path() / "missing"));
    EXPECT_EQ(AppendToFile(WidePath(plainFile), "", {}).m_Error, 87u) << "an empty record";
    EXPECT_EQ(ReadBytes(plainFile), "keep");
}

// A lock that another holder keeps (a second open file, which the lock meets as it would another
// process's) is tried only as long as the caller allows: then the record is refused and the file
// left as it was, or, when the caller says so, written without the lock while it fits within the
// bound; past the bound it is refused all the same, as only the lock's holder may rotate the file.
TEST(AppendToFileTest, ALockKeptElsewhereIsTriedOnlyAsLongAsAllowed) {
    TestTempFolder folder;
    const fs::path file = folder.Path() / "events.jsonl";
    std::ofstream(file, std::ios::binary) << "a\n";
    unsigned long dwError = 0;
    LockedFile holder = LockedFile::OpenIfUnlocked(WidePath(file), dwError);
    ASSERT_TRUE(holder.IsOpen()) << dwError;

    AppendOptions options;
    options.m_LockWaitMs = 300;
    options.m_Rotation.m_MaxBytes = 8;
    options.m_Rotation.m_Keep = 1;
    const LagProbe lag;  // the machine's own delay over the append
    const auto start = std::chrono::steady_clock::now();
    const AppendResult refused = AppendToFile(WidePath(file), "rec\n", options);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(refused.m_Error, 33u) << "ERROR_LOCK_VIOLATION";
    EXPECT_TRUE(refused.m_bLockTimedOut);
    EXPECT_GE(tookMs, 300);
    EXPECT_LT(tookMs, options.m_LockWaitMs + lag.OwnWorkMs() + lag.LagMs())
        << "the machine's delay " << lag.LagMs() << " ms";
    EXPECT_EQ(ReadBytes(file), "a\n");

    options.m_LockWaitMs = 0;
    options.m_WriteUnlockedOnTimeout = true;
    const AppendResult unlocked = AppendToFile(WidePath(file), "rec\n", options);
    EXPECT_TRUE(unlocked) << unlocked.m_Error;
    EXPECT_TRUE(unlocked.m_bLockTimedOut);
    EXPECT_EQ(ReadBytes(file), "a\nrec\n");
    const AppendResult pastTheBound = AppendToFile(WidePath(file), "two\n", options);
    EXPECT_EQ(pastTheBound.m_Error, 33u) << "ERROR_LOCK_VIOLATION";
    EXPECT_TRUE(pastTheBound.m_bLockTimedOut);
    EXPECT_EQ(FolderContents(folder.Path()),
              (std::map<std::string, std::string>{{"events.jsonl", "a\nrec\n"}}));

    holder = LockedFile();
    const AppendResult locked = AppendToFile(WidePath(file), "two\n", options);
    EXPECT_TRUE(locked) << locked.m_Error;
    EXPECT_FALSE(locked.m_bLockTimedOut) << "a free lock is taken";
    EXPECT_EQ(FolderContents(folder.Path()), (std::map<std::string, std::string>{
                                                 {"events.jsonl", "two\n"}, {"events.jsonl.1", "a\nrec\n"}}));
}

struct RotationCase {
    const char* m_Name;                           // what the case shows
    unsigned m_Keep;                              // rotated files kept
    std::map<std::string, std::string> m_Before;  // the folder before ("ev" is the file appended to)
    std::vector<std::string> m_Records;           // appended in order
    std::map<std::string, std::string> m_After;   // the folder after
    const char* m_NotRotated = nullptr;           // the name the last record could not rotate
};

// With a bound of 7 bytes, two 3-byte records fill a file and a third starts the next one.
TEST(AppendToFileTest, ARecordThatWouldPassTheBoundStartsANewFileAndTheOlderOnesShift) {
    const RotationCase cases[] = {
        {"the newest are kept, the oldest go",
         2,
         {},
         {"r1\n", "r2\n", "r3\n", "r4\n", "r5\n", "r6\n", "r7\n"},
         {{"ev", "r7\n"}, {"ev.1", "r5\nr6\n"}, {"ev.2", "r3\nr4\n"}}},
        {"a record that reaches the bound exactly stays",
         2,
         {{"ev", "r1\n"}},
         {"abc\n"},
         {{"ev", "r1\nabc\n"}}},
        {"none kept: the full file is removed", 0, {}, {"r1\n", "r2\n", "r3\n"}, {{"ev", "r3\n"}}},
        {"a record longer than the bound gets a file of its own",
         2,
         {{"ev", "r1\n"}},
         {"long record\n", "r2\n"},
         {{"ev", "r2\n"}, {"ev.1", "long record\n"}, {"ev.2", "r1\n"}}},
        {"an empty file takes a record longer than the bound",
         2,
         {},
         {"long record\n"},
         {{"ev", "long record\n"}}},
        {"a torn last line stays alone in the rotated file",
         2,
         {{"ev", "r1\nto"}},
         {"r2\n"},
         {{"ev", "r2\n"}, {"ev.1", "r1\nto"}}},
        {"a missing name among the rotated ones is passed over",
         3,
         {{"ev", "r1\nr2\n"}, {"ev.2", "old\n"}},
         {"r3\n"},
         {{"ev", "r3\n"}, {"ev.1", "r1\nr2\n"}, {"ev.3", "old\n"}}},
        {"names past the kept ones, left by a larger keep count, are removed",
         1,
         {{"ev", "r1\nr2\n"}, {"ev.1", "a\n"}, {"ev.2", "b\n"}, {"ev.3", "c\n"}},
         {"r3\n"},
         {{"ev", "r3\n"}, {"ev.1", "r1\nr2\n"}}},
        {"a folder among the names moves on as a file would",
         2,
         {{"ev", "r1\nr2\n"}, {"ev.1/in the way", "x"}},
         {"r3\n"},
         {{"ev", "r3\n"}, {"ev.1", "r1\nr2\n"}, {"ev.2/in the way", "x"}}},
        {"a rotation that cannot be made removes nothing, and the file takes the record",
         1,
         {{"ev", "r1\nr2\n"}, {"ev.1", "k1\n"}, {"ev.2/in the way", "x"}},
         {"r3\n", "r4\n"},
         {{"ev", "r1\nr2\nr3\nr4\n"}, {"ev.1", "k1\n"}, {"ev.2/in the way", "x"}},
         "ev.2"},
    };
    for (const RotationCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        TestTempFolder folder;
        for (const auto& [name, bytes] : c.m_Before) {
            fs::create_directories((folder.Path() / name).parent_path());
            std::ofstream(folder.Path() / name, std::ios::binary) << bytes;
        }
        AppendOptions options;
        options.m_Rotation.m_MaxBytes = 7;
        options.m_Rotation.m_Keep = c.m_Keep;
        AppendResult result;
        for (const std::string& record : c.m_Records) {
            result = AppendToFile(WidePath(folder.Path() / "ev"), record, options);
            EXPECT_TRUE(result) << result.m_Error;
        }
        EXPECT_EQ(FolderContents(folder.Path()), c.m_After);
        if (c.m_NotRotated == nullptr) {
            EXPECT_FALSE(result.m_NotRotated) << result.m_NotRotated.m_Error;
        } else {
            EXPECT_EQ(result.m_NotRotated.m_Name, WidePath(folder.Path() / c.m_NotRotated));
            EXPECT_NE(ZorvelUtilities::FormatLastErrorDisplayString(result.m_NotRotated.m_Error, false).Str(),
                      L"Unknown error.")
                << "error " << result.m_NotRotated.m_Error;
        }
    }
}

// An appender that opened the file and waits for its lock while the holder renames the file away
// (as a rotation does) must not write into the renamed file once it has the lock: its record goes
// to the file that bears the name now.
TEST(AppendToFileTest, AnAppenderWhoseFileWasRotatedAwayWhileItWaitedWritesToTheNewFile) {
    TestTempFolder folder;
    const fs::path file = folder.Path() / "events.jsonl";
    std::ofstream(file, std::ios::binary) << "old\n";
    unsigned long dwError = 0;
    LockedFile holder = LockedFile::OpenIfUnlocked(WidePath(file), dwError);
    ASSERT_TRUE(holder.IsOpen()) << dwError;

    AppendResult result;
    std::thread appender([&] {
        AppendOptions options;
        options.m_LockWaitMs = 10000;
        result = AppendToFile(WidePath(file), "new\n", options);
    });
    // Long enough for the appender to open the file and start trying its lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(holder.MoveTo(WidePath(folder.Path() / "events.jsonl.1")), 0u);
    holder = LockedFile();
    appender.join();
    EXPECT_TRUE(result) << result.m_Error;
    EXPECT_EQ(ReadBytes(folder.Path() / "events.jsonl.1"), "old\n");
    EXPECT_EQ(ReadBytes(file), "new\n");
}

}  // namespace
