#include "AppendFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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
// left as it was, or, when the caller says so, written without the lock.
TEST(AppendToFileTest, ALockKeptElsewhereIsTriedOnlyAsLongAsAllowed) {
    TestTempFolder folder;
    const fs::path file = folder.Path() / "events.jsonl";
    std::ofstream(file, std::ios::binary) << "a\n";
    unsigned long dwError = 0;
    LockedFile holder = LockedFile::OpenIfUnlocked(WidePath(file), dwError);
    ASSERT_TRUE(holder.IsOpen()) << dwError;

    AppendOptions options;
    options.m_LockWaitMs = 300;
    const auto start = std::chrono::steady_clock::now();
    const AppendResult refused = AppendToFile(WidePath(file), "rec\n", options);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(refused.m_Error, 33u) << "ERROR_LOCK_VIOLATION";
    EXPECT_GE(tookMs, 300);
    EXPECT_LT(tookMs, 5000);
    EXPECT_EQ(ReadBytes(file), "a\n");

    options.m_LockWaitMs = 0;
    options.m_WriteUnlockedOnTimeout = true;
    const AppendResult unlocked = AppendToFile(WidePath(file), "rec\n", options);
    EXPECT_TRUE(unlocked) << unlocked.m_Error;
    EXPECT_TRUE(unlocked.m_bWrittenWithoutLock);
    EXPECT_EQ(ReadBytes(file), "a\nrec\n");

    holder = LockedFile();
    const AppendResult locked = AppendToFile(WidePath(file), "two\n", options);
    EXPECT_TRUE(locked) << locked.m_Error;
    EXPECT_FALSE(locked.m_bWrittenWithoutLock) << "a free lock is taken";
    EXPECT_EQ(ReadBytes(file), "a\nrec\ntwo\n");
}

}  // namespace
