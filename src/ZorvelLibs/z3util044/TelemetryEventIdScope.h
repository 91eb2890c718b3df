// The id that the event lines recorded on this thread carry, for as long as a scope object lives:
//
//   ZorvelUtilities::TelemetryEventIdScope scope(entryId);
//   telemetry.TrackPrintEvent(properties, metrics);   // the line gets "id":"<entryId>"
//
// The id lets a reader of the events file tell whether an event is already there (a de-duplication
// key downstream, and for the program after a kill between the line and its bookkeeping). Scopes
// nest; the innermost one counts, and its end brings back the one it hid.
#pragma once

#include <string>
#include <string_view>

namespace ZorvelUtilities {

class TelemetryEventIdScope {
public:
    // An empty id writes no id, as outside any scope.
    explicit TelemetryEventIdScope(std::string id);
    ~TelemetryEventIdScope();
    TelemetryEventIdScope(const TelemetryEventIdScope&) = delete;
    TelemetryEventIdScope& operator=(const TelemetryEventIdScope&) = delete;

    const std::string& Id() const { return m_Id; }

private:
    std::string m_Id;                       // the events' id (UTF-8)
    const TelemetryEventIdScope* m_pOuter;  // the scope this one hides on its thread, or null
};

// The id of this thread's innermost scope; empty outside any scope.
std::string_view CurrentTelemetryEventId() noexcept;

}  // namespace ZorvelUtilities
