// One telemetry event as one line of JSON (UTF-8), keys in this order:
//
//   {"time":"2026-12-16T13:35:35.123Z","pid":1234,"id":"20261216T133535120-1234-1","track":"Print",
//    "runEventType":null,"properties":{"k":"v",...},"metrics":{"m":1.5,...}}\n
//
// "id" stands only when an id is given (see TelemetryEventIdScope.h).
//
// Written by hand rather than with a JSON library: lone surrogates in keys and values must come out
// as \uXXXX escapes, and the libraries at hand accept only valid UTF-8 text (they would refuse or
// replace them). The schema is fixed and small, so the writer is too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "TelemetryTypes.h"

namespace ZorvelUtilities {

// `eventId` is UTF-8, left out when empty; `track` is "Print", "Pageview" or "Run"; `runEventType`
// is null for Print. Metrics are written in their shortest round-trip form; NaN and the
// infinities, which JSON numbers cannot hold, as the strings "NaN", "Infinity" and "-Infinity".
// Without metrics the object is {}.
std::string BuildTelemetryEventLine(std::string_view timestamp, unsigned long processId,
                                    std::string_view eventId, std::string_view track,
                                    std::optional<int> runEventType, const PropertyMap& properties,
                                    const MetricMap* metrics);

// Appends text as a JSON string literal, quotes included.
void AppendJsonString(std::string& out, std::wstring_view text);

}  // namespace ZorvelUtilities
