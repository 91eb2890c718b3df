// Arbitrary argument lists through BuildCommandLineFromArgs and back through CommandLineToArgvW:
// every argument must come back exactly, except the one documented loss (a first argument that
// the program-name rule cannot carry loses its double quotes). Arguments are separated by U+0000
// in the input, the one character an argument cannot hold.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLineFromArgs.h"
#include "FuzzInput.h"
#include "Win32Api.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool ProgramNameCanCarry(const std::wstring& argument) {
    return argument.find(L'"') == std::wstring::npos ||
           (argument.front() != L'"' && argument.find_first_of(L" \t") == std::wstring::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = FuzzInputText(data, size);
    std::vector<std::wstring> arguments;
    if (!text.empty()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find(L'\0', start);
            arguments.push_back(
                text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
            if (end == std::wstring::npos) {
                break;
            }
            start = end + 1;
        }
    }

    const std::wstring commandLine = BuildCommandLineFromArgs(arguments);
    int count = 0;
    LPWSTR* ppArgv = CommandLineToArgvW(commandLine.c_str(), &count);
    Check(ppArgv != nullptr);
    const std::vector<std::wstring> splitBack(ppArgv, ppArgv + count);
    LocalFree(ppArgv);

    std::vector<std::wstring> expected = arguments;
    if (expected.empty()) {
        Check(commandLine.empty());
        expected.emplace_back();  // an empty command line splits into one empty argument
    } else if (!ProgramNameCanCarry(expected[0])) {
        expected[0].erase(std::remove(expected[0].begin(), expected[0].end(), L'"'), expected[0].end());
    }
    Check(splitBack == expected);
    return 0;
}
