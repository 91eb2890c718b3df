// Windows only: shell32 and ws2_32, loaded on the first call that needs them, from the system
// folder alone (not the program's folder or the current one, which the default search would try
// first). A loaded library is never freed: the delay-load helper's bindings point into it from then
// on, and its own LoadLibrary of the same name finds the loaded module.
#include "SystemLibraries.h"

#include "EmitDiagnostic.h"
#include "Win32Api.h"

namespace {

constexpr wchar_t kSourceFile[] = L"src\\TelemetryHelper\\SystemLibraries";

bool Load(const wchar_t* dllName, const wchar_t* withoutIt) {
    // Loaded by an earlier call: no second reference, no second search.
    if (GetModuleHandleW(dllName) != nullptr) {
        return true;
    }
    if (LoadLibraryExW(dllName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr) {
        return true;
    }
    const DWORD dwErr = GetLastError();
    ZDBG(L"SystemLibraries::Load", kSourceFile, L"%s could not be loaded from the system folder, %s: %s",
         dllName, withoutIt, ZorvelUtilities::FormatLastErrorDisplayString(dwErr, true));
    return false;
}

}  // namespace

bool SystemLibraries::LoadCommandLineSplitter() {
    return Load(L"shell32.dll", L"so the command line cannot be split and its event is not recorded");
}

bool SystemLibraries::LoadNetwork() {
    return Load(L"ws2_32.dll",
                L"so the printer is not queried and its identity is derived from the address alone");
}
