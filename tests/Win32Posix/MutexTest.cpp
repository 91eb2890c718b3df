// Named mutexes of the Linux layer are markers only: what they do not support says so.
#include "Win32Posix.h"

#include "PrivateRuntimeDirTest.h"

namespace {

class Mutex : public PrivateRuntimeDirTest {};

TEST_F(Mutex, InitialOwnershipIsRefused) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateMutexW(nullptr, TRUE, L"Owned.Mutex"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(ObjectFiles().empty()) << "a refused mutex still holds its name";
}

TEST_F(Mutex, AndMappingsCannotBeWaitedOn) {
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, L"Marker.Mutex");
    HANDLE hMapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Marker.Mapping");
    ASSERT_NE(hMutex, nullptr);
    ASSERT_NE(hMapping, nullptr);
    for (HANDLE h : {hMutex, hMapping}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_TRUE(CloseHandle(hMapping));
    EXPECT_TRUE(CloseHandle(hMutex));
}

TEST_F(Mutex, AHandleClosedTwiceFailsTheSecondTime) {
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, L"Twice.Mutex");
    ASSERT_NE(hMutex, nullptr);
    EXPECT_TRUE(CloseHandle(hMutex));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CloseHandle(hMutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
