/*
 * Turns the variable and the two policy scopes into one answer, off or on, with its reason. The
 * Read functions take their sources as lookups and work the answer out anew at every call; the
 * cached accessors bind them to the process's own sources and keep the first answer in a local
 * static. The active answer is built from the other two caches, so neither source is read a second
 * time for it. EffectiveTelemetrySwitch then chooses per thread, by a flag that PolicySwitchScope
 * sets and restores.
 */
#include "TelemetrySwitch.h"

#include "ZorvelUtilities.h"

namespace ZorvelUtilities {
namespace {

// Why this scope's policy turns telemetry off; empty when it does not.
std::wstring PolicyReason(const PolicyLookup& policy, PolicyScope scope, bool* pbUnread) {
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
            if (pbUnread != nullptr) {
                *pbUnread = true;
            }
            return where + TelemetryPolicyKeyName(scope) + L" holds a Disabled that cannot be read (" +
                   FormatLastErrorDisplayString(value.m_Error, true).Str() + L"), taken as set";
        case TelemetryPolicy::State::NotSet:
            break;
    }
    return {};
}

thread_local bool g_bPolicyOnly = false;  // this thread is inside a PolicySwitchScope

// Reads one switch; without memory for the answer nothing would be recorded either.
template <typename Read>
TelemetrySwitch ReadSafely(Read read) noexcept {
    try {
        return read();
    } catch (...) {
        // An exception counts as off and unread, whichever switch was being read, so what was kept
        // is not discarded.
        return TelemetrySwitch{true, true, L"the switch could not be read"};
    }
}

EnvironmentLookup ProcessEnvironment() {
    return [](const wchar_t* name) { return GetEnvironmentText(name); };
}

PolicyLookup MachinePolicies() {
    return [](PolicyScope scope) { return ReadTelemetryPolicy(scope); };
}

}  // namespace

TelemetrySwitch ReadEnvironmentSwitch(const EnvironmentLookup& environment) {
    TelemetrySwitch result;
    const std::optional<std::wstring> variable = environment(L"Z3UTIL_TELEMETRY_DISABLED");
    // An exact match: "0", "true" or "1" with a space after it leaves telemetry on.
    if (variable.has_value() && *variable == L"1") {
        result.m_Reason = L"the environment sets Z3UTIL_TELEMETRY_DISABLED=1";
    }
    result.m_bOff = !result.m_Reason.empty();
    return result;
}

TelemetrySwitch ReadPolicySwitch(const PolicyLookup& policy) {
    // A value read as off decides before one that cannot be read: only the first discards what was
    // kept.
    TelemetrySwitch unread;
    for (const PolicyScope scope : {PolicyScope::Machine, PolicyScope::User}) {
        // Fresh for each scope, as PolicyReason sets it to true but never back to false.
        bool bUnread = false;
        std::wstring reason = PolicyReason(policy, scope, &bUnread);
        if (reason.empty()) {
            continue;
        }
        if (!bUnread) {
            return TelemetrySwitch{true, false, std::move(reason)};
        }
        // The first unreadable scope gives the reason, but the loop goes on: with the machine's
        // value unreadable and the user's Disabled = 1, the next pass returns the user's reason
        // with m_bUnread false.
        if (!unread.m_bOff) {
            unread = TelemetrySwitch{true, true, std::move(reason)};
        }
    }
    return unread;
}

TelemetrySwitch ReadTelemetrySwitch(const EnvironmentLookup& environment, const PolicyLookup& policy) {
    TelemetrySwitch result = ReadEnvironmentSwitch(environment);
    return result.m_bOff ? result : ReadPolicySwitch(policy);
}

const TelemetrySwitch& ActiveTelemetrySwitch() noexcept {
    static const TelemetrySwitch telemetrySwitch = ReadSafely([] {  // C++ guarantees one initialisation
        const TelemetrySwitch& environment = EnvironmentTelemetrySwitch();
        // PolicyTelemetrySwitch is called only when the variable leaves telemetry on, so its
        // static stays unset and no policy is read otherwise.
        return environment.m_bOff ? environment : PolicyTelemetrySwitch();
    });
    return telemetrySwitch;
}

const TelemetrySwitch& PolicyTelemetrySwitch() noexcept {
    static const TelemetrySwitch telemetrySwitch =
        ReadSafely([] { return ReadPolicySwitch(MachinePolicies()); });
    return telemetrySwitch;
}

const TelemetrySwitch& EnvironmentTelemetrySwitch() noexcept {
    static const TelemetrySwitch telemetrySwitch =
        ReadSafely([] { return ReadEnvironmentSwitch(ProcessEnvironment()); });
    return telemetrySwitch;
}

const TelemetrySwitch& EffectiveTelemetrySwitch() noexcept {
    // With the variable at 1 and no policy set, this is off outside a PolicySwitchScope and on
    // inside one.
    return g_bPolicyOnly ? PolicyTelemetrySwitch() : ActiveTelemetrySwitch();
}

// Keeps the flag it found, so the end of an inner scope leaves it true while an outer one lives.
// Scopes must end on their own thread, in reverse order.
PolicySwitchScope::PolicySwitchScope() noexcept : m_bOuter(g_bPolicyOnly) { g_bPolicyOnly = true; }

PolicySwitchScope::~PolicySwitchScope() { g_bPolicyOnly = m_bOuter; }

}  // namespace ZorvelUtilities
