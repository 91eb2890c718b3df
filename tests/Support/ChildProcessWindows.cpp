// Windows side of ChildProcess: CreateProcessW with a command line quoted by the standard rules
// and an environment block built from this process's own.
#include "ChildProcess.h"

#include "WideText.h"

#include <windows.h>
#include <algorithm>
#include <cwchar>
#include <stdexcept>

namespace {

// One argument so that the C run-time's and CommandLineToArgvW's splitting give it back exactly:
// quoted when empty or holding blanks, tabs or quotes; 2n backslashes before a quote or the closing
// quote stand for n, 2n+1 and a quote for n and a literal quote.
void AppendQuotedArgument(std::wstring& commandLine, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        commandLine += arg;
        return;
    }
    commandLine += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t ch : arg) {
        if (ch == L'\\') {
            ++backslashes;
            continue;
        }
        if (ch == L'"') {
            commandLine.append(backslashes * 2 + 1, L'\\');
        } else {
            commandLine.append(backslashes, L'\\');
        }
        backslashes = 0;
        commandLine += ch;
    }
    commandLine.append(backslashes * 2, L'\\');
    commandLine += L'"';
}

std::wstring NameOf(const std::wstring& entry) {
    // Entries such as "=C:=C:\dir" have a name that starts with '='.
    const std::size_t equals = entry.find(L'=', 1);
    return entry.substr(0, equals);
}

std::wstring EnvironmentBlock(const ChildProcess::Environment& extraEnv) {
    std::vector<std::wstring> entries;
    LPWCH pStrings = GetEnvironmentStringsW();
    if (pStrings != nullptr) {
        for (const wchar_t* p = pStrings; *p != L'\0'; p += std::wcslen(p) + 1) {
            entries.emplace_back(p);
        }
        FreeEnvironmentStringsW(pStrings);
    }
    for (const auto& [name, value] : extraEnv) {
        const std::wstring wideName = WideFromUtf8(name);
        std::erase_if(entries, [&](const std::wstring& entry) {
            return _wcsicmp(NameOf(entry).c_str(), wideName.c_str()) == 0;
        });
        entries.push_back(wideName + L"=" + WideFromUtf8(value));
    }
    // The system expects the block sorted by name, ignoring case.
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(NameOf(a).c_str(), NameOf(b).c_str()) < 0;
    });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

}  // namespace

ChildProcess ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                 const Environment& extraEnv) {
    const std::wstring wideProgram = WideFromUtf8(program);
    // The program name is split by its own rule (quotes toggle, backslashes are plain), so it is
    // only wrapped in quotes.
    std::wstring commandLine = L"\"" + wideProgram + L"\"";
    for (const std::string& arg : args) {
        commandLine += L' ';
        AppendQuotedArgument(commandLine, WideFromUtf8(arg));
    }
    std::wstring environment = EnvironmentBlock(extraEnv);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Wine now and then refuses a start with an internal error (1359) that the next try does not
    // meet: such a refusal says nothing of the program under test, and a test that starts dozens of
    // processes would fail on it. Any other error, or a third refusal, is the test's failure.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(wideProgram.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                           CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &info)) {
            break;
        }
        const DWORD dwErr = GetLastError();
        if (dwErr != ERROR_INTERNAL_ERROR || attempt == 3) {
            throw std::runtime_error("cannot start " + program + ": error " + std::to_string(dwErr));
        }
        Sleep(50);
    }
    ChildProcess child;
    child.m_Process = reinterpret_cast<std::intptr_t>(info.hProcess);
    child.m_Thread = reinterpret_cast<std::intptr_t>(info.hThread);
    child.m_Pid = info.dwProcessId;
    return child;
}

std::optional<int> ChildProcess::Wait(unsigned timeoutMs) {
    if (m_ExitCode || m_Process == -1) {
        return m_ExitCode;
    }
    const HANDLE hProcess = reinterpret_cast<HANDLE>(m_Process);
    const DWORD dwWait = WaitForSingleObject(hProcess, timeoutMs);
    if (dwWait == WAIT_TIMEOUT) {
        return std::nullopt;
    }
    DWORD dwExitCode = 0;
    if (dwWait != WAIT_OBJECT_0 || !GetExitCodeProcess(hProcess, &dwExitCode)) {
        m_ExitCode = -1;
        return m_ExitCode;
    }
    m_ExitCode = static_cast<int>(dwExitCode);
    return m_ExitCode;
}

void ChildProcess::Kill() {
    if (m_Process != -1 && !m_ExitCode) {
        TerminateProcess(reinterpret_cast<HANDLE>(m_Process), kKilledExitCode);
    }
}

bool ChildProcess::Suspend() {
    return m_Thread != -1 && SuspendThread(reinterpret_cast<HANDLE>(m_Thread)) != static_cast<DWORD>(-1);
}

bool ChildProcess::Resume() {
    return m_Thread != -1 && ResumeThread(reinterpret_cast<HANDLE>(m_Thread)) != static_cast<DWORD>(-1);
}

void ChildProcess::Release() {
    if (m_Thread != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(m_Thread));
        m_Thread = -1;
    }
    if (m_Process != -1) {
        if (!m_ExitCode) {
            Kill();
            Wait(60'000);
        }
        CloseHandle(reinterpret_cast<HANDLE>(m_Process));
        m_Process = -1;
    }
    m_Pid = 0;
}
