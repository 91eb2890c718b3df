// The time stamp of log lines and events: UTC, ISO 8601 with milliseconds, e.g.
// "2026-12-16T13:35:35.123Z".
#pragma once

#include <chrono>
#include <string>

namespace ZorvelUtilities {

std::string FormatUtcTimestamp(std::chrono::system_clock::time_point when);
std::string CurrentUtcTimestamp();

}  // namespace ZorvelUtilities
