// One parsed command line: what a telemetry event is made of.
#pragma once

#include <string>

#include "TelemetryTypes.h"

struct TelemetryCommand {
    std::wstring m_EventType;  // first field of the event descriptor, verbatim
    std::wstring m_RunType;    // third field of the event descriptor, verbatim
    PropertyMap m_Properties;  // property list, first occurrence of a key wins
    MetricMap m_Metrics;       // metric list, each value converted as wcstod does
};
