// Named mutexes of the Linux layer: what they do not support says so.
#include "Win32Posix.h"

#include "PrivateRuntimeDirTest.h"

namespace {

// Checks the limits of waits and handles: a named mutex accepts a wait with a zero timeout only, a
// mapping accepts none, and a closed handle is refused.
class Mutex : public PrivateRuntimeDirTest {};

TEST_F(Mutex, OnlyATryTakesItAndAMappingCannotBeWaitedOn) {
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, L"Try.Mutex");
    HANDLE hMapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Marker.Mapping");
    ASSERT_NE(hMutex, nullptr);
    ASSERT_NE(hMapping, nullptr);
    for (const DWORD dwMilliseconds : {1u, 1000u, INFINITE}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(hMutex, dwMilliseconds), WAIT_FAILED) << dwMilliseconds;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The same handle succeeds with a zero timeout, so the failures above came from the timeout
    // and not from the mutex.
    EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(hMutex));
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(hMapping, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(hMapping));
    EXPECT_TRUE(CloseHandle(hMutex));
}

TEST_F(Mutex, AHandleClosedTwiceFailsTheSecondTime) {
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, L"Twice.Mutex");
    ASSERT_NE(hMutex, nullptr);
    EXPECT_TRUE(CloseHandle(hMutex));
    SetLastError(ERROR_SUCCESS);
    // Nothing may be opened between the two closes, since a new object could be given the same
    // handle value and this call would then close it.
    EXPECT_FALSE(CloseHandle(hMutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
