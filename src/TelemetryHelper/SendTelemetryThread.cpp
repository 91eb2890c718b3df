#include "SendTelemetryThread.h"

#include <chrono>
#include <deque>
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

struct PendingEvent {
    std::wstring m_CommandLine;  // as queued
    std::string m_SpoolId;       // its spool entry, empty when none
};

// Sends one and settles it unless its line could not be written: then it joins `notRecorded`.
void SendAndSettle(PendingEvent event, EventSpool* pSpool, std::deque<PendingEvent>& notRecorded) {
    if (SendOneCommandLine(event.m_CommandLine, event.m_SpoolId) == SendOutcome::NotRecorded) {
        notRecorded.push_back(std::move(event));
    } else if (pSpool != nullptr) {
        pSpool->Settle(event.m_SpoolId);
    }
}

// The events whose lines could not be written, oldest first, until one fails again: the events
// path is still unusable then, and the rest wait for the next wake-up.
void TryAgain(std::deque<PendingEvent>& notRecorded, EventSpool* pSpool) {
    std::deque<PendingEvent> stillPending;
    while (!notRecorded.empty()) {
        PendingEvent event = std::move(notRecorded.front());
        notRecorded.pop_front();
        SendAndSettle(std::move(event), pSpool, stillPending);
        if (!stillPending.empty()) {
            break;
        }
    }
    for (PendingEvent& event : notRecorded) {
        stillPending.push_back(std::move(event));
    }
    notRecorded = std::move(stillPending);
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

void RecordOwnEvent(const std::wstring& commandLine) {
    const std::unique_ptr<EventSpool> pSpool = EventSpool::Open();
    const std::string id = pSpool ? pSpool->Keep(commandLine) : std::string();
    if (SendOneCommandLine(commandLine, id) != SendOutcome::NotRecorded && pSpool) {
        pSpool->Settle(id);
    }
}

unsigned __stdcall SendTelemetryThread(void* pEventSpool) {
    auto* pSpool = static_cast<EventSpool*>(pEventSpool);
    std::deque<PendingEvent> notRecorded;  // sender thread only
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
        TryAgain(notRecorded, pSpool);
        while (g_CommandLineQueue.Size() != 0) {
            PendingEvent event;
            event.m_CommandLine = g_CommandLineQueue.PopFront(&event.m_SpoolId);
            if (!event.m_CommandLine.empty()) {
                SendAndSettle(std::move(event), pSpool, notRecorded);
            }
        }
    }
    // What could not be written stays pending in the spool, for a later master.
    g_bSenderThreadRunning = false;
    _endthreadex(0);
    return 0;
}
