// POSIX only: there is no policy store; the environment is the switch.
#include "TelemetryOffSwitch.h"

std::vector<TelemetryOffSwitch::Scope> TelemetryOffSwitch::Scopes() { return {Scope::User}; }

TelemetryOffSwitch::TelemetryOffSwitch(Scope scope, bool bUnreadable)
    : m_Scope(scope), m_bUnreadable(bUnreadable) {}

bool TelemetryOffSwitch::IsPolicy() { return false; }

TelemetryOffSwitch::~TelemetryOffSwitch() = default;

ChildProcess::Environment TelemetryOffSwitch::Environment() const {
    return {{"Z3UTIL_TELEMETRY_DISABLED", "1"}};
}

std::string TelemetryOffSwitch::Reason() const { return "the environment sets Z3UTIL_TELEMETRY_DISABLED=1"; }
