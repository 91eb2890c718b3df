/*
 * Lays out the scripted arguments in one malloc block, pointers first and texts right behind, and
 * logs each block handed out or freed, so a test can compare m_Returned with m_Freed.
 */
#include "CommandLineToArgvWDouble.h"

#include <cstdlib>
#include <cstring>

#include "Win32Posix.h"

ArgvDoubleState& ArgvDouble() {
    static ArgvDoubleState state;
    return state;
}

LPWSTR* CommandLineToArgvW(LPCWSTR /*lpCmdLine*/, int* pNumArgs) {
    ArgvDoubleState& state = ArgvDouble();
    if (state.m_Fail) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const std::size_t count = state.m_Arguments.size();
    // One block as the real one, but with no room for the null entry after the last argument.
    std::size_t bytes = count * sizeof(LPWSTR);
    for (const std::wstring& argument : state.m_Arguments) {
        // The extra one is the terminator: "a" and "bc" need 2 + 3 wide characters after their two
        // pointers.
        bytes += (argument.size() + 1) * sizeof(wchar_t);
    }
    auto* const ppArgv = static_cast<LPWSTR*>(std::malloc(bytes));
    auto* pText = reinterpret_cast<wchar_t*>(ppArgv + count);
    for (std::size_t i = 0; i < count; ++i) {
        ppArgv[i] = pText;
        std::memcpy(pText, state.m_Arguments[i].c_str(), (state.m_Arguments[i].size() + 1) * sizeof(wchar_t));
        pText += state.m_Arguments[i].size() + 1;
    }
    *pNumArgs = static_cast<int>(count);
    state.m_Returned.push_back(ppArgv);
    return ppArgv;
}

HLOCAL LocalFree(HLOCAL hMem) {
    // Logged before the free, null included, which free accepts.
    ArgvDouble().m_Freed.push_back(hMem);
    std::free(hMem);
    return nullptr;
}
