// One table of command lines and the arguments CommandLineToArgvW gives for them, run against
// whichever splitter the build uses: our Linux layer natively, the system's (Wine's shell32) in the
// Windows build. A case that fails on one build only is a difference between the two.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SplitCases.h"
#include "Win32Api.h"

namespace {

std::vector<std::wstring> SplitWithTheSystem(const std::wstring& commandLine) {
    int count = -1;
    LPWSTR* ppArgv = CommandLineToArgvW(commandLine.c_str(), &count);
    EXPECT_NE(ppArgv, nullptr);
    if (ppArgv == nullptr) {
        return {};
    }
    const std::vector<std::wstring> arguments(ppArgv, ppArgv + count);
    EXPECT_EQ(ppArgv[count], nullptr);  // the array ends with a null entry
    EXPECT_EQ(LocalFree(ppArgv), nullptr);
    return arguments;
}

// Printable ASCII, everything else as \x{...}: failure messages show blanks, tabs and quotes plainly.
std::string Show(const std::wstring& text) {
    std::string shown = "[";
    for (const wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            shown += "\\x{" + std::to_string(static_cast<unsigned long>(c)) + "}";
        }
    }
    return shown + "]";
}

TEST(CommandLineToArgvWTest, SplitsEveryTableCaseAsDocumented) {
    for (const SplitCase& c : SplitCases()) {
        SCOPED_TRACE(Show(c.m_CommandLine));
        EXPECT_EQ(SplitWithTheSystem(c.m_CommandLine), c.m_Arguments);
    }
}

TEST(CommandLineToArgvWTest, NullCountIsRefused) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CommandLineToArgvW(L"a b", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CommandLineToArgvWTest, LongestCommandLineSplitsWhole) {
    // 32,767 code units, the longest command line Windows accepts: one quoted argument of blanks.
    std::wstring commandLine = L"p \"";
    commandLine.append(32767 - commandLine.size() - 1, L' ');
    commandLine += L'"';
    ASSERT_EQ(commandLine.size(), 32767u);
    const std::vector<std::wstring> arguments = SplitWithTheSystem(commandLine);
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[1], std::wstring(32767 - 4, L' '));
}

}  // namespace
