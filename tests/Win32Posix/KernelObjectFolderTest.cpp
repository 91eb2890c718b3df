// The per-user kernel-object folder: where it is, how it is made, and that anything else found in
// its place is refused without creating a thing through it; a process stopped while it holds the
// folder's lock delays the others by a bound, not for as long as it is stopped.
#include "Win32Posix.h"

#include "BoundedFlock.h"
#include "LagProbe.h"
#include "PrivateRuntimeDirTest.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>

namespace {

// Drives the layer through its Win32 calls, then looks at the file system beneath them with lstat
// and directory listings. The UnsafeFolder cases plant something at ObjectFolder() before the
// first call, so the layer meets it instead of making a folder of its own. The KernelObjectFolder
// tests let the layer make the folder, and one of them changes XDG_RUNTIME_DIR to reach the
// fallback under /tmp. The lock test adds a second process, which has to be seen stopped before
// any call is timed.
constexpr uid_t kNobody = 65534;  // the unprivileged user that root tests hand things to

// Every way the layer can be asked to use the folder, each expected to fail the same way.
void ExpectEveryCallRefused(const std::wstring& name) {
    // Cleared before each call, so that the code read afterwards cannot be one left by the call
    // before.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetLastError(ERROR_SUCCESS);
    // The name was never created, yet the answer must be the refusal of the folder and not a
    // report that the name is missing.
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
    // Made before planting because the symlink case points at it; with mode 0700 the target itself
    // is private, which leaves the link as the reason to refuse.
    ASSERT_EQ(mkdir(spareDir.c_str(), 0700), 0);
    std::string watched;
    // A failed ASSERT inside m_Plant returns from the lambda only, so the lstat below is what
    // stops the test when nothing was planted.
    GetParam().m_Plant(ObjectFolder(), spareDir, &watched);
    struct stat before {};
    // lstat and not stat: for the symlink case the link itself is compared, not the folder it
    // points to.
    ASSERT_EQ(lstat(ObjectFolder().c_str(), &before), 0);

    ExpectEveryCallRefused(L"Refused.Object");

    // Entries keeps ".lock" in its list, unlike ObjectFiles, so even a lock file made through the
    // planted thing fails here.
    EXPECT_TRUE(Entries(watched).empty()) << "something was created through " << GetParam().m_pszName;
    struct stat after {};
    ASSERT_EQ(lstat(ObjectFolder().c_str(), &after), 0);
    // st_mode holds the file type as well as the permissions, so this catches both a chmod that
    // repairs the folder and a replacement by another kind of entry.
    EXPECT_EQ(after.st_mode, before.st_mode) << "the planted thing was changed";
    EXPECT_EQ(after.st_uid, before.st_uid);
}

// The last argument names each test after m_pszName. gtest takes only letters, digits and
// underscores there, and the names must differ within the suite.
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
                             // The umask can take bits from the mode given to mkdir (0750 under
                             // umask 077 becomes 0700, an acceptable folder), so chmod sets the
                             // exact mode.
                             ASSERT_EQ(chmod(folder.c_str(), 0750), 0);
                             *pWatched = folder;
                         }},
        UnsafeFolderCase{"FolderSearchableByOthers", false,
                         [](const std::string& folder, const std::string&, std::string* pWatched) {
                             ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
                             // Search permission alone does not let others list the folder, but it
                             // lets them reach a file whose name they know.
                             ASSERT_EQ(chmod(folder.c_str(), 0701), 0);
                             *pWatched = folder;
                         }},
        UnsafeFolderCase{"RegularFile", false,
                         [](const std::string& folder, const std::string& spare, std::string* pWatched) {
                             // Owner and permissions are as private as they can be; only the file
                             // type is wrong.
                             const int fd = open(folder.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                             ASSERT_GE(fd, 0);
                             close(fd);
                             *pWatched = spare;
                         }},
        UnsafeFolderCase{"FolderOwnedByAnotherUser", true,
                         [](const std::string& folder, const std::string&, std::string* pWatched) {
                             ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
                             // The mode stays 0700, so only the owner differs. Root passes the
                             // permission checks of the kernel, so the refusal has to come from a
                             // look at the owner.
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
    // The mask drops the file type but keeps setuid, setgid and sticky, so none of those may be
    // set either.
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
    // The /tmp folder is shared by all runs of this user, so the process id keeps a parallel run
    // from holding the same name.
    const std::wstring name = L"Folder.Fallback." + std::to_wstring(getpid());
    // Unset, relative and empty values must all lead to the same folder. TearDown puts the earlier
    // value back.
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

// A child that takes the folder's lock and stops there, as a process held by a debugger would.
class StoppedLockHolder {
public:
    // Returns once the child has stopped or ended. The child stops itself only after flock
    // succeeded, so IsStopped() being true means that the lock is held.
    explicit StoppedLockHolder(const std::string& lockPath) {
        m_Pid = fork();
        if (m_Pid == 0) {
            // Without O_CREAT the lock file must exist already; if it does not, the child exits
            // with 1 and IsStopped() stays false.
            const int fd = open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) {
                // _exit leaves out the exit handlers and the flushing of buffers that the child
                // copied from the test process.
                _exit(1);
            }
            raise(SIGSTOP);
            _exit(0);
        }
        int status = 0;
        // The check of m_Pid comes first because a failed fork gives -1, and waitpid(-1) would
        // wait for any child.
        m_bStopped = m_Pid > 0 && waitpid(m_Pid, &status, WUNTRACED) == m_Pid && WIFSTOPPED(status);
    }
    ~StoppedLockHolder() {
        // With -1, kill would signal every process it is permitted to.
        if (m_Pid > 0) {
            // SIGKILL also ends a stopped process, and its lock goes with its descriptor. The
            // waitpid reaps it, so the lock is free when the destructor returns.
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
    }
    bool IsStopped() const { return m_bStopped; }

private:
    pid_t m_Pid = -1;
    bool m_bStopped = false;
};

TEST_F(KernelObjectFolder, AStoppedHolderOfItsLockDelaysEveryCallByTheBoundOnly) {
    // A name this process holds already (its last close must look at the folder), and the folder.
    HANDLE hHeld = CreateEventW(nullptr, FALSE, FALSE, L"Folder.Held");
    ASSERT_NE(hHeld, nullptr);
    auto holder = std::make_unique<StoppedLockHolder>(ObjectFolder() + "/.lock");
    ASSERT_TRUE(holder->IsStopped());

    const std::wstring name = L"Folder.Busy";
    const std::pair<const char*, std::function<bool()>> calls[] = {
        {"CreateEventW", [&] { return CreateEventW(nullptr, FALSE, FALSE, name.c_str()) != nullptr; }},
        {"OpenEventW", [&] { return OpenEventW(SYNCHRONIZE, FALSE, name.c_str()) != nullptr; }},
        {"CreateMutexW", [&] { return CreateMutexW(nullptr, TRUE, name.c_str()) != nullptr; }},
        {"CreateFileMappingW",
         [&] {
             return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                       name.c_str()) != nullptr;
         }},
        {"CloseHandle of the last hold", [&] { return CloseHandle(hHeld) != FALSE; }},
    };
    for (const auto& [pszCall, call] : calls) {
        const LagProbe lag;  // the machine's own delay over the call
        const auto start = std::chrono::steady_clock::now();
        std::future<std::pair<bool, DWORD>> done = std::async(std::launch::async, [&call = call] {
            SetLastError(ERROR_SUCCESS);
            const bool bSucceeded = call();
            return std::make_pair(bSucceeded, GetLastError());
        });
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            holder.reset();  // lets the call go, so that the test can end
            done.wait();
            FAIL() << pszCall << " waited for the stopped holder past 10 s";
        }
        const auto [bSucceeded, dwError] = done.get();
        const auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        if (std::string(pszCall).rfind("CloseHandle", 0) == 0) {
            // A close never fails: the name's file is left for the next create to make anew.
            EXPECT_TRUE(bSucceeded) << pszCall;
        } else {
            EXPECT_FALSE(bSucceeded) << pszCall;
            EXPECT_EQ(dwError, ERROR_TIMEOUT) << pszCall;
        }
        EXPECT_GE(tookMs, 900) << pszCall;
        EXPECT_LE(tookMs, kNamedObjectLockWaitMs + lag.LagMs())
            << pszCall << ", the machine's delay " << lag.LagMs() << " ms";
    }

    holder.reset();
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    EXPECT_NE(hEvent, nullptr) << "the folder is usable again once its holder is gone: " << GetLastError();
    EXPECT_TRUE(CloseHandle(hEvent));
}

}  // namespace
