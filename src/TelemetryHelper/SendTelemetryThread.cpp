#include "SendTelemetryThread.h"

#include <chrono>
#include <thread>

#include "EmitDiagnostic.h"
#include "EventSpool.h"
#include "TelemetryError.h"
#include "TelemetryEventIdScope.h"
#include "TelemetryMaster.h"
#include "ThreadSafeWStringQueue.h"
#include "Timings.h"

std::atomic<bool> g_bSenderThreadRunning{false};

namespace {

constexpr wchar_t kSourceFile[] = L"src\\TelemetryHelper\\TelemetryMaster";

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

void RecordOwnEvent(const std::wstring& commandLine) {
    const std::unique_ptr<EventSpool> pSpool = EventSpool::Open();
    SenderState state(pSpool.get());
    state.Send(commandLine, pSpool ? pSpool->Keep(commandLine) : std::string());
    state.KeepWhatIsLeft();
}

void SenderState::Send(std::wstring commandLine, std::string spoolId) {
    PendingEvent event{std::move(commandLine), std::move(spoolId)};
    // Counted while it is sent, so that the master never sees it neither queued nor counted.
    const bool bUnkept = event.m_SpoolId.empty();
    if (bUnkept) {
        ++m_UnkeptCount;
    }
    if (!SendAndSettle(event)) {
        m_NotRecorded.push_back(std::move(event));
    } else if (bUnkept) {
        --m_UnkeptCount;
    }
}

void SenderState::TryAgain() {
    // An event leaves the list (and the count) only once written: the master never sees fewer
    // unkept events than there are.
    while (!m_NotRecorded.empty() && SendAndSettle(m_NotRecorded.front())) {
        if (m_NotRecorded.front().m_SpoolId.empty()) {
            --m_UnkeptCount;
        }
        m_NotRecorded.pop_front();
    }
}

void SenderState::KeepWhatIsLeft() {
    if (m_UnkeptCount == 0) {
        return;
    }
    std::unique_ptr<EventSpool> pOwnSpool = m_pSpool != nullptr ? nullptr : EventSpool::Open();
    EventSpool* pSpool = m_pSpool != nullptr ? m_pSpool : pOwnSpool.get();
    unsigned lost = 0;
    for (const PendingEvent& event : m_NotRecorded) {
        if (event.m_SpoolId.empty() && (pSpool == nullptr || pSpool->Keep(event.m_CommandLine).empty())) {
            ++lost;
        }
    }
    if (lost != 0) {
        ZDBG(L"SendTelemetryThread", kSourceFile,
             "%u events could be neither written nor kept in a spool, and are lost", lost);
    }
}

bool SenderState::SendAndSettle(const PendingEvent& event) {
    if (SendOneCommandLine(event.m_CommandLine, event.m_SpoolId) == SendOutcome::NotRecorded) {
        return false;
    }
    if (m_pSpool != nullptr) {
        m_pSpool->Settle(event.m_SpoolId);
    }
    return true;
}

unsigned __stdcall SendTelemetryThread(void* pSenderState) {
    auto* pState = static_cast<SenderState*>(pSenderState);
    const std::chrono::duration<double, std::milli> waitTime(g_dSenderWaitMs);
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
            std::string spoolId;
            std::wstring commandLine = g_CommandLineQueue.PopFront(&spoolId);
            if (!commandLine.empty()) {
                pState->Send(std::move(commandLine), std::move(spoolId));
            }
        }
    }
    // What could not be written stays pending in the spool, for a later master.
    pState->KeepWhatIsLeft();
    g_bSenderThreadRunning = false;
    _endthreadex(0);
    return 0;
}
