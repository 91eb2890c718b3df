// Writes one event to the events file: the work behind TelemetryUtil's track calls, kept out of
// TelemetryUtil.cpp so that a double of that class can be linked in its place.
#pragma once

#include <optional>
#include <string_view>

#include "TelemetryTypes.h"

namespace ZorvelUtilities {

// True when the whole line was appended, when a line of the same id stands in the events file or a
// rotated one already (nothing is written then: LastTelemetryEventStood), or when telemetry is off
// (TelemetrySwitch.h), which writes nothing. Writes the id of the thread's TelemetryEventIdScope
// into the line, and looks for it, under the events file's lock, before it writes (RecordedIdIndex.h):
// an event is recorded once however often it is handed on, within the kept files. Sets this thread's
// LastTelemetryError either way; the first line of the process that goes into a full file that
// cannot be rotated sets the thread's TelemetryFileWarning. Never throws.
bool RecordTelemetryEvent(std::string_view track, std::optional<int> runEventType,
                          const PropertyMap& properties, const MetricMap* metrics) noexcept;

}  // namespace ZorvelUtilities
