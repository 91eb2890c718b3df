// The lock semantics a spool relies on, between two holders in one process: a lock is held per
// open file, so a second open of the same file meets it as another process would.
#include "LockedFile.h"

#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "TextEncoding.h"

namespace {

TEST(LockedFileTest, OneHolderAtATimeAndTheLockEndsWithTheFile) {
    const TempDir folder;
    const std::wstring path = ZorvelUtilities::FromUtf8(folder.Path()) + L"/f\u00e4.spool";
    unsigned long dwError = 0;
    LockedFile holder = LockedFile::CreateNew(path, dwError);
    ASSERT_TRUE(holder.IsOpen()) << dwError;
    EXPECT_EQ(dwError, 0u);

    EXPECT_FALSE(LockedFile::CreateNew(path, dwError).IsOpen());
    EXPECT_EQ(dwError, LockedFile::kNameTaken);
    EXPECT_FALSE(LockedFile::OpenIfUnlocked(path, dwError).IsOpen());
    EXPECT_EQ(dwError, LockedFile::kLockedByOther);
    EXPECT_FALSE(LockedFile::OpenIfUnlocked(path + L".missing", dwError).IsOpen());
    EXPECT_EQ(dwError, LockedFile::kGone);

    // Renamed while held: still held, under its new name.
    const std::wstring moved = path + L".moved";
    ASSERT_EQ(holder.MoveTo(moved), 0u);
    EXPECT_FALSE(LockedFile::OpenIfUnlocked(moved, dwError).IsOpen());
    EXPECT_EQ(dwError, LockedFile::kLockedByOther);

    holder = LockedFile();
    LockedFile next = LockedFile::OpenIfUnlocked(moved, dwError);
    EXPECT_TRUE(next.IsOpen()) << dwError;
    EXPECT_EQ(next.Remove(), 0u);
    EXPECT_FALSE(next.IsOpen());
    EXPECT_FALSE(LockedFile::OpenIfUnlocked(moved, dwError).IsOpen());
    EXPECT_EQ(dwError, LockedFile::kGone);
}

TEST(LockedFileTest, WritesAtOffsetsReadsAllAndCutsBack) {
    const TempDir folder;
    unsigned long dwError = 0;
    LockedFile file = LockedFile::CreateNew(ZorvelUtilities::FromUtf8(folder.Path()) + L"/f", dwError);
    ASSERT_TRUE(file.IsOpen()) << dwError;
    EXPECT_EQ(file.WriteAt(0, "header"), 0u);
    EXPECT_EQ(file.WriteAt(6, "-record-"), 0u);
    EXPECT_EQ(file.WriteAt(7, "R"), 0u);
    std::string bytes;
    EXPECT_EQ(file.ReadAll(bytes), 0u);
    EXPECT_EQ(bytes, "header-Record-");
    EXPECT_EQ(file.Truncate(6), 0u);
    EXPECT_EQ(file.ReadAll(bytes), 0u);
    EXPECT_EQ(bytes, "header");
}

}  // namespace
