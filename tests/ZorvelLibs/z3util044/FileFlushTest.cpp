#include "FileFlush.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestTempFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned long kNoSuchFile = 2;

class FileFlushTest : public ::testing::Test {
protected:
    TestTempFolder m_Folder;  // this test's files
};

// The folders a spool or an events file needs, made one by one and each flushed into its parent:
// made whatever is missing of them, names beyond ASCII included; what is in the way is refused.
TEST_F(FileFlushTest, CreateFoldersDurablyMakesWhatIsMissingAndRefusesWhatIsInTheWay) {
    std::ofstream(m_Folder.Path() / "a file") << "x";
    const struct {
        const char* m_Name;  // the case
        fs::path m_Folder;   // to be made
        bool m_bMade;        // made (or there already)
    } cases[] = {
        {"one level", m_Folder.Path() / "one", true},
        {"several levels, beyond ASCII", m_Folder.Path() / u8"new \u00fc" / "deeper" / "deepest", true},
        {"there already", m_Folder.Path(), true},
        {"a file in the way", m_Folder.Path() / "a file" / "below", false},
    };
    for (const auto& c : cases) {
        const unsigned long dwError = ZorvelUtilities::CreateFoldersDurably(WidePath(c.m_Folder));
        EXPECT_EQ(dwError == 0, c.m_bMade) << c.m_Name << ": " << dwError;
        EXPECT_EQ(fs::is_directory(c.m_Folder), c.m_bMade) << c.m_Name;
    }
}

TEST_F(FileFlushTest, AFileIsFlushedByItsNameAndAMissingOneIsSaidToBeMissing) {
    const fs::path file = m_Folder.Path() / u8"events \u00e9.jsonl";
    std::ofstream(file) << "line\n";
    EXPECT_EQ(ZorvelUtilities::FlushFileAt(WidePath(file)), 0u);
    EXPECT_EQ(ZorvelUtilities::FlushFolderOf(WidePath(file)), 0u);
    EXPECT_EQ(ZorvelUtilities::FlushFileAt(WidePath(m_Folder.Path() / "missing")), kNoSuchFile);
}

}  // namespace
