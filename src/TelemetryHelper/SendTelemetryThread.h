// The sender thread: takes the queued command lines one after the other and sends each through
// Master::SendTelemetryImpl. Started and stopped by the master's service loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <string>

#include "Win32Api.h"

class EventSpool;

// What the master shares with its sender thread besides the queue: the spool in which the thread
// settles each command line it is done with, and the command lines whose event line could not be
// written, which the thread tries again at each of its wake-ups (oldest first). Those that have no
// spool entry are held nowhere else: the master serves on while there are any, so that an events
// path that comes back still gets them.
class SenderState {
public:
    explicit SenderState(EventSpool* pSpool) : m_pSpool(pSpool) {}
    SenderState(const SenderState&) = delete;
    SenderState& operator=(const SenderState&) = delete;

    // Not written and not in the spool either, the one being sent included; any thread.
    std::size_t UnkeptCount() const { return m_UnkeptCount.load(); }

    // Sender thread only: sends one, settles it, or keeps it to be tried again.
    void Send(std::wstring commandLine, std::string spoolId);
    // Sender thread only: the ones not written yet, oldest first, until one fails again (the events
    // path is still unusable then, and the rest wait for the next wake-up).
    void TryAgain();
    // Sender thread only, at its end: what is held nowhere else gets one more try at a spool; what
    // cannot be kept there either is reported lost.
    void KeepWhatIsLeft();

private:
    struct PendingEvent {
        std::wstring m_CommandLine;  // as queued
        std::string m_SpoolId;       // its spool entry, empty when none
    };

    // Sends it and settles it: false when its line could not be written.
    bool SendAndSettle(const PendingEvent& event);

    EventSpool* const m_pSpool;                 // the master's spool, null when it has none
    std::deque<PendingEvent> m_NotRecorded;     // sender thread only
    std::atomic<std::size_t> m_UnkeptCount{0};  // of m_NotRecorded and the one sent, those not in a spool
};

// The thread procedure. Its argument is the master's SenderState.
unsigned __stdcall SendTelemetryThread(void* pSenderState);

// What became of one command line.
enum class SendOutcome {
    Recorded,     // its event line is written (or its run type names no event)
    Rejected,     // the event builder refused it or threw: bad input, never tried again
    NotRecorded,  // the event line could not be written: to be tried again
};

// Sends one command line, its event line carrying eventId (when not empty), reporting (never
// propagating) whatever the event builder throws.
SendOutcome SendOneCommandLine(const std::wstring& commandLine, const std::string& eventId = {});

// Records this process's own event without a sender thread, kept in a spool of its own until its
// line is written: one that cannot be written now is taken over by a later master.
void RecordOwnEvent(const std::wstring& commandLine);

// True from just before the sender thread is started until it ends. When the master's bounded wait
// for it runs out, the process ends without running static destructors, so the thread never meets a
// destroyed global.
extern std::atomic<bool> g_bSenderThreadRunning;
