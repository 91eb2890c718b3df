#include "SendTelemetryThread.h"

#include <algorithm>
#include <thread>

#include "EmitDiagnostic.h"
#include "EventSpool.h"
#include "FileFlush.h"
#include "TelemetryError.h"
#include "TelemetryEventIdScope.h"
#include "TelemetryEventsPath.h"
#include "TelemetryMaster.h"
#include "TelemetrySwitch.h"
#include "ThreadSafeWStringQueue.h"
#include "Timings.h"
#include "ZSharedMemory.h"

std::atomic<bool> g_bSenderThreadRunning{false};

namespace {

constexpr wchar_t kSourceFile[] = L"src\\TelemetryHelper\\TelemetryMaster";

std::int64_t SteadyMs(std::chrono::steady_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

// A line that no spool keeps, durable at once (its folder too: the line may have made the file).
void FlushEventsFile() {
    if (const std::optional<std::wstring> eventsPath = ZorvelUtilities::TelemetryEventsPath()) {
        ZorvelUtilities::FlushFileAt(*eventsPath);
        ZorvelUtilities::FlushFolderOf(*eventsPath);
    }
}

}  // namespace

SendOutcome SendOneCommandLine(const std::wstring& commandLine, const std::string& eventId) {
    const DWORD dwDelayMs = SendDelayMs();
    if (dwDelayMs != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(dwDelayMs));
    }
    const ZorvelUtilities::TelemetryEventIdScope idScope(eventId);
    // Every event that reaches a sender is one the environment of its own process let through (a
    // master's own event, or one another process handed over): the policies alone decide now.
    const ZorvelUtilities::PolicySwitchScope policyOnly;
    ZorvelUtilities::SetLastTelemetryError(0);
    ZorvelUtilities::SetLastTelemetryEventStood(false);
    try {
        if (Master::SendTelemetryImpl(commandLine)) {
            if (ZorvelUtilities::LastTelemetryEventStood()) {
                // Handed on twice (its writer recorded it too, or a take-over sent what a master that
                // ended had written): a duplicate that the events file never holds.
                ZDBG(L"SendTelemetryThread", kSourceFile,
                     "The line of event %s stands in the events file already; it is not recorded again",
                     eventId);
            }
            return SendOutcome::Recorded;
        }
        return ZorvelUtilities::LastTelemetryError() != 0 ? SendOutcome::NotRecorded : SendOutcome::Rejected;
    } catch (...) {
        // The command line is done with: bad input is never tried again.
        ZDBG(L"SendTelemetryThread", kSourceFile,
             "SendTelemetryThread Exception thrown while processing telemetry data : %s", commandLine);
        return SendOutcome::Rejected;
    }
}

void SenderState::TakeOverAndSend() {
    if (!m_bTakingOver) {
        return;
    }
    // Every entry a gone process left pending is sent, whatever else holds a copy of it (its writer,
    // a live master, a line already written): the events file takes each id once.
    bool bWriting = true;
    for (SpoolEntry& entry : m_pSpool->TakeOver()) {
        PendingEvent event{std::move(entry.m_CommandLine), std::move(entry.m_Id), true, Clock::now()};
        if (bWriting && SendAndSettle(event)) {
            continue;
        }
        bWriting = false;
        m_NotRecorded.push_back(std::move(event));
    }
    UpdateHeld();
    m_bTakingOver = false;
}

void SenderState::Send(std::wstring commandLine, std::string eventId, bool bKept) {
    PendingEvent event{std::move(commandLine), std::move(eventId), bKept, Clock::now()};
    if (!SendAndSettle(event)) {
        m_NotRecorded.push_back(std::move(event));
        UpdateHeld();
    }
}

bool SenderState::HasUrgent() const {
    const std::lock_guard<std::mutex> lock(m_UrgentMutex);
    return m_Urgent.has_value();
}

std::optional<SendOutcome> SenderState::SendNow(std::wstring commandLine, std::string eventId,
                                                DWORD dwWaitMs) {
    std::uint64_t asked = 0;
    {
        const std::lock_guard<std::mutex> lock(m_UrgentMutex);
        m_Urgent = PendingEvent{std::move(commandLine), std::move(eventId), false, Clock::now()};
        asked = ++m_UrgentAsked;
    }
    {
        // Under the work mutex, so that the thread cannot miss it between its look and its sleep.
        const std::lock_guard<std::mutex> lock(g_WorkMutex);
    }
    g_WorkSignal.notify_all();
    std::unique_lock<std::mutex> lock(m_UrgentMutex);
    if (!m_UrgentDone.wait_for(lock, std::chrono::milliseconds(dwWaitMs),
                               [&] { return m_UrgentSent >= asked; })) {
        return std::nullopt;
    }
    return m_UrgentOutcome;
}

void SenderState::SendUrgent() {
    std::optional<PendingEvent> urgent;
    // Counted before it stops being urgent, as a queued one is before it leaves the queue.
    BeginSending();
    {
        const std::lock_guard<std::mutex> lock(m_UrgentMutex);
        urgent.swap(m_Urgent);
    }
    if (!urgent) {
        EndSending();
        return;
    }
    SendOutcome outcome = SendOutcome::Recorded;
    if (!SendAndSettle(*urgent, &outcome)) {
        m_NotRecorded.push_back(std::move(*urgent));
        UpdateHeld();
    } else if (m_pSpool != nullptr) {
        // Its writer is answered once the line is durable: it was kept nowhere else.
        m_pSpool->FlushNow();
    }
    {
        const std::lock_guard<std::mutex> lock(m_UrgentMutex);
        ++m_UrgentSent;
        m_UrgentOutcome = outcome;
    }
    EndSending();
    m_UrgentDone.notify_all();
}

void SenderState::TryAgain() {
    while (!m_NotRecorded.empty() && SendAndSettle(m_NotRecorded.front())) {
        m_NotRecorded.pop_front();
    }
    UpdateHeld();
}

void SenderState::UpdateHeld() {
    unsigned held = 0;
    std::int64_t sinceMs = 0;
    for (const PendingEvent& event : m_NotRecorded) {
        if (!event.m_bKept) {
            if (held++ == 0) {
                sinceMs = SteadyMs(event.m_Since);
            }
        }
    }
    m_HeldSinceMs = sinceMs;
    m_HeldUnkept = held;
}

bool SenderState::HoldsEventsToTryAgain() const {
    if (HasUrgent()) {
        return true;
    }
    if (m_HeldUnkept.load() == 0) {
        return false;
    }
    return SteadyMs(Clock::now()) - m_HeldSinceMs.load() < static_cast<std::int64_t>(HeldEventsMs());
}

void SenderState::KeepWhatIsLeft() {
    std::unique_ptr<EventSpool> pOwnSpool;
    EventSpool* pSpool = m_pSpool;
    unsigned lost = 0;
    for (const PendingEvent& event : m_NotRecorded) {
        if (event.m_bKept) {
            continue;  // pending in its spool, for a later master
        }
        if (pSpool == nullptr && !pOwnSpool) {
            pOwnSpool = EventSpool::Open();
            pSpool = pOwnSpool.get();
        }
        if (pSpool == nullptr || pSpool->Keep(event.m_CommandLine, event.m_EventId).empty()) {
            ++lost;
        }
    }
    if (lost != 0) {
        ZDBG(L"SendTelemetryThread", kSourceFile,
             "%u events could be neither written nor kept in a spool, and are lost: %s", lost, m_LastFailure);
    }
    // What the spool kept just now, and what waits for the flusher, durable before the end.
    if (pSpool != nullptr) {
        pSpool->FlushNow();
    }
    m_NotRecorded.clear();
    UpdateHeld();
}

bool SenderState::SendAndSettle(const PendingEvent& event, SendOutcome* pOutcome) {
    const SendOutcome outcome = SendOneCommandLine(event.m_CommandLine, event.m_EventId);
    if (pOutcome != nullptr) {
        *pOutcome = outcome;
    }
    if (outcome == SendOutcome::NotRecorded) {
        m_LastFailure = ZorvelUtilities::LastTelemetryErrorText().Str();
        return false;
    }
    if (outcome == SendOutcome::Rejected) {
        // No line: nothing to wait for.
        if (m_pSpool != nullptr && event.m_bKept) {
            m_pSpool->Settle(event.m_EventId);
        }
        return true;
    }
    // Settled only once the line is durable (Flusher.h); a line that no spool keeps is flushed at
    // once, as it is all there is of its event.
    if (m_pSpool != nullptr && event.m_bKept && SettleBeforeFlush()) {
        m_pSpool->Settle(event.m_EventId);  // the old order, which a test shows failing
        m_pSpool->Written(event.m_EventId, false);
    } else if (m_pSpool != nullptr) {
        m_pSpool->Written(event.m_EventId, event.m_bKept);
    } else {
        FlushEventsFile();
    }
    return true;
}

void SenderState::MarkEnded() {
    // Notified under the lock: the master may destroy this object as soon as it sees the flag.
    const std::lock_guard<std::mutex> lock(m_EndMutex);
    m_bEnded = true;
    m_EndSignal.notify_all();
}

bool SenderState::WaitUntilEnded(DWORD dwWaitMs) {
    std::unique_lock<std::mutex> lock(m_EndMutex);
    return m_EndSignal.wait_for(lock, std::chrono::milliseconds(dwWaitMs), [this] { return m_bEnded; });
}

unsigned __stdcall SendTelemetryThread(void* pSenderState) {
    auto* pState = static_cast<SenderState*>(pSenderState);
    const std::chrono::duration<double, std::milli> waitTime(g_dSenderWaitMs);
    pState->TakeOverAndSend();
    for (;;) {
        {
            // The deadline is taken once: a wake-up that finds nothing to do (the master's shutdown
            // notification among them) sleeps on until it.
            std::unique_lock<std::mutex> lock(g_WorkMutex);
            g_WorkSignal.wait_until(lock, std::chrono::steady_clock::now() + waitTime, [pState] {
                return g_CommandLineQueue.Size() != 0 || pState->HasUrgent();
            });
        }
        if (g_StopMutex.try_lock()) {
            g_StopMutex.unlock();
            break;
        }
        pState->SendUrgent();
        pState->TryAgain();
        while (g_CommandLineQueue.Size() != 0) {
            std::string eventId;
            bool bKept = false;
            // Counted before it leaves the queue: at every moment the event is queued, being sent, or
            // recorded or held, so the master never finds it nowhere and ends.
            pState->BeginSending();
            std::wstring commandLine = g_CommandLineQueue.PopFront(&eventId, &bKept);
            if (!commandLine.empty()) {
                pState->Send(std::move(commandLine), std::move(eventId), bKept);
            }
            pState->EndSending();
            // A writer waiting for its line goes before the rest of the queue.
            pState->SendUrgent();
        }
    }
    // What could not be written stays pending in the spool, for a later master.
    pState->SendUrgent();
    pState->KeepWhatIsLeft();
    pState->MarkEnded();
    g_bSenderThreadRunning = false;
    _endthreadex(0);
    return 0;
}
