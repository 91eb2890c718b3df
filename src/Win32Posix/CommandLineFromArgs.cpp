// Linux only. Writes arguments so that the splitting rules documented in CommandLineToArgvW.cpp
// give them back.
#include "CommandLineFromArgs.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr wchar_t kQuote = L'"';
constexpr wchar_t kBackslash = L'\\';

bool HasSeparator(std::wstring_view text) { return text.find_first_of(L" \t") != std::wstring_view::npos; }

// Program-name rule: unquoted it ends at the first blank or tab and may not start with a quote;
// quoted it ends at the next quote. Backslashes are literal either way.
void AppendProgramName(std::wstring_view argument, std::wstring& commandLine) {
    std::wstring withoutQuotes;
    const bool representable = argument.find(kQuote) == std::wstring_view::npos ||
                               (argument.front() != kQuote && !HasSeparator(argument));
    if (!representable) {
        withoutQuotes.assign(argument);
        withoutQuotes.erase(std::remove(withoutQuotes.begin(), withoutQuotes.end(), kQuote),
                            withoutQuotes.end());
        argument = withoutQuotes;
    }
    if (!argument.empty() && argument.front() != kQuote && !HasSeparator(argument)) {
        commandLine += argument;
        return;
    }
    commandLine += kQuote;
    commandLine += argument;
    commandLine += kQuote;
}

// Ordinary rule: inside quotes, n backslashes before a quote become 2n+1 (a literal quote after n
// backslashes) and n backslashes before the closing quote become 2n; other backslashes stay as
// they are.
void AppendArgument(std::wstring_view argument, std::wstring& commandLine) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
        commandLine += argument;
        return;
    }
    commandLine += kQuote;
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == kBackslash) {
            ++backslashes;
            continue;
        }
        if (c == kQuote) {
            commandLine.append(2 * backslashes + 1, kBackslash);
        } else {
            commandLine.append(backslashes, kBackslash);
        }
        backslashes = 0;
        commandLine += c;
    }
    commandLine.append(2 * backslashes, kBackslash);
    commandLine += kQuote;
}

}  // namespace

std::wstring BuildCommandLineFromArgs(std::span<const std::wstring> arguments) {
    std::wstring commandLine;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i == 0) {
            AppendProgramName(arguments[i], commandLine);
        } else {
            commandLine += L' ';
            AppendArgument(arguments[i], commandLine);
        }
    }
    return commandLine;
}
