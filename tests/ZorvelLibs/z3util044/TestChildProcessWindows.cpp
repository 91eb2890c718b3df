// Windows only: CreateProcessW of this executable with an explicit Unicode environment block.
#include <algorithm>
#include <chrono>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <string>

#include "TestChildProcess.h"
#include "Win32Api.h"

namespace {

// Windows variable names ignore case, so "Path=C:\x" matches the name "PATH". "PATHEXT=.EXE" does
// not, since its character at index 4 is 'E' and not '='. The size test comes first to keep that
// index inside the entry.
bool SameName(const std::wstring& entry, const std::wstring& name) {
    if (entry.size() <= name.size() || entry[name.size()] != L'=') {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::towupper(entry[i]) != std::towupper(name[i])) {
            return false;
        }
    }
    return true;
}

std::wstring EnvironmentBlock(const TestEnvironment& extra) {
    std::vector<std::wstring> entries;
    wchar_t* pStrings = GetEnvironmentStringsW();
    // The strings lie one after another, each with its own null, and an empty one ends the list.
    // From "A=1" the step is 3 + 1 characters, which lands on the next entry.
    for (const wchar_t* p = pStrings; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
        const std::wstring entry(p);
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& variable) {
            return SameName(entry, variable.first);
        });
        if (!replaced) {
            entries.push_back(entry);
        }
    }
    if (pStrings != nullptr) {
        FreeEnvironmentStringsW(pStrings);
        pStrings = nullptr;
    }
    for (const auto& [name, value] : extra) {
        entries.push_back(name + L"=" + value);
    }
    // Builds the same layout for the child: a null after each entry and one more to close the
    // block.
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

}  // namespace

std::vector<int> RunSelfAsChildren(const std::vector<TestEnvironment>& children, unsigned timeoutMs) {
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD dwLength = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::vector<HANDLE> processes;
    for (const TestEnvironment& extra : children) {
        HANDLE hProcess = nullptr;
        // GetModuleFileNameW returns 0 on failure and the full buffer size when the path was cut
        // off. Either way no child is started and each one reports -1.
        if (dwLength != 0 && dwLength < std::size(path)) {
            std::wstring block = EnvironmentBlock(extra);
            // The quotes keep a path with spaces together as one argument. CreateProcessW may
            // write to the command line, so it gets a modifiable string of its own.
            std::wstring commandLine = L"\"" + std::wstring(path) + L"\"";
            STARTUPINFOW startup{};
            startup.cb = sizeof(startup);
            PROCESS_INFORMATION info{};
            if (CreateProcessW(path, commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                               block.data(), nullptr, &startup, &info) != FALSE) {
                // Only the process handle is needed later, for the wait and the exit code; it
                // stays open until the second loop closes it.
                CloseHandle(info.hThread);
                hProcess = info.hProcess;
            }
        }
        processes.push_back(hProcess);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<int> codes;
    for (HANDLE& hProcess : processes) {
        int code = -1;
        if (hProcess != nullptr) {
            // The time left shrinks from child to child because all share one deadline. Once it
            // has passed, the value is negative and would turn into a huge DWORD, so it is raised
            // to 0; a wait of 0 still notices a child that has already ended.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const DWORD dwWait =
                WaitForSingleObject(hProcess, static_cast<DWORD>(std::max<long long>(0, left.count())));
            DWORD dwExitCode = 0;
            if (dwWait == WAIT_OBJECT_0 && GetExitCodeProcess(hProcess, &dwExitCode) != FALSE) {
                code = static_cast<int>(dwExitCode);
            } else {
                // The exit code 1 given here is not reported, as code stays -1. TerminateProcess
                // returns before the process is gone, hence the second wait, limited to 5 seconds.
                TerminateProcess(hProcess, 1);
                WaitForSingleObject(hProcess, 5000);
            }
            CloseHandle(hProcess);
            hProcess = nullptr;
        }
        codes.push_back(code);
    }
    return codes;
}
