#include "TelemetrySwitch.h"

#include "ZorvelUtilities.h"

namespace ZorvelUtilities {
namespace {

// Why this scope's policy turns telemetry off; empty when it does not.
std::wstring PolicyReason(const PolicyLookup& policy, PolicyScope scope) {
    const TelemetryPolicy value = policy(scope);
    const std::wstring where = scope == PolicyScope::Machine ? L"the machine policy " : L"the user policy ";
    switch (value.m_State) {
        case TelemetryPolicy::State::Set:
            if (value.m_Value == 0) {
                return {};
            }
            return where + TelemetryPolicyKeyName(scope) + L" sets Disabled = " +
                   std::to_wstring(value.m_Value);
        case TelemetryPolicy::State::Unreadable:
            return where + TelemetryPolicyKeyName(scope) + L" holds a Disabled that cannot be read (" +
                   FormatLastErrorDisplayString(value.m_Error, true).Str() + L"), taken as set";
        case TelemetryPolicy::State::NotSet:
            break;
    }
    return {};
}

TelemetrySwitch ReadActiveSwitch() noexcept {
    try {
        return ReadTelemetrySwitch([](const wchar_t* name) { return GetEnvironmentText(name); },
                                   [](PolicyScope scope) { return ReadTelemetryPolicy(scope); });
    } catch (...) {
        // Without memory for the answer nothing would be recorded either.
        return TelemetrySwitch{true, L"the switch could not be read"};
    }
}

}  // namespace

TelemetrySwitch ReadTelemetrySwitch(const EnvironmentLookup& environment, const PolicyLookup& policy) {
    TelemetrySwitch result;
    const std::optional<std::wstring> variable = environment(L"Z3UTIL_TELEMETRY_DISABLED");
    if (variable.has_value() && *variable == L"1") {
        result.m_Reason = L"the environment sets Z3UTIL_TELEMETRY_DISABLED=1";
    } else {
        result.m_Reason = PolicyReason(policy, PolicyScope::Machine);
        if (result.m_Reason.empty()) {
            result.m_Reason = PolicyReason(policy, PolicyScope::User);
        }
    }
    result.m_bOff = !result.m_Reason.empty();
    return result;
}

const TelemetrySwitch& ActiveTelemetrySwitch() noexcept {
    static const TelemetrySwitch telemetrySwitch = ReadActiveSwitch();  // C++ guarantees one initialisation
    return telemetrySwitch;
}

}  // namespace ZorvelUtilities
