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
    void Settle(const std::string& id);
    // Whether this spool holds the entry of this id pending.
    bool IsPending(const std::string& id) const { return m_pSpool && m_pSpool->IsPending(id); }

private:
    EventSpool(std::unique_ptr<Spool> pSpool, std::wstring eventsPath, bool bKeepLeftOver)
        : m_pSpool(std::move(pSpool)), m_EventsPath(std::move(eventsPath)), m_bKeepLeftOver(bKeepLeftOver) {}

    // Telemetry off: removes what masters that ended left in the spool folder, unsent.
    void DiscardLeftOver();

    std::unique_ptr<Spool> m_pSpool;  // this process's spool file; null with telemetry off
    std::wstring m_EventsPath;        // the events file it stands beside
    bool m_bKeepLeftOver;  // telemetry off by a policy that could not be read: nothing is discarded
};
