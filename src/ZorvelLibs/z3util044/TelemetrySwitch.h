// Whether telemetry is off, and why: the one answer that the telemetry library and the program go
// by. Off, nothing is recorded or kept and no printer is asked about; the program still serves its
// callers as always.
//
//   Z3UTIL_TELEMETRY_DISABLED=1                                      off for this process's own event
//   HKLM\SOFTWARE\Policies\Zorvel\Telemetry  Disabled (DWORD) not 0  off, for the machine (Windows)
//   HKCU\SOFTWARE\Policies\Zorvel\Telemetry  Disabled (DWORD) not 0  off, for the user (Windows)
//
// Nothing turns on what one of them turns off. The variable belongs to the process whose
// environment holds it: each process decides by it for its own event, and a master records the
// events that other processes handed it by the policies alone (PolicySwitchScope). A policy value
// that is there but cannot be read (of another type than DWORD, no access, a registry library that
// cannot be loaded) counts as off: an administrator who set it meant something, and sending against
// an unread policy cannot be taken back; but what was kept before is not discarded for it.
#pragma once

#include <functional>
#include <string>

#include "Environment.h"
#include "TelemetryPolicy.h"

namespace ZorvelUtilities {

struct TelemetrySwitch {
    bool m_bOff = false;     // nothing is recorded, kept or asked about
    bool m_bUnread = false;  // off only because a policy could not be read: what was kept stays kept
    std::wstring m_Reason;   // why it is off, for the log; empty when it is on
};

using PolicyLookup = std::function<TelemetryPolicy(PolicyScope scope)>;

// The switch that the variable and the policies give. The environment is asked first: when it
// turns telemetry off, the policies are not read (no library is loaded for them).
TelemetrySwitch ReadTelemetrySwitch(const EnvironmentLookup& environment, const PolicyLookup& policy);
// The switch that the variable alone gives, and the one the policies alone give.
TelemetrySwitch ReadEnvironmentSwitch(const EnvironmentLookup& environment);
TelemetrySwitch ReadPolicySwitch(const PolicyLookup& policy);

// This process's switches, each read on its first call (thread-safe) and fixed from then on: a
// process records for seconds to minutes, and a policy changed meanwhile holds from the next process
// on. ActiveTelemetrySwitch: the variable and the policies, for this process's own event;
// PolicyTelemetrySwitch: the policies alone; EnvironmentTelemetrySwitch: the variable alone (reads no
// policy: a later instance pays nothing for them).
const TelemetrySwitch& ActiveTelemetrySwitch() noexcept;
const TelemetrySwitch& PolicyTelemetrySwitch() noexcept;
const TelemetrySwitch& EnvironmentTelemetrySwitch() noexcept;

// What decides for the event recorded on this thread now: ActiveTelemetrySwitch, or, inside a
// PolicySwitchScope, PolicyTelemetrySwitch.
const TelemetrySwitch& EffectiveTelemetrySwitch() noexcept;

// While one lives, this thread records events that other processes handed over (or that this
// process's own variable has allowed already): the policies alone decide. Scopes nest.
class PolicySwitchScope {
public:
    PolicySwitchScope() noexcept;
    ~PolicySwitchScope();
    PolicySwitchScope(const PolicySwitchScope&) = delete;
    PolicySwitchScope& operator=(const PolicySwitchScope&) = delete;

private:
    bool m_bOuter;  // whether an outer scope was active on this thread
};

}  // namespace ZorvelUtilities
