// The per-user kernel-object folder: where it is, how it is made, and that anything else found in
// its place is refused without creating a thing through it.
#include "Win32Posix.h"

#include "PrivateRuntimeDirTest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <functional>

namespace {

constexpr uid_t kNobody = 65534;  // the unprivileged user that root tests hand things to

// Every way the layer can be asked to use the folder, each expected to fail the same way.
void ExpectEveryCallRefused(const std::wstring& name) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

struct UnsafeFolderCase {
    const char* m_pszName;  // what is planted in place of the folder
    bool m_bNeedsRoot;      // only root can plant it
    // Plants it at folderPath; whatever the layer could write through it is under *pWatched.
    std::function<void(const std::string& folderPath, const std::string& spareDir, std::string* pWatched)>
        m_Plant;
};

void PrintTo(const UnsafeFolderCase& unsafeCase, std::ostream* pOut) { *pOut << unsafeCase.m_pszName; }

class UnsafeFolder : public PrivateRuntimeDirTest, public ::testing::WithParamInterface<UnsafeFolderCase> {};

TEST_P(UnsafeFolder, IsRefusedAndNothingIsCreatedThroughIt) {
    if (GetParam().m_bNeedsRoot && geteuid() != 0) {
        GTEST_SKIP() << "planting a folder owned by another user needs root";
    }
    const std::string spareDir = RuntimeDir() + "/elsewhere";
    ASSERT_EQ(mkdir(spareDir.c_str(), 0700), 0);
    std::string watched;
    GetParam().m_Plant(ObjectFolder(), spareDir, &watched);
    struct stat before {};
    ASSERT_EQ(lstat(ObjectFolder().c_str(), &before), 0);

    ExpectEveryCallRefused(L"Refused.Object");

    EXPECT_TRUE(Entries(watched).empty()) << "something was created through " << GetParam().m_pszName;
    struct stat after {};
    ASSERT_EQ(lstat(ObjectFolder().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "the planted thing was changed";
    EXPECT_EQ(after.st_uid, before.st_uid);
}

INSTANTIATE_TEST_SUITE_P(
    KernelObjectFolder, UnsafeFolder,
    ::testing::Values(
        UnsafeFolderCase{"SymlinkToAPrivateFolder", false,
                         [](const std::string& folder, const std::string& spare, std::string* pWatched) {
                             ASSERT_EQ(symlink(spare.c_str(), folder.c_str()), 0);
                             *pWatched = spare;
                         }},
        UnsafeFolderCase{"FolderReadableByGroup", false,
                         [](const std::string& folder, const std::string&, std::string* pWatched) {
                             ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
                             ASSERT_EQ(chmod(folder.c_str(), 0750), 0);
                             *pWatched = folder;
                         }},
        UnsafeFolderCase{"FolderSearchableByOthers", false,
                         [](const std::string& folder, const std::string&, std::string* pWatched) {
                             ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
                             ASSERT_EQ(chmod(folder.c_str(), 0701), 0);
                             *pWatched = folder;
                         }},
        UnsafeFolderCase{"RegularFile", false,
                         [](const std::string& folder, const std::string& spare, std::string* pWatched) {
                             const int fd = open(folder.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                             ASSERT_GE(fd, 0);
                             close(fd);
                             *pWatched = spare;
                         }},
        UnsafeFolderCase{"FolderOwnedByAnotherUser", true,
                         [](const std::string& folder, const std::string&, std::string* pWatched) {
                             ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
                             ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
                             *pWatched = folder;
                         }}),
    [](const auto& testParam) { return std::string(testParam.param.m_pszName); });

class KernelObjectFolder : public PrivateRuntimeDirTest {};

TEST_F(KernelObjectFolder, IsMadePrivateAndHoldsOnePrivateFilePerHeldObject) {
    ASSERT_TRUE(Entries(ObjectFolder()).empty());
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, L"Folder.Event");
    ASSERT_NE(hEvent, nullptr);

    struct stat folder {};
    ASSERT_EQ(lstat(ObjectFolder().c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, geteuid());
    const std::set<std::string> files = ObjectFiles();
    ASSERT_EQ(files.size(), 1u);
    struct stat file {};
    ASSERT_EQ(lstat((ObjectFolder() + "/" + *files.begin()).c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0600u);

    EXPECT_TRUE(CloseHandle(hEvent));
    EXPECT_TRUE(ObjectFiles().empty()) << "the last holder leaves no file behind";
}

TEST_F(KernelObjectFolder, WithoutAnAbsoluteRuntimeDirIsAPerUserFolderInTmp) {
    const std::string expected = "/tmp/zorvel-kernel-objects-" + std::to_string(geteuid());
    const std::wstring name = L"Folder.Fallback." + std::to_wstring(getpid());
    for (const char* pszRuntimeDir : {static_cast<const char*>(nullptr), "relative/dir", ""}) {
        if (pszRuntimeDir == nullptr) {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", pszRuntimeDir, 1);
        }
        HANDLE hMutex = CreateMutexW(nullptr, FALSE, name.c_str());
        ASSERT_NE(hMutex, nullptr) << GetLastError();
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        // Plain ASCII names keep their letters in the file name.
        const std::set<std::string> entries = Entries(expected);
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                                [&](const std::string& entry) {
                                    return entry.find("Folder.Fallback." + std::to_string(getpid())) !=
                                           std::string::npos;
                                }))
            << "no object file in " << expected;
        EXPECT_TRUE(CloseHandle(hMutex));
    }
}

}  // namespace
