/*
 * Builds an event's line by appending to a single string in a fixed key order, with the id, keys
 * and property values going through AppendJsonString. That function escapes line breaks, so the
 * one raw newline is the one that ends the record, and a reader can split the file by lines. The
 * timestamp and the track are inserted without escaping, so callers must pass text free of quotes,
 * backslashes and control characters.
 */
#include "TelemetryEventLine.h"

#include <cmath>

#include <fmt/format.h>

#include "TextEncoding.h"

namespace ZorvelUtilities {

void AppendJsonString(std::string& out, std::wstring_view text) {
    out += '"';
    // NextCodePoint moves i forward, so the loop has no step of its own.
    for (std::size_t i = 0; i < text.size();) {
        const char32_t value = NextCodePoint(text, i);
        switch (value) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\b':
                out += "\\b";
                break;
            case U'\f':
                out += "\\f";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            default:
                if (value < 0x20 || IsSurrogate(value)) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(value));
                } else {
                    AppendUtf8(out, value);
                }
        }
    }
    out += '"';
}

std::string BuildTelemetryEventLine(std::string_view timestamp, unsigned long processId,
                                    std::string_view eventId, std::string_view track,
                                    std::optional<int> runEventType, const PropertyMap& properties,
                                    const MetricMap* metrics) {
    std::string line = fmt::format(R"({{"time":"{}","pid":{},)", timestamp, processId);
    if (!eventId.empty()) {
        line += R"("id":)";
        AppendJsonString(line, FromUtf8(eventId));
        line += ',';
    }
    line += fmt::format(R"("track":"{}","runEventType":)", track);
    line += runEventType.has_value() ? std::to_string(*runEventType) : "null";
    line += R"(,"properties":{)";
    bool first = true;
    for (const auto& [key, value] : properties) {
        if (!first) {
            line += ',';
        }
        first = false;
        AppendJsonString(line, key);
        line += ':';
        AppendJsonString(line, value);
    }
    line += R"(},"metrics":{)";
    first = true;
    if (metrics != nullptr) {
        for (const auto& [key, value] : *metrics) {
            if (!first) {
                line += ',';
            }
            first = false;
            AppendJsonString(line, key);
            line += ':';
            if (std::isnan(value)) {
                line += R"("NaN")";
            } else if (std::isinf(value)) {
                line += value > 0 ? R"("Infinity")" : R"("-Infinity")";
            } else if (value == 0 && std::signbit(value)) {
                line += "-0.0";  // "-0" reads back as the integer 0 in many parsers
            } else {
                line += fmt::format("{}", value);
            }
        }
    }
    // A plain literal, so both braces are written: one closes metrics, the other the event. In the
    // format strings above, a doubled brace gives one.
    line += "}}\n";
    return line;
}

}  // namespace ZorvelUtilities
