// POSIX only: the XDG base-directory rule for per-user state. A relative XDG_STATE_HOME is
// ignored, as that rule requires.
#include "Environment.h"
#include "TelemetryEventsPath.h"

namespace ZorvelUtilities {

std::optional<std::wstring> DefaultTelemetryEventsPath() {
    const std::optional<std::wstring> stateHome = GetEnvironmentText(L"XDG_STATE_HOME");
    if (stateHome.has_value() && !stateHome->empty() && stateHome->front() == L'/') {
        return *stateHome + L"/zorvel/telemetry/events.jsonl";
    }
    const std::optional<std::wstring> home = GetEnvironmentText(L"HOME");
    if (home.has_value() && !home->empty()) {
        return *home + L"/.local/state/zorvel/telemetry/events.jsonl";
    }
    return std::nullopt;
}

}  // namespace ZorvelUtilities
