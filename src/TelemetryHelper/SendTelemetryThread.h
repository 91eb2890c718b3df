// The sender thread: takes the queued command lines one after the other and sends each through
// Master::SendTelemetryImpl. Started and stopped by the master's service loop.
#pragma once

#include <atomic>
#include <deque>
#include <string>

#include "Win32Api.h"

class EventSpool;

// What the master shares with its sender thread besides the queue: the spool in which the thread
// settles each command line it is done with, the take-over of what masters that are gone left
// (the thread's first work, so that the first free-buffer signal never waits for it), and the
// command lines whose event line could not be written, which the thread tries again at each of its
// wake-ups (oldest first). Those are given up when the thread ends: what a spool keeps stays there
// for a later master, what none keeps is logged as lost with the reason.
class SenderState {
public:
    // bTakeOver: the thread takes over gone masters' spools before anything else (pSpool not null).
    SenderState(EventSpool* pSpool, bool bTakeOver)
        : m_pSpool(pSpool), m_bTakingOver(bTakeOver && pSpool != nullptr) {}
    SenderState(const SenderState&) = delete;
    SenderState& operator=(const SenderState&) = delete;

    // True until the take-over's entries have each been sent once (or kept to be tried again):
    // the master serves on meanwhile. Any thread.
    bool IsTakingOver() const { return m_bTakingOver.load(); }

    // Sender thread only: the take-over, then each entry taken over sent, oldest first, until one
    // cannot be written (the rest wait for the next wake-up).
    void TakeOverAndSend();
    // Sender thread only: sends one (its line carries eventId), settles it, or keeps it to be tried
    // again. bKept: a spool entry of that id keeps it.
    void Send(std::wstring commandLine, std::string eventId, bool bKept);
    // Sender thread only: the ones not written yet, oldest first, until one fails again (the events
    // path is still unusable then, and the rest wait for the next wake-up).
    void TryAgain();
    // Sender thread only, at its end: what is held nowhere else gets one more try at a spool; what
    // cannot be kept there either is reported lost, with the reason its line could not be written.
    void KeepWhatIsLeft();

private:
    struct PendingEvent {
        std::wstring m_CommandLine;  // as queued
        std::string m_EventId;       // the id its line carries, empty when none
        bool m_bKept;                // a spool entry of that id keeps it
    };

    // Sends it and settles it: false when its line could not be written.
    bool SendAndSettle(const PendingEvent& event);

    EventSpool* const m_pSpool;              // the master's spool, null when it has none
    std::atomic<bool> m_bTakingOver;         // see IsTakingOver
    std::deque<PendingEvent> m_NotRecorded;  // sender thread only
    std::wstring m_LastFailure;              // sender thread only: why the last line was not written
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

// True from just before the sender thread is started until it ends. When the master's bounded wait
// for it runs out, the process ends without running static destructors, so the thread never meets a
// destroyed global.
extern std::atomic<bool> g_bSenderThreadRunning;
