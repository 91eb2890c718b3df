// The Linux entry's command line: argv[1..] written so that CommandLineToArgvW gives exactly those
// arguments back, the first by the program-name rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLineFromArgs.h"
#include "SplitCases.h"
#include "Win32Posix.h"

namespace {

std::vector<std::wstring> Split(const std::wstring& commandLine) {
    int count = 0;
    LPWSTR* ppArgv = CommandLineToArgvW(commandLine.c_str(), &count);
    EXPECT_NE(ppArgv, nullptr);
    if (ppArgv == nullptr) {
        return {};
    }
    std::vector<std::wstring> arguments(ppArgv, ppArgv + count);
    LocalFree(ppArgv);
    return arguments;
}

std::string Show(const std::vector<std::wstring>& arguments) {
    std::string shown;
    for (const std::wstring& argument : arguments) {
        shown += "[";
        for (const wchar_t c : argument) {
            shown += (c >= 0x20 && c < 0x7F) ? std::string(1, static_cast<char>(c))
                                             : "\\x{" + std::to_string(static_cast<unsigned long>(c)) + "}";
        }
        shown += "] ";
    }
    return shown;
}

TEST(CommandLineFromArgsTest, EveryArgumentListOfTheSplitTableComesBack) {
    for (const SplitCase& c : SplitCases()) {
        SCOPED_TRACE(Show(c.m_Arguments));
        EXPECT_EQ(Split(BuildCommandLineFromArgs(c.m_Arguments)), c.m_Arguments);
    }
}

TEST(CommandLineFromArgsTest, ArgumentsWithBlanksQuotesBackslashesAndOtherTextComeBack) {
    const std::vector<std::wstring> hard = {
        L"",
        L" ",
        L"\t",
        L"a b",
        L"a\tb",
        L"\"",
        L"\"\"",
        L"a\"b",
        L"\"a b\"",
        L"\\",
        L"\\\\",
        L"a\\",
        L"a\\\\",
        L"a\\\"b",
        L"a\\\\\"",
        L"\\\" \\\"",
        L"\"\"\"",
        L"\u00e9t\u00e9 \u4e2d",
        L"\U0001F600",
        L"x\ny",
        L"Print|a b|V3",
        L"Mode|Fast lane;Note|say \"hi\";",
        L"N| 7;",
    };
    // Each hard argument after a plain first one, and all of them together.
    for (const std::wstring& argument : hard) {
        const std::vector<std::wstring> arguments = {L"Print|1|V3", argument, L"tail"};
        SCOPED_TRACE(Show(arguments));
        EXPECT_EQ(Split(BuildCommandLineFromArgs(arguments)), arguments);
    }
    std::vector<std::wstring> all = {L"Print|1|V3"};
    all.insert(all.end(), hard.begin(), hard.end());
    EXPECT_EQ(Split(BuildCommandLineFromArgs(all)), all);
}

TEST(CommandLineFromArgsTest, FirstArgumentIsWrittenForTheProgramNameRule) {
    struct FirstCase {
        std::wstring argument;  // the first argument
        std::wstring written;   // how it starts the command line
    };
    const std::vector<FirstCase> cases = {
        {L"Print|1|V3", L"Print|1|V3"},
        {L"Print|a b|V3", L"\"Print|a b|V3\""},
        {L"", L"\"\""},
        {L"a\\b\\", L"a\\b\\"},    // backslashes stay as they are
        {L"a b\\", L"\"a b\\\""},  // ... also before the closing quote
        {L"a\"b", L"a\"b"},        // a quote that does not start it needs no quoting
        {L"\t", L"\"\t\""},
    };
    for (const FirstCase& c : cases) {
        SCOPED_TRACE(Show({c.argument}));
        const std::vector<std::wstring> arguments = {c.argument, L"x y"};
        EXPECT_EQ(BuildCommandLineFromArgs(arguments), c.written + L" \"x y\"");
        EXPECT_EQ(Split(BuildCommandLineFromArgs(arguments)), arguments);
    }
}

TEST(CommandLineFromArgsTest, FirstArgumentTheRuleCannotCarryLosesOnlyItsQuotes) {
    // Starting with a quote, or holding a quote and a blank: no spelling gives it back. It loses its
    // quotes, stays one argument, and everything after it comes back exactly.
    struct LossyCase {
        std::wstring argument;  // the first argument as given
        std::wstring received;  // what the program gets instead
    };
    const std::vector<LossyCase> cases = {
        {L"\"Print|1|V3\"", L"Print|1|V3"},
        {L"\"", L""},
        {L"a \"b", L"a b"},
        {L"\"a\tb", L"a\tb"},
    };
    for (const LossyCase& c : cases) {
        SCOPED_TRACE(Show({c.argument}));
        const std::vector<std::wstring> rest = {L"a \"b", L"", L"c\\"};
        std::vector<std::wstring> arguments = {c.argument};
        arguments.insert(arguments.end(), rest.begin(), rest.end());
        std::vector<std::wstring> expected = {c.received};
        expected.insert(expected.end(), rest.begin(), rest.end());
        EXPECT_EQ(Split(BuildCommandLineFromArgs(arguments)), expected);
    }
}

TEST(CommandLineFromArgsTest, NoArgumentsGiveTheEmptyCommandLine) {
    EXPECT_EQ(BuildCommandLineFromArgs({}), L"");
    // One empty argument is not the same thing: the program must see a command line.
    EXPECT_EQ(BuildCommandLineFromArgs(std::vector<std::wstring>{L""}), L"\"\"");
}

}  // namespace
