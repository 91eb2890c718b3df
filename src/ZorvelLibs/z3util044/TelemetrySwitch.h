// Whether telemetry is off, and why: the one answer that the telemetry library and the program go
// by. Off, nothing is recorded or kept and no printer is asked about; the program still serves its
// callers as always.
//
//   Z3UTIL_TELEMETRY_DISABLED=1                                      off (any other value: no effect)
//   HKLM\SOFTWARE\Policies\Zorvel\Telemetry  Disabled (DWORD) not 0  off, for the machine (Windows)
//   HKCU\SOFTWARE\Policies\Zorvel\Telemetry  Disabled (DWORD) not 0  off, for the user (Windows)
//
// Nothing turns on what one of them turns off. A policy value that is there but cannot be read (of
// another type than DWORD, no access) counts as off: an administrator who set it meant something,
// and sending against an unread policy cannot be taken back.
#pragma once

#include <functional>
#include <string>

#include "Environment.h"
#include "TelemetryPolicy.h"

namespace ZorvelUtilities {

struct TelemetrySwitch {
    bool m_bOff = false;    // nothing is recorded, kept or asked about
    std::wstring m_Reason;  // why it is off, for the log; empty when it is on
};

using PolicyLookup = std::function<TelemetryPolicy(PolicyScope scope)>;

// The switch that the variable and the policies give. The environment is asked first: when it
// turns telemetry off, the policies are not read (no library is loaded for them).
TelemetrySwitch ReadTelemetrySwitch(const EnvironmentLookup& environment, const PolicyLookup& policy);

// This process's switch, read on the first call (thread-safe) and fixed from then on: a process
// records for seconds to minutes, and a policy changed meanwhile holds from the next process on.
const TelemetrySwitch& ActiveTelemetrySwitch() noexcept;

}  // namespace ZorvelUtilities
