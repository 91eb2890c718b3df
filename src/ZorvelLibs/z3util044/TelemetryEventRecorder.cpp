#include "TelemetryEventRecorder.h"

#include "AppendFile.h"
#include "ProcessIdentity.h"
#include "TelemetryEventLine.h"
#include "TelemetryEventsPath.h"
#include "UtcTimestamp.h"

namespace ZorvelUtilities {

bool RecordTelemetryEvent(std::string_view track, std::optional<int> runEventType,
                          const PropertyMap& properties, const MetricMap* metrics) noexcept {
    try {
        const std::optional<std::wstring> path = TelemetryEventsPath();
        if (!path.has_value()) {
            return false;
        }
        const std::string line = BuildTelemetryEventLine(CurrentUtcTimestamp(), CurrentProcessNumber(), track,
                                                         runEventType, properties, metrics);
        return static_cast<bool>(AppendToFile(*path, line, true));
    } catch (...) {
        return false;
    }
}

}  // namespace ZorvelUtilities
