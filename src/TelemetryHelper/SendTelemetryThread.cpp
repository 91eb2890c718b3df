#include "SendTelemetryThread.h"

#include <chrono>
#include <thread>

#include "EmitDiagnostic.h"
#include "EventSpool.h"
#include "HandOffTicket.h"
#include "TelemetryError.h"
#include "TelemetryEventIdScope.h"
#include "TelemetryMaster.h"
#include "ThreadSafeWStringQueue.h"
#include "Timings.h"
#include "ZSharedMemory.h"

std::atomic<bool> g_bSenderThreadRunning{false};

namespace {

constexpr wchar_t kSourceFile[] = L"src\\TelemetryHelper\\TelemetryMaster";

// A kept copy of a handed-over event, found in a spool of a process that is gone, whose message
// the buffer still holds open or claimed: its writer counts on a reader for it (docs/HAND_OFF.md).
bool MustTakeOver(const std::string& eventId) {
    const std::optional<std::uint64_t> ticket = HandOffTicket::TicketOfEventId(eventId);
    return ticket.has_value() && ZSharedMemory::ClaimForTakeOver(*ticket);
}

}  // namespace

SendOutcome SendOneCommandLine(const std::wstring& commandLine, const std::string& eventId) {
    const DWORD dwDelayMs = SendDelayMs();
    if (dwDelayMs != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(dwDelayMs));
    }
    const ZorvelUtilities::TelemetryEventIdScope idScope(eventId);
    ZorvelUtilities::SetLastTelemetryError(0);
    try {
        if (Master::SendTelemetryImpl(commandLine)) {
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
    bool bWriting = true;
    for (SpoolEntry& entry : m_pSpool->TakeOver(&MustTakeOver)) {
        PendingEvent event{std::move(entry.m_CommandLine), std::move(entry.m_Id), true};
        if (bWriting && SendAndSettle(event)) {
            continue;
        }
        bWriting = false;
        m_NotRecorded.push_back(std::move(event));
    }
    m_bTakingOver = false;
}

void SenderState::Send(std::wstring commandLine, std::string eventId, bool bKept) {
    PendingEvent event{std::move(commandLine), std::move(eventId), bKept};
    if (!SendAndSettle(event)) {
        m_NotRecorded.push_back(std::move(event));
    }
}

void SenderState::TryAgain() {
    while (!m_NotRecorded.empty() && SendAndSettle(m_NotRecorded.front())) {
        m_NotRecorded.pop_front();
    }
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
}

bool SenderState::SendAndSettle(const PendingEvent& event) {
    if (SendOneCommandLine(event.m_CommandLine, event.m_EventId) == SendOutcome::NotRecorded) {
        m_LastFailure = ZorvelUtilities::LastTelemetryErrorText().Str();
        return false;
    }
    if (m_pSpool != nullptr && event.m_bKept) {
        m_pSpool->Settle(event.m_EventId);
    }
    return true;
}

unsigned __stdcall SendTelemetryThread(void* pSenderState) {
    auto* pState = static_cast<SenderState*>(pSenderState);
    const std::chrono::duration<double, std::milli> waitTime(g_dSenderWaitMs);
    pState->TakeOverAndSend();
    for (;;) {
        {
            // The deadline is taken once: a wake-up that finds the queue empty (the master's
            // shutdown notification among them) sleeps on until it.
            std::unique_lock<std::mutex> lock(g_WorkMutex);
            g_WorkSignal.wait_until(lock, std::chrono::steady_clock::now() + waitTime,
                                    [] { return g_CommandLineQueue.Size() != 0; });
        }
        if (g_StopMutex.try_lock()) {
            g_StopMutex.unlock();
            break;
        }
        pState->TryAgain();
        while (g_CommandLineQueue.Size() != 0) {
            std::string eventId;
            bool bKept = false;
            std::wstring commandLine = g_CommandLineQueue.PopFront(&eventId, &bKept);
            if (!commandLine.empty()) {
                pState->Send(std::move(commandLine), std::move(eventId), bKept);
            }
        }
    }
    // What could not be written stays pending in the spool, for a later master.
    pState->KeepWhatIsLeft();
    g_bSenderThreadRunning = false;
    _endthreadex(0);
    return 0;
}
