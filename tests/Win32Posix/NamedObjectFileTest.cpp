// Object files: what is planted in their place is not followed, and another user can neither open
// our objects nor write our buffer.
#include "Win32Posix.h"

#include "ChildMode.h"
#include "PrivateRuntimeDirTest.h"
#include "ProcessPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

constexpr DWORD kMappingSize = 65'536;  // the size the program's channel uses

// Child mode run as another user. args: event name, mapping name, mapping file path. Each refusal
// that fails sets one bit of the exit code, so 0 means every attempt was refused.
int Intrude(const std::vector<std::string>& args) {
    const std::wstring eventName(args.at(0).begin(), args.at(0).end());
    const std::wstring mappingName(args.at(1).begin(), args.at(1).end());
    int violations = 0;
    HANDLE hEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName.c_str());
    if (hEvent != nullptr || GetLastError() != ERROR_ACCESS_DENIED) {
        violations |= 1;
    }
    HANDLE hCreated = CreateEventW(nullptr, FALSE, FALSE, eventName.c_str());
    if (hCreated != nullptr || GetLastError() != ERROR_ACCESS_DENIED) {
        violations |= 2;
    }
    HANDLE hMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMappingSize,
                                         mappingName.c_str());
    if (hMapping != nullptr || GetLastError() != ERROR_ACCESS_DENIED) {
        violations |= 4;
    }
    // Around the layer, straight at the file.
    const int fd = open(args.at(2).c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        violations |= 8;
        const char intruder[] = "intruder";
        if (pwrite(fd, intruder, sizeof intruder, 4096) > 0) {
            violations |= 16;
        }
        close(fd);
    }
    return violations;
}

// args: mutex name. Holds the name, says so ("Closed.Ready"), and when told ("Closed.Go") tries to
// take the mutex: exits with what the try gave.
int TakeWhenTold(const std::vector<std::string>& args) {
    const std::wstring name(args.at(0).begin(), args.at(0).end());
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, name.c_str());
    HANDLE hReady = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Closed.Ready");
    HANDLE hGo = OpenEventW(SYNCHRONIZE, FALSE, L"Closed.Go");
    if (hMutex == nullptr || hReady == nullptr || hGo == nullptr || !SetEvent(hReady) ||
        WaitForSingleObject(hGo, 30'000) != WAIT_OBJECT_0) {
        return 250;
    }
    return static_cast<int>(WaitForSingleObject(hMutex, 0));
}

const bool g_bChildModeChecked =
    RunRequestedChildMode({{"intrude", &Intrude}, {"take-when-told", &TakeWhenTold}});

class NamedObjectFile : public PrivateRuntimeDirTest {};

TEST_F(NamedObjectFile, ASymlinkPlantedInPlaceOfAnObjectFileIsNotFollowed) {
    // Learn the object's file name from the layer itself.
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, L"Planted.Event");
    ASSERT_NE(hEvent, nullptr);
    const std::set<std::string> files = ObjectFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string objectPath = ObjectFolder() + "/" + *files.begin();
    ASSERT_TRUE(CloseHandle(hEvent));
    ASSERT_TRUE(ObjectFiles().empty());

    const std::string target = RuntimeDir() + "/target";
    { std::ofstream(target) << "untouched"; }
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(symlink(target.c_str(), objectPath.c_str()), 0);

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, L"Planted.Event"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, L"Planted.Event"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    std::ifstream in(target);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "untouched");
    struct stat link {};
    ASSERT_EQ(lstat(objectPath.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
}

TEST_F(NamedObjectFile, AnObjectFileOthersCouldReadIsRefused) {
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, L"Readable.Mutex");
    ASSERT_NE(hMutex, nullptr);
    const std::string objectPath = ObjectFolder() + "/" + *ObjectFiles().begin();
    ASSERT_EQ(chmod(objectPath.c_str(), 0644), 0);

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"Readable.Mutex"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(hMutex));
}

TEST_F(NamedObjectFile, AnotherUserCanNeitherOpenOurObjectsNorWriteOurBuffer) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a second process as another user (nobody)";
    }
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    }
    // Let the other user reach our folder, so that our own checks and its 0700 are what stop it.
    ASSERT_EQ(chmod(RuntimeDir().c_str(), 0711), 0);
    HANDLE hMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMappingSize,
                                         L"Private.Mapping");
    ASSERT_NE(hMapping, nullptr);
    const std::string mappingFile = ObjectFolder() + "/" + *ObjectFiles().begin();
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, L"Private.Event");
    ASSERT_NE(hEvent, nullptr);
    auto* pView = static_cast<char*>(MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(pView, nullptr);
    std::strcpy(pView, "ours");
    const std::set<std::string> filesBefore = Entries(ObjectFolder());

    ChildProcess::Environment env =
        ChildModeEnvironment("intrude", {"Private.Event", "Private.Mapping", mappingFile});
    env.emplace_back("XDG_RUNTIME_DIR", RuntimeDir());
    ChildProcess intruder = ChildProcess::Start(
        "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", SelfExecutablePath()}, env);
    const std::optional<int> result = intruder.Wait(30'000);
    ASSERT_TRUE(result.has_value());
    if (*result == 126 || *result == 127) {
        GTEST_SKIP() << "the test executable cannot be run by nobody from where it is built";
    }
    EXPECT_EQ(*result, 0) << "violations bit mask (1 open event, 2 create event, 4 create mapping, "
                             "8 open file, 16 write file)";
    EXPECT_STREQ(pView, "ours");
    EXPECT_EQ(Entries(ObjectFolder()), filesBefore);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT);

    EXPECT_TRUE(UnmapViewOfFile(pView));
    EXPECT_TRUE(CloseHandle(hEvent));
    EXPECT_TRUE(CloseHandle(hMapping));
}

TEST_F(NamedObjectFile, AMutexsOwnershipIsTheProcesssHoldAndItsLastHandleAbandonsIt) {
    // Every handle of the process shares its ownership (Windows gives it to a thread), and closing
    // the last one without a release abandons the mutex (Windows: when the owning thread ends).
    HANDLE hOwner = CreateMutexW(nullptr, TRUE, L"Closed.Mutex");
    HANDLE hSecond = CreateMutexW(nullptr, FALSE, L"Closed.Mutex");
    HANDLE hReady = CreateEventW(nullptr, FALSE, FALSE, L"Closed.Ready");
    HANDLE hGo = CreateEventW(nullptr, FALSE, FALSE, L"Closed.Go");
    ASSERT_NE(hOwner, nullptr);
    ASSERT_NE(hSecond, nullptr);
    EXPECT_TRUE(CloseHandle(hOwner));
    EXPECT_EQ(WaitForSingleObject(hSecond, 0), WAIT_OBJECT_0) << "still this process's: taken again";
    EXPECT_TRUE(ReleaseMutex(hSecond));

    ChildProcess::Environment env = ChildModeEnvironment("take-when-told", {"Closed.Mutex"});
    env.emplace_back("XDG_RUNTIME_DIR", RuntimeDir());
    ChildProcess other = ChildProcess::Start(SelfExecutablePath(), {}, env);
    ASSERT_EQ(WaitForSingleObject(hReady, 30'000), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(hSecond)) << "closed while owned once more";
    EXPECT_TRUE(SetEvent(hGo));
    EXPECT_EQ(other.Wait(30'000), std::optional<int>(static_cast<int>(WAIT_ABANDONED)));
    EXPECT_TRUE(CloseHandle(hGo));
    EXPECT_TRUE(CloseHandle(hReady));
}

}  // namespace

// A file that a killed holder left behind, shorter or longer than the object and full of its old
// bytes, is made anew by the next create: every byte of the view zero, the file its exact size, and
// its storage written at creation, so that touching the view cannot fault for want of space.
class LeftOverObjectFile : public PrivateRuntimeDirTest, public ::testing::WithParamInterface<off_t> {};

TEST_P(LeftOverObjectFile, IsMadeAnewWholeWithItsStorageWritten) {
    HANDLE hMapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMappingSize, L"Left.Mapping");
    ASSERT_NE(hMapping, nullptr);
    ASSERT_EQ(ObjectFiles().size(), 1u);
    const std::string file = ObjectFolder() + "/" + *ObjectFiles().begin();
    ASSERT_TRUE(CloseHandle(hMapping));
    ASSERT_TRUE(ObjectFiles().empty()) << "the last close removes the name";

    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string oldBytes(static_cast<std::size_t>(GetParam()), '\xab');
    ASSERT_EQ(write(fd, oldBytes.data(), oldBytes.size()), static_cast<ssize_t>(oldBytes.size()));
    close(fd);

    hMapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMappingSize, L"Left.Mapping");
    ASSERT_NE(hMapping, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "nobody held it: a new object";
    auto* pView = static_cast<const char*>(MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(pView, nullptr);
    EXPECT_EQ(std::string(pView, kMappingSize), std::string(kMappingSize, '\0'));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    const off_t size = static_cast<off_t>(sysconf(_SC_PAGESIZE)) + kMappingSize;
    EXPECT_EQ(st.st_size, size);
    EXPECT_GE(static_cast<off_t>(st.st_blocks) * 512, size) << "storage not written at creation";
    EXPECT_TRUE(UnmapViewOfFile(pView));
    EXPECT_TRUE(CloseHandle(hMapping));
}

INSTANTIATE_TEST_SUITE_P(ShorterAndLonger, LeftOverObjectFile,
                         ::testing::Values(off_t{100}, off_t{4096 + 65'536 + 8'192}));
