// The administrator's off switch for telemetry on Windows: the DWORD "Disabled" under
// SOFTWARE\Policies\Zorvel\Telemetry, in the machine's hive (HKLM) and in the user's (HKCU), where
// group policy writes it. Other targets have no such store: the policy is never set there.
#pragma once

namespace ZorvelUtilities {

enum class PolicyScope { Machine, User };

struct TelemetryPolicy {
    enum class State {
        NotSet,      // neither the key nor the value is there
        Set,         // m_Value holds the DWORD
        Unreadable,  // it is there but cannot be read as a DWORD, or the store cannot be reached
    };
    State m_State = State::NotSet;  // what the read found
    unsigned long m_Value = 0;      // the value when Set
    unsigned long m_Error = 0;      // Windows error code when Unreadable
};

// Reads the value of one scope. Never throws.
TelemetryPolicy ReadTelemetryPolicy(PolicyScope scope) noexcept;

// The key as an administrator names it, for the log: "HKLM\SOFTWARE\Policies\Zorvel\Telemetry".
const wchar_t* TelemetryPolicyKeyName(PolicyScope scope) noexcept;

}  // namespace ZorvelUtilities
