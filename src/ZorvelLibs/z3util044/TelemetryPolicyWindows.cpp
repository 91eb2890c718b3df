// Windows only: the registry functions live in advapi32, which the program links delay-loaded
// (src/Platform/advapi32.def) so that a later instance, which never asks, starts without it. The
// delay-load helper answers a library it cannot load with an exception, so the library is loaded
// here first, from the system folder alone; it is never freed, as the helper's binding points into
// it from then on.
#include "TelemetryPolicy.h"
#include "Win32Api.h"

namespace ZorvelUtilities {
namespace {

constexpr wchar_t kPolicyKey[] = L"SOFTWARE\\Policies\\Zorvel\\Telemetry";
constexpr wchar_t kPolicyValue[] = L"Disabled";

TelemetryPolicy Unreadable(unsigned long dwError) {
    TelemetryPolicy policy;
    policy.m_State = TelemetryPolicy::State::Unreadable;
    policy.m_Error = dwError != ERROR_SUCCESS ? dwError : ERROR_GEN_FAILURE;
    return policy;
}

}  // namespace

TelemetryPolicy ReadTelemetryPolicy(PolicyScope scope) noexcept {
    if (GetModuleHandleW(L"advapi32.dll") == nullptr &&
        LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) == nullptr) {
        return Unreadable(GetLastError());
    }
    DWORD dwValue = 0;
    DWORD cbValue = sizeof(dwValue);
    // RRF_RT_REG_DWORD: a value of another type is refused (ERROR_UNSUPPORTED_TYPE), not converted.
    const LSTATUS status =
        RegGetValueW(scope == PolicyScope::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kPolicyKey,
                     kPolicyValue, RRF_RT_REG_DWORD, nullptr, &dwValue, &cbValue);
    if (status == ERROR_FILE_NOT_FOUND) {
        return TelemetryPolicy{};  // no key, or no value in it
    }
    if (status != ERROR_SUCCESS) {
        return Unreadable(static_cast<unsigned long>(status));
    }
    TelemetryPolicy policy;
    policy.m_State = TelemetryPolicy::State::Set;
    policy.m_Value = dwValue;
    return policy;
}

}  // namespace ZorvelUtilities
