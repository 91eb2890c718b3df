/*
 * The variable's text is returned as it stands; an empty one falls through to the default, which
 * may be nullopt.
 */
#include "TelemetryEventsPath.h"

#include "Environment.h"

namespace ZorvelUtilities {

std::optional<std::wstring> TelemetryEventsPath() {
    std::optional<std::wstring> path = GetEnvironmentText(L"Z3UTIL_TELEMETRY_FILE");
    if (path.has_value() && !path->empty()) {
        return path;
    }
    return DefaultTelemetryEventsPath();
}

}  // namespace ZorvelUtilities
