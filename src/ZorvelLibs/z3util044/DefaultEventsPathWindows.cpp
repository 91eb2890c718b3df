// Windows only: per-user, machine-local application data.
#include "Environment.h"
#include "TelemetryEventsPath.h"

namespace ZorvelUtilities {

// An empty LOCALAPPDATA counts as unset: appending to it would give a path from the root of the
// current drive.
std::optional<std::wstring> DefaultTelemetryEventsPath() {
    const std::optional<std::wstring> localAppData = GetEnvironmentText(L"LOCALAPPDATA");
    if (localAppData.has_value() && !localAppData->empty()) {
        return *localAppData + L"\\Zorvel\\Telemetry\\events.jsonl";
    }
    return std::nullopt;
}

}  // namespace ZorvelUtilities
