// The maps a telemetry event carries. Keys are ordered by UTF-16 code units on every platform, so
// an event's properties come out in the same order on Windows and Linux.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <type_traits>

struct Utf16CodeUnitLess {
    // Inline, as the maps compare keys often: equal leading characters are skipped as plain values
    // (equal characters give equal units), and a first differing pair below the surrogate range is
    // one UTF-16 unit each, so its values decide. Anything else is the out-of-line case.
    bool operator()(const std::wstring& left, const std::wstring& right) const noexcept {
        const std::size_t common = std::min(left.size(), right.size());
        for (std::size_t i = 0; i < common; ++i) {
            if (left[i] != right[i]) {
                const auto a = static_cast<std::make_unsigned_t<wchar_t>>(left[i]);
                const auto b = static_cast<std::make_unsigned_t<wchar_t>>(right[i]);
                if (a < kFirstSurrogate && b < kFirstSurrogate) {
                    return a < b;
                }
                return LessFromFirstDifference(left, right, i);
            }
        }
        return left.size() < right.size();  // a proper prefix comes first
    }

private:
    static constexpr unsigned kFirstSurrogate = 0xD800;  // characters below it are one unit of their value
    // The order when left[index] != right[index] is the first difference and one of them is not
    // below kFirstSurrogate.
    static bool LessFromFirstDifference(const std::wstring& left, const std::wstring& right,
                                        std::size_t index) noexcept;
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
