// Where telemetry events go: Z3UTIL_TELEMETRY_FILE when set and not empty, else the per-user
// default (%LOCALAPPDATA%\Zorvel\Telemetry\events.jsonl on Windows,
// $XDG_STATE_HOME/zorvel/telemetry/events.jsonl on Linux, $XDG_STATE_HOME defaulting to
// ~/.local/state). Read again for every event.
#pragma once

#include <optional>
#include <string>

namespace ZorvelUtilities {

// nullopt when no path can be made (the variables it needs are unset).
std::optional<std::wstring> TelemetryEventsPath();

// The per-user default alone, from this target's variables.
std::optional<std::wstring> DefaultTelemetryEventsPath();

}  // namespace ZorvelUtilities
