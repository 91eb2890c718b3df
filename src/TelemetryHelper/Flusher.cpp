#include "Flusher.h"

#include <chrono>

#include "EmitDiagnostic.h"
#include "EventSpool.h"
#include "FileFlush.h"
#include "TelemetryEventsPath.h"
#include "Timings.h"

namespace {

constexpr wchar_t kMethod[] = L"Flusher";
constexpr wchar_t kSourceFile[] = L"src\\TelemetryHelper\\Flusher";

CZString ErrorText(unsigned long dwErr) { return ZorvelUtilities::FormatLastErrorDisplayString(dwErr, true); }

}  // namespace

Flusher::~Flusher() { Stop(g_dwSenderThreadJoinMs); }

bool Flusher::Start() {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_bRunning) {
        return true;
    }
    m_bStop = false;
    // What was kept before the start (a master's own event) is the first group's.
    m_Waiting.m_bSpool = true;
    m_hThread.Reset(
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Flusher::ThreadProc, this, 0, nullptr)));
    m_bRunning = m_hThread != nullptr;
    return m_bRunning;
}

void Flusher::Kept() {
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_Waiting.m_bSpool = true;
        if (m_bRunning) {
            m_Wake.notify_all();
            return;
        }
    }
    FlushNow();
}

void Flusher::Written(const std::string& eventId, bool bKept) {
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_Waiting.m_Lines.emplace_back(eventId, bKept);
        if (m_bRunning) {
            m_Wake.notify_all();
            return;
        }
    }
    FlushNow();
}

void Flusher::FlushNow() {
    const std::lock_guard<std::mutex> group(m_GroupMutex);
    FlushGroup(TakeWork());
}

bool Flusher::Stop(DWORD dwWaitMs) {
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_bRunning) {
            return true;
        }
        m_bStop = true;
        m_Wake.notify_all();
    }
    if (WaitForSingleObject(m_hThread, dwWaitMs) != WAIT_OBJECT_0) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_bRunning = false;
    m_hThread.Reset();
    return true;
}

unsigned __stdcall Flusher::ThreadProc(void* pFlusher) {
    static_cast<Flusher*>(pFlusher)->Run();
    _endthreadex(0);
    return 0;
}

Flusher::Work Flusher::TakeWork() {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    Work work;
    std::swap(work, m_Waiting);
    return work;
}

void Flusher::Run() {
    const auto hasWork = [this] { return m_Waiting.m_bSpool || !m_Waiting.m_Lines.empty(); };
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            // Every wait is bounded: a wake-up that finds nothing looks again.
            while (!m_bStop && !hasWork()) {
                m_Wake.wait_for(lock, std::chrono::duration<double, std::milli>(g_dSenderWaitMs));
            }
            if (!hasWork()) {
                return;  // stopped, and nothing left
            }
            // The group: whatever else comes within the delay, unless the stop asks for it now.
            const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_dwFlushGroupMs);
            m_Wake.wait_until(lock, due, [this] { return m_bStop; });
        }
        const std::lock_guard<std::mutex> group(m_GroupMutex);
        FlushGroup(TakeWork());
    }
}

void Flusher::FlushGroup(const Work& work) {
    if (m_pSpool == nullptr && work.m_Lines.empty()) {
        return;
    }
    const bool bFlush = !SkipFlushes();
    if (work.m_bSpool && m_pSpool != nullptr && bFlush) {
        m_pSpool->Flush();
    }
    if (work.m_Lines.empty()) {
        return;
    }
    unsigned long dwErr = 0;
    const std::optional<std::wstring> eventsPath = ZorvelUtilities::TelemetryEventsPath();
    if (eventsPath && bFlush) {
        dwErr = ZorvelUtilities::FlushFileAt(*eventsPath);
        // A file made by the first line has a durable name only once its folder is flushed.
        if (dwErr == 0 || dwErr == 2) {
            const unsigned long dwFolderErr = ZorvelUtilities::FlushFolderOf(*eventsPath);
            dwErr = dwErr == 2 ? 0 : dwFolderErr;  // none there: telemetry off, nothing was written
        }
    }
    if (dwErr != 0) {
        // Not settled: the entries stay pending, and a later master finds their lines by their ids.
        ZDBG(kMethod, kSourceFile,
             "The events file could not be flushed, %u events stay pending in the spool: %s",
             static_cast<unsigned>(work.m_Lines.size()), ErrorText(dwErr));
        return;
    }
    if (m_pSpool != nullptr) {
        for (const auto& [eventId, bKept] : work.m_Lines) {
            if (bKept) {
                m_pSpool->Settle(eventId);
            }
        }
    }
}
