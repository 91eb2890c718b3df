#include "TelemetryEventRecorder.h"

#include <atomic>

#include "AppendFile.h"
#include "Environment.h"
#include "FileRotation.h"
#include "ProcessIdentity.h"
#include "TelemetryError.h"
#include "TelemetryEventIdScope.h"
#include "TelemetryEventLine.h"
#include "TelemetryEventsPath.h"
#include "TelemetrySwitch.h"
#include "UtcTimestamp.h"

namespace ZorvelUtilities {
namespace {

constexpr unsigned long kNotEnoughMemory = 8;  // ERROR_NOT_ENOUGH_MEMORY
constexpr unsigned long kNoEventsPath = 203;   // ERROR_ENVVAR_NOT_FOUND: nothing to make a path from
// The appenders hold the events file's lock for one write; a lock held longer is somebody else's,
// and the line is kept to be tried again rather than waited for.
constexpr unsigned kEventsLockWaitMs = 1000;

unsigned long WriteEventLine(std::string_view track, std::optional<int> runEventType,
                             const PropertyMap& properties, const MetricMap* metrics) noexcept {
    try {
        const std::optional<std::wstring> path = TelemetryEventsPath();
        if (!path.has_value()) {
            return kNoEventsPath;
        }
        const std::string line =
            BuildTelemetryEventLine(CurrentUtcTimestamp(), CurrentProcessNumber(), CurrentTelemetryEventId(),
                                    track, runEventType, properties, metrics);
        AppendOptions options;
        options.m_CreateFolders = true;
        options.m_LockWaitMs = kEventsLockWaitMs;
        // Read with the path, at every call, as the path is.
        options.m_Rotation =
            ReadFileRotation([](const wchar_t* name) { return GetEnvironmentText(name); },
                             L"Z3UTIL_TELEMETRY_FILE_MAX_BYTES", L"Z3UTIL_TELEMETRY_FILE_KEEP");
        const AppendResult result = AppendToFile(*path, line, options);
        if (result.m_NotRotated) {
            // One line in the log for a file held for long, not one per event.
            static std::atomic<bool> s_bNotRotatedSaid{false};
            if (!s_bNotRotatedSaid.exchange(true)) {
                SetTelemetryFileWarning(L"The events file " +
                                        DescribeRotationFailure(options.m_Rotation, result.m_NotRotated));
            }
        }
        return result.m_Error;
    } catch (...) {
        return kNotEnoughMemory;
    }
}

}  // namespace

bool RecordTelemetryEvent(std::string_view track, std::optional<int> runEventType,
                          const PropertyMap& properties, const MetricMap* metrics) noexcept {
    // Off, an event is done with once it is dropped: the caller has nothing to try again.
    const unsigned long dwError =
        EffectiveTelemetrySwitch().m_bOff ? 0 : WriteEventLine(track, runEventType, properties, metrics);
    SetLastTelemetryError(dwError);
    return dwError == 0;
}

}  // namespace ZorvelUtilities
