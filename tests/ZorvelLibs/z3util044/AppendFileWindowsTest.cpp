// Windows only: a file that another program holds open without FILE_SHARE_DELETE (an editor, a
// viewer, a shipper) can be neither renamed nor removed, so a rotation that needs to move it cannot
// be made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "AppendFile.h"
#include "TestTempFolder.h"
#include "Win32Api.h"

namespace fs = std::filesystem;
using ZorvelUtilities::AppendOptions;
using ZorvelUtilities::AppendResult;
using ZorvelUtilities::AppendToFile;

namespace {

// Opens a file as most readers do: sharing reading and writing, not deletion.
class ReaderWithoutSharedDeletion {
public:
    explicit ReaderWithoutSharedDeletion(const fs::path& path)
        : m_hFile(CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~ReaderWithoutSharedDeletion() { Close(); }
    ReaderWithoutSharedDeletion(const ReaderWithoutSharedDeletion&) = delete;
    ReaderWithoutSharedDeletion& operator=(const ReaderWithoutSharedDeletion&) = delete;

    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    void Close() {
        if (m_hFile != INVALID_HANDLE_VALUE) {
            CloseHandle(m_hFile);
            m_hFile = INVALID_HANDLE_VALUE;
        }
    }

private:
    HANDLE m_hFile;  // the reader's handle, INVALID_HANDLE_VALUE once closed
};

// Every kept file holds one line; "ev" is full for a bound of 7 bytes, so each record below would
// rotate it. While one of them is held, every rotation fails, and none may cost a kept line; once
// the reader lets go, the next record rotates as ever, the oldest kept file going.
TEST(AppendToFileWindowsTest, AFileHeldWithoutSharedDeletionStopsTheRotationAndRemovesNothing) {
    const std::map<std::string, std::string> kept = {
        {"ev", "r0\nr0\n"}, {"ev.1", "k1\n"}, {"ev.2", "k2\n"}, {"ev.3", "k3\n"}, {"ev.4", "k4\n"}};
    for (const char* held : {"ev", "ev.1", "ev.2", "ev.4"}) {
        SCOPED_TRACE(held);
        TestTempFolder folder;
        for (const auto& [name, bytes] : kept) {
            std::ofstream(folder.Path() / name, std::ios::binary) << bytes;
        }
        ReaderWithoutSharedDeletion reader(folder.Path() / held);
        ASSERT_TRUE(reader.IsOpen()) << GetLastError();

        AppendOptions options;
        options.m_Rotation.m_MaxBytes = 7;
        options.m_Rotation.m_Keep = 4;
        std::map<std::string, std::string> expected = kept;
        for (int i = 0; i < 6; ++i) {
            const std::string record = "a" + std::to_string(i) + "\n";
            const AppendResult result = AppendToFile(WidePath(folder.Path() / "ev"), record, options);
            EXPECT_TRUE(result) << result.m_Error;
            expected["ev"] += record;
        }
        EXPECT_EQ(FolderContents(folder.Path()), expected) << "the file grows past its bound, all else stays";

        reader.Close();
        const AppendResult result = AppendToFile(WidePath(folder.Path() / "ev"), "b\n", options);
        EXPECT_TRUE(result) << result.m_Error;
        EXPECT_EQ(FolderContents(folder.Path()), (std::map<std::string, std::string>{{"ev", "b\n"},
                                                                                     {"ev.1", expected["ev"]},
                                                                                     {"ev.2", "k1\n"},
                                                                                     {"ev.3", "k2\n"},
                                                                                     {"ev.4", "k3\n"}}));
    }
}

}  // namespace
