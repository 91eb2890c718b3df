// What our CommandLineToArgvW does where Windows has no Linux equivalent; the splitting rules
// themselves are the shared table of tests/Platform, run against both builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Win32Posix.h"

namespace {

TEST(CommandLineToArgvWPosixTest, EmptyOrNullCommandLineGivesOneEmptyArgument) {
    for (const wchar_t* commandLine : {L"", static_cast<const wchar_t*>(nullptr)}) {
        int count = -1;
        LPWSTR* ppArgv = CommandLineToArgvW(commandLine, &count);
        ASSERT_NE(ppArgv, nullptr);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(std::wstring(ppArgv[0]), L"");
        EXPECT_EQ(ppArgv[1], nullptr);
        EXPECT_EQ(LocalFree(ppArgv), nullptr);
    }
}

TEST(CommandLineToArgvWPosixTest, ArgumentsLiveInsideTheOneBlockLocalFreeReleases) {
    const std::wstring commandLine = LR"("prog name" a\\"b c" "" d)";
    int count = 0;
    LPWSTR* ppArgv = CommandLineToArgvW(commandLine.c_str(), &count);
    ASSERT_NE(ppArgv, nullptr);
    ASSERT_EQ(count, 4);
    // The texts follow the pointer array, in order and without gaps, so nothing else is allocated.
    const auto* pNext = reinterpret_cast<const wchar_t*>(ppArgv + count + 1);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(ppArgv[i], pNext) << i;
        pNext += std::wstring(ppArgv[i]).size() + 1;
    }
    EXPECT_EQ(std::wstring(ppArgv[1]), LR"(a\b c)");
    EXPECT_EQ(LocalFree(ppArgv), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

}  // namespace
