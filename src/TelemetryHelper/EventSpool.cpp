/*
 * Wraps a Spool so that its error codes, notices and drop counts end in the diagnostic log, and
 * callers see only a null pointer, an empty id or an empty list. Open decides the mode from the
 * policies; an object without a Spool stands for telemetry being off, and the other methods test
 * for that first. A kept event passes from Keep to the flusher, which calls back into Flush and
 * later Settle.
 */
#include "EventSpool.h"

#include "EmitDiagnostic.h"
#include "TelemetryEventsPath.h"
#include "TelemetrySwitch.h"

namespace {

constexpr wchar_t kMethod[] = L"EventSpool";
constexpr wchar_t kSourceFile[] = L"src\\TelemetryHelper\\EventSpool";

CZString ErrorText(unsigned long dwErr) { return ZorvelUtilities::FormatLastErrorDisplayString(dwErr, true); }

// Called after every append and take-over, since either may push out old events; zero stays
// silent.
void LogDropped(std::size_t dropped) {
    if (dropped != 0) {
        ZDBG(kMethod, kSourceFile,
             "The spool is full (10,000 events or 16 MiB); its %u oldest pending events were dropped",
             static_cast<unsigned>(dropped));
    }
}

}  // namespace

std::unique_ptr<EventSpool> EventSpool::Open() {
    // The policies decide what a spool keeps: a master keeps the events other processes handed it
    // whatever its own environment says of its own event (which it then never keeps).
    const ZorvelUtilities::TelemetrySwitch& telemetrySwitch = ZorvelUtilities::PolicyTelemetrySwitch();
    if (telemetrySwitch.m_bOff) {
        // Said once per process, however often a spool is asked for.
        static const bool s_bSaid = [&telemetrySwitch] {
            if (telemetrySwitch.m_bUnread) {
                ZDBG(kMethod, kSourceFile,
                     "Telemetry is off (%s): no event is recorded or kept, no printer is asked about, and "
                     "what "
                     "spools kept from before stays for a master that can read the switch",
                     telemetrySwitch.m_Reason);
            } else {
                ZDBG(kMethod, kSourceFile,
                     "Telemetry is off (%s): no event is recorded or kept, no printer is asked about, and "
                     "what "
                     "spools kept from before is discarded",
                     telemetrySwitch.m_Reason);
            }
            return true;
        }();
        // The static exists for its initializer, which the language runs once even with concurrent
        // callers; the cast marks the variable as deliberately unused.
        static_cast<void>(s_bSaid);
    }
    // Needed with telemetry off too: DiscardLeftOver derives the spool folder from this path.
    const std::optional<std::wstring> eventsPath = ZorvelUtilities::TelemetryEventsPath();
    if (!eventsPath) {
        ZDBG(kMethod, kSourceFile, "No spool: there is no events path");
        return nullptr;
    }
    if (telemetrySwitch.m_bOff) {
        // Plain new, because the constructor is private and std::make_unique could not reach it.
        return std::unique_ptr<EventSpool>(new EventSpool(nullptr, *eventsPath, telemetrySwitch.m_bUnread));
    }
    unsigned long dwErr = 0;
    std::unique_ptr<Spool> pSpool = Spool::Open(Spool::FolderFor(*eventsPath), dwErr);
    if (!pSpool) {
        ZDBG(kMethod, kSourceFile, "No spool beside %s: %s", *eventsPath, ErrorText(dwErr));
        return nullptr;
    }
    // The false has no effect here: TakeOver looks at that flag only when there is no Spool.
    return std::unique_ptr<EventSpool>(new EventSpool(std::move(pSpool), *eventsPath, false));
}

std::vector<SpoolEntry> EventSpool::TakeOver() {
    if (!m_pSpool) {
        // A switch that was read as off discards; one that could not be read leaves everything as it
        // is: a passing fault must not delete what was kept.
        if (!m_bKeepLeftOver) {
            DiscardLeftOver();
        }
        return {};
    }
    SpoolTakeOverResult result = m_pSpool->TakeOver();
    for (const std::wstring& notice : result.m_Notices) {
        ZDBG(kMethod, kSourceFile, "%s", notice);
    }
    if (result.m_Files != 0) {
        ZDBG(kMethod, kSourceFile, "Took over %u pending events from %u spools of masters that ended",
             static_cast<unsigned>(result.m_Entries.size()), static_cast<unsigned>(result.m_Files));
    }
    LogDropped(result.m_Dropped);
    // An error does not hold the entries back: they are still returned for sending, and their ids
    // let the events file recognise a repeat.
    if (result.m_Error != 0) {
        ZDBG(kMethod, kSourceFile, "The events taken over stay in their old spools too: %s",
             ErrorText(result.m_Error));
    }
    // Moved explicitly, as a member of a local is not moved by a plain return; it comes last
    // because the log above counts the entries.
    return std::move(result.m_Entries);
}

void EventSpool::DiscardLeftOver() {
    const SpoolDiscardResult result = Spool::DiscardLeftOver(Spool::FolderFor(m_EventsPath));
    for (const std::wstring& notice : result.m_Notices) {
        ZDBG(kMethod, kSourceFile, "%s", notice);
    }
    if (result.m_Files != 0) {
        ZDBG(
            kMethod, kSourceFile,
            "Telemetry is off: %u pending events of %u spools of masters that ended were discarded, not sent",
            static_cast<unsigned>(result.m_Pending), static_cast<unsigned>(result.m_Files));
    }
}

std::string EventSpool::Keep(const std::wstring& commandLine, const std::string& eventId) {
    if (!m_pSpool) {
        return {};  // telemetry is off
    }
    SpoolAppendResult result = m_pSpool->Append(commandLine, eventId);
    if (result.m_Id.empty()) {
        ZDBG(kMethod, kSourceFile, "An event could not be kept in the spool: %s", ErrorText(result.m_Error));
    } else {
        // Without a running flusher thread this flushes on the calling thread, coming back through
        // Flush before Keep returns. Flush must therefore never call Kept or FlushNow: the
        // flusher's group mutex is already held.
        m_Flusher.Kept();
    }
    LogDropped(result.m_Dropped);
    return std::move(result.m_Id);
}

void EventSpool::Settle(const std::string& id) {
    // An empty id is what Keep returns on failure, so its result can be passed here unchecked.
    if (id.empty() || !m_pSpool) {
        return;
    }
    const unsigned long dwErr = m_pSpool->Settle(id);
    if (dwErr != 0) {
        ZDBG(kMethod, kSourceFile, "A recorded event could not be marked done in the spool: %s",
             ErrorText(dwErr));
    }
}

void EventSpool::Flush() {
    if (!m_pSpool) {
        return;
    }
    // A failure is only logged, so the flusher goes on to the events file regardless.
    const unsigned long dwErr = m_pSpool->Flush();
    if (dwErr != 0) {
        ZDBG(kMethod, kSourceFile,
             "The spool could not be flushed; its events are safe from a kill, not yet from a power cut: %s",
             ErrorText(dwErr));
    }
}
