// The sender thread: takes the queued command lines one after the other and sends each through
// Master::SendTelemetryImpl. Started and stopped by the master's service loop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "Spool.h"
#include "Win32Api.h"

class EventSpool;

// What became of one command line.
enum class SendOutcome {
    Recorded,     // its event line is written (or its run type names no event)
    Rejected,     // the event builder refused it or threw: bad input, never tried again
    NotRecorded,  // the event line could not be written: to be tried again
};

// What the master shares with its sender thread besides the queue: the spool in which the thread
// settles each command line it is done with; the take-over of what masters that are gone left (the
// thread's first work, so that the first free-buffer signal never waits for it); a command line to
// send at once, whose writer waits for its line (the master could not keep it); and the command
// lines whose event line could not be written, which the thread tries again at each of its wake-ups
// (oldest first). Those are given up when the thread ends: what a spool keeps stays there for a
// later master, what none keeps is logged as lost with the reason.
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
    // True from just before the thread takes a command line off the queue until it is recorded or
    // held: the master's main thread, which sees the queue empty meanwhile, must not end on it.
    bool IsSending() const { return m_Sending.load() != 0; }
    void BeginSending() { ++m_Sending; }
    void EndSending() { --m_Sending; }
    // True while the thread holds an event that nothing durable keeps (no spool, and its line could
    // not be written), held for less than the hold bound (HeldEventsMs), or a command line to
    // send at once: the master serves on meanwhile, so that the event is tried again. Any thread.
    bool HoldsEventsToTryAgain() const;
    // Events the thread holds that nothing keeps. Any thread.
    unsigned HeldUnkept() const { return m_HeldUnkept.load(); }

    // Main thread: the command line sent at once (before anything queued; its writer waits for its
    // line), its line carrying eventId. Nothing when the thread did not get to it within dwWaitMs: it
    // is sent then, or held as any other.
    std::optional<SendOutcome> SendNow(std::wstring commandLine, std::string eventId, DWORD dwWaitMs);

    // Sender thread only: the take-over, then each entry taken over sent, oldest first, until one
    // cannot be written (the rest wait for the next wake-up).
    void TakeOverAndSend();
    // Sender thread only: sends one (its line carries eventId), settles it, or keeps it to be tried
    // again. bKept: a spool entry of that id keeps it.
    void Send(std::wstring commandLine, std::string eventId, bool bKept);
    // Sender thread only: the command line to send at once, if there is one.
    void SendUrgent();
    // Sender thread only: the ones not written yet, oldest first, until one fails again (the events
    // path is still unusable then, and the rest wait for the next wake-up).
    void TryAgain();
    // Sender thread only, at its end: what is held nowhere else gets one more try at a spool; what
    // cannot be kept there either is reported lost, with the reason its line could not be written.
    void KeepWhatIsLeft();
    // Whether a command line waits to be sent at once. Any thread.
    bool HasUrgent() const;

    // Sender thread only, at its very end: it has ended (the master's join learns it here even when
    // its wait on the thread's handle fails).
    void MarkEnded();
    // Main thread: waits until the thread has ended, dwWaitMs at most; true when it has.
    bool WaitUntilEnded(DWORD dwWaitMs);

private:
    using Clock = std::chrono::steady_clock;

    struct PendingEvent {
        std::wstring m_CommandLine;  // as queued
        std::string m_EventId;       // the id its line carries, empty when none
        bool m_bKept;                // a spool entry of that id keeps it
        Clock::time_point m_Since;   // when its line first failed
    };

    // Sends it and settles it: false when its line could not be written.
    bool SendAndSettle(const PendingEvent& event, SendOutcome* pOutcome = nullptr);
    // What the master reads of m_NotRecorded, kept up to date by the sender thread.
    void UpdateHeld();

    EventSpool* const m_pSpool;                  // the master's spool, null when it has none
    std::atomic<bool> m_bTakingOver;             // see IsTakingOver
    std::atomic<unsigned> m_Sending{0};          // see IsSending
    std::deque<PendingEvent> m_NotRecorded;      // sender thread only
    std::wstring m_LastFailure;                  // sender thread only: why the last line was not written
    std::atomic<unsigned> m_HeldUnkept{0};       // of m_NotRecorded, the ones nothing keeps
    std::atomic<std::int64_t> m_HeldSinceMs{0};  // steady-clock ms since which the oldest of them is held

    mutable std::mutex m_UrgentMutex;      // guards the four below
    std::condition_variable m_UrgentDone;  // a command line to send at once was sent
    std::optional<PendingEvent> m_Urgent;  // the command line to send at once, until the thread takes it
    std::uint64_t m_UrgentAsked = 0;       // command lines to send at once asked for so far
    std::uint64_t m_UrgentSent = 0;        // ... and sent, with the outcome of the last one:
    SendOutcome m_UrgentOutcome = SendOutcome::Recorded;

    std::mutex m_EndMutex;                // guards m_bEnded
    std::condition_variable m_EndSignal;  // the thread has ended
    bool m_bEnded = false;                // the thread has ended
};

// The thread procedure. Its argument is the master's SenderState.
unsigned __stdcall SendTelemetryThread(void* pSenderState);

// Sends one command line, its event line carrying eventId (when not empty), reporting (never
// propagating) whatever the event builder throws.
SendOutcome SendOneCommandLine(const std::wstring& commandLine, const std::string& eventId = {});

// True from just before the sender thread is started until it ends. When the master's bounded wait
// for it runs out, the process ends without running static destructors, so the thread never meets a
// destroyed global.
extern std::atomic<bool> g_bSenderThreadRunning;
