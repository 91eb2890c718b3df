// Telemetry turned off for the programs a test starts, the way each target is told. Natively: the
// environment variable Z3UTIL_TELEMETRY_DISABLED=1, which only the programs given Environment()
// see, each for its own event. On Windows: the policy value Disabled = 1 under
// ...\SOFTWARE\Policies\Zorvel\Telemetry, set with reg.exe as an administrator would, for every
// process of the machine (under Wine: of the prefix) until the object goes; a test that uses it must
// run alone. Unreadable: a value of another type, which the program cannot read as a DWORD.
#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"

class TelemetryOffSwitch {
public:
    enum class Scope { Machine, User };  // the policy's hive (HKLM, HKCU) on Windows

    // The scopes worth a run of their own on this target: both policies on Windows, one natively,
    // where the environment is the only switch.
    static std::vector<Scope> Scopes();

    // Throws std::runtime_error when the switch cannot be set.
    explicit TelemetryOffSwitch(Scope scope, bool bUnreadable = false);
    // True for a policy, which a master goes by for every event it records; false for the
    // environment, which decides for each process's own event.
    static bool IsPolicy();
    ~TelemetryOffSwitch();
    TelemetryOffSwitch(const TelemetryOffSwitch&) = delete;
    TelemetryOffSwitch& operator=(const TelemetryOffSwitch&) = delete;

    // What to add to the environment of the programs started.
    ChildProcess::Environment Environment() const;
    // The reason the master's log gives, as the library words it.
    std::string Reason() const;

private:
    [[maybe_unused]] Scope m_Scope;       // the hive set (Windows)
    [[maybe_unused]] bool m_bUnreadable;  // a value of another type than DWORD (Windows)
};
