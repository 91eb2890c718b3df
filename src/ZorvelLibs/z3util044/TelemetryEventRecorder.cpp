#include "TelemetryEventRecorder.h"

#include <atomic>
#include <mutex>

#include "AppendFile.h"
#include "Environment.h"
#include "FileRotation.h"
#include "ProcessIdentity.h"
#include "RecordedIdIndex.h"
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

// The line's time stamp, which the appender takes anew under the lock: {"time":"<24 characters>"...
constexpr std::size_t kTimeStampAt = 9;

// The ids this process has read in the events file, for its one path: a new path, a new index.
// Never destroyed: a sender thread left running at the process's end may still be recording.
std::mutex g_IndexMutex;              // guards the index, and each append that uses it
RecordedIdIndex* g_pIndex = nullptr;  // guarded by g_IndexMutex

unsigned long WriteEventLine(std::string_view track, std::optional<int> runEventType,
                             const PropertyMap& properties, const MetricMap* metrics, bool& bStood) noexcept {
    bStood = false;
    try {
        const std::optional<std::wstring> path = TelemetryEventsPath();
        if (!path.has_value()) {
            return kNoEventsPath;
        }
        const std::string_view eventId = CurrentTelemetryEventId();
        const std::string line = BuildTelemetryEventLine(CurrentUtcTimestamp(), CurrentProcessNumber(),
                                                         eventId, track, runEventType, properties, metrics);
        AppendOptions options;
        options.m_CreateFolders = true;
        options.m_LockWaitMs = kEventsLockWaitMs;
        options.m_TimeStampAt = kTimeStampAt;
        // Read with the path, at every call, as the path is.
        options.m_Rotation =
            ReadFileRotation([](const wchar_t* name) { return GetEnvironmentText(name); },
                             L"Z3UTIL_TELEMETRY_FILE_MAX_BYTES", L"Z3UTIL_TELEMETRY_FILE_KEEP");
        std::unique_lock<std::mutex> indexLock(g_IndexMutex, std::defer_lock);
        if (!eventId.empty()) {
            // An event with an id is recorded once, however often it is handed on.
            indexLock.lock();
            if (g_pIndex == nullptr || g_pIndex->EventsPath() != *path) {
                delete g_pIndex;
                g_pIndex = new RecordedIdIndex(*path);
            }
            options.m_pRecordedIds = g_pIndex;
            options.m_Id = eventId;
            options.m_IdTime = EventIdTime(eventId);
        }
        const AppendResult result = AppendToFile(*path, line, options);
        bStood = result.m_bStood;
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
    bool bStood = false;
    const unsigned long dwError = EffectiveTelemetrySwitch().m_bOff
                                      ? 0
                                      : WriteEventLine(track, runEventType, properties, metrics, bStood);
    SetLastTelemetryError(dwError);
    SetLastTelemetryEventStood(bStood);
    return dwError == 0;
}

}  // namespace ZorvelUtilities
