// The spool as the program uses it: this process's spool beside the events file, with everything
// that goes wrong said in the diagnostic log. Every command line that a process takes on (its own,
// one read from the channel, one taken over) is kept here before anything else happens to it, and
// settled once its event line is written or the event builder rejected it (docs/SPOOL.md).
// Thread-safe: the master's main thread keeps, its sender thread settles. With telemetry off, the
// spool keeps nothing, and its take-over discards what spools kept from before (unless the switch
// is off only because a policy could not be read: then everything stays for a later master).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Flusher.h"
#include "Spool.h"

class EventSpool {
public:
    // This process's spool beside the events file; null (the reason logged) when none can be had:
    // the events still go out, only without the protection against a kill. With telemetry off, one
    // without a file (the log says once why).
    static std::unique_ptr<EventSpool> Open();

    // The entries that masters which are gone left unsettled, now kept here: to be sent first. With
    // telemetry off, none: what they left is discarded.
    std::vector<SpoolEntry> TakeOver();
    // The new entry's id; empty (logged) when it could not be kept, and with telemetry off. eventId:
    // the id the event has already (a hand-off gave it one), else empty for a new one.
    std::string Keep(const std::wstring& commandLine, const std::string& eventId = {});
    // The entry is done with at once: its command line was rejected (no line to wait for). An event
    // whose line was written is settled by Written, once the line is durable.
    void Settle(const std::string& id);
    // Whether this spool holds the entry of this id pending.
    bool IsPending(const std::string& id) const { return m_pSpool && m_pSpool->IsPending(id); }

    // Durability across a power cut (Flusher.h): a master flushes in groups on a thread of the
    // flusher's, from StartFlusher to StopFlusher; without it, each keep and each line is flushed at
    // once. Written: the line of this event was written; its entry (when bKept) is settled once the
    // events file has been flushed.
    bool StartFlusher() { return m_Flusher.Start(); }
    void Written(const std::string& id, bool bKept) { m_Flusher.Written(id, bKept); }
    void FlushNow() { m_Flusher.FlushNow(); }
    bool StopFlusher(DWORD dwWaitMs) { return m_Flusher.Stop(dwWaitMs); }
    // The spool's records durable (logged when that fails). The flusher's.
    void Flush();

private:
    EventSpool(std::unique_ptr<Spool> pSpool, std::wstring eventsPath, bool bKeepLeftOver)
        : m_pSpool(std::move(pSpool)), m_EventsPath(std::move(eventsPath)), m_bKeepLeftOver(bKeepLeftOver) {}

    // Telemetry off: removes what masters that ended left in the spool folder, unsent.
    void DiscardLeftOver();

    std::unique_ptr<Spool> m_pSpool;  // this process's spool file; null with telemetry off
    std::wstring m_EventsPath;        // the events file it stands beside
    bool m_bKeepLeftOver;  // telemetry off by a policy that could not be read: nothing is discarded
    // Last: it ends (and its thread with it) before the spool it flushes.
    Flusher m_Flusher{this};
};
