// The maps a telemetry event carries. Keys are ordered by UTF-16 code units on every platform, so
// an event's properties come out in the same order on Windows and Linux.
#pragma once

#include <map>
#include <string>

struct Utf16CodeUnitLess {
    bool operator()(const std::wstring& left, const std::wstring& right) const noexcept;
};

using PropertyMap = std::map<std::wstring, std::wstring, Utf16CodeUnitLess>;
using MetricMap = std::map<std::wstring, double, Utf16CodeUnitLess>;

// Run kinds the telemetry library knows; the helper passes 0 to 3.
enum RunEventType : int {
    RunEventType_V3 = 0,
    RunEventType_AutoRun = 1,
    RunEventType_JobTracker = 2,
    RunEventType_DefaultEvent = 3,
};
