#include "TelemetryMaster.h"

#include <chrono>
#include <thread>

#include "EmitDiagnostic.h"
#include "SendTelemetryThread.h"
#include "ThreadSafeWStringQueue.h"
#include "Timings.h"

HANDLE g_hMasterMutex = nullptr;

namespace {

constexpr wchar_t kSourceFile[] = L"src\\TelemetryHelper\\TelemetryMaster";

void QueueAndWakeSender(const std::wstring& commandLine) {
    {
        const std::lock_guard<std::mutex> lock(g_WorkMutex);
        g_CommandLineQueue.Push(commandLine);
    }
    g_WorkSignal.notify_one();
}

}  // namespace

Master::Master() : m_SharedMemPtr(nullptr), m_MutexName("ZrvOrgV3DrvTelemHlprLock") {}

Master::~Master() { m_SharedMemPtr.reset(); }

bool Master::IsProcessStateRunning() {
    // Never owned and never waited on: the mutex only marks the name. Whoever creates it serves.
    g_hMasterMutex = CreateMutexW(nullptr, FALSE, m_MutexName);
    const DWORD dwErr = GetLastError();
    if (g_hMasterMutex == nullptr) {
        ZDBG(L"Master::IsProcessStateRunning", kSourceFile, "Mutex Not Created.  Error: %d",
             static_cast<int>(dwErr));
        return true;
    }
    return dwErr == ERROR_ALREADY_EXISTS;
}

bool Master::SendMessageToExistingInstance(const std::wstring& commandLine) {
    constexpr wchar_t kMethod[] = L"Master::SendMessageToExistingInstance";
    m_SharedMemPtr.reset(ZSharedMemory::Initialize(true));
    if (!m_SharedMemPtr) {
        ZDBG(kMethod, kSourceFile,
             "This process started as Slave but ended up as Master since  m_SharedMemPtr is NULL");
        m_ServeReason = ServeReason::HandOffNotSetUp;
        ProcessMessageFromNewInstance(commandLine);
        return true;
    }
    const bool written = m_SharedMemPtr->Write(commandLine);
    m_SharedMemPtr.reset();
    if (written) {
        return true;
    }
    ZDBG(kMethod, kSourceFile,
         "This process started as Slave but ended up as Master since  Write() return value is false");
    m_ServeReason = ServeReason::HandOffNotWritten;
    ProcessMessageFromNewInstance(commandLine);
    return true;
}

bool Master::ProcessMessageFromNewInstance(const std::wstring& commandLine) {
    constexpr wchar_t kMethod[] = L"Master::ProcessMessageFromNewInstance";
    m_SharedMemPtr.reset(ZSharedMemory::Initialize(false));
    if (!m_SharedMemPtr) {
        ZDBG(kMethod, kSourceFile, "Error in initializing ZSharedMemory::Initialize() m_SharedMemPtr");
        // Without a channel nobody can hand over, but this instance's own event is still sent.
        SendOneCommandLine(commandLine);
        return false;
    }

    g_StopMutex.lock();
    g_bSenderThreadRunning = true;
    const std::uintptr_t senderThread = _beginthreadex(nullptr, 0, SendTelemetryThread, nullptr, 0, nullptr);
    if (senderThread == 0) {
        g_bSenderThreadRunning = false;
        g_StopMutex.unlock();
        // No thread to send it: the own event goes out from here. Later instances find the buffer
        // never freed, time out and serve their events themselves.
        SendOneCommandLine(commandLine);
        return true;
    }
    HANDLE hSenderThread = reinterpret_cast<HANDLE>(senderThread);

    QueueAndWakeSender(commandLine);
    // The first free-buffer signal lets later instances write. Exactly one signal may circulate:
    // with two, two writers fill the buffer at once and a message is lost or read twice. The
    // creator of the name may issue it: nobody served before it (every master holds the name while
    // it serves, and takes the signal back before it lets the name go). So may an instance whose
    // hand-off timed out when its own set-up created the channel anew. One whose hand-off found no
    // channel may not: the creator of the name may still be setting the channel up, and issues it.
    if (m_ServeReason == ServeReason::CreatedName ||
        (m_ServeReason == ServeReason::HandOffNotWritten && ZSharedMemory::ReadEventCreatedHere())) {
        SetEvent(g_hReadEvent);
    }

    // A silent read at whose end the free-buffer signal was gone: some writer had taken the turn.
    bool turnWasTaken = false;
    for (;;) {
        std::wstring message;
        if (m_SharedMemPtr->Read(message)) {
            turnWasTaken = false;
            if (!message.empty()) {
                QueueAndWakeSender(message);
            }
            continue;
        }
        if (g_CommandLineQueue.Size() != 0) {
            ZDBG(kMethod, kSourceFile,
                 "Though nothing to read from slave on the shared memory after read timeout, we have "
                 "something in "
                 "queue, hence loop until the queue is empty. queue size: %d",
                 g_CommandLineQueue.Size());
            continue;
        }
        const DWORD dwPauseMs = ShutdownPauseMs();
        if (dwPauseMs != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(dwPauseMs));
        }
        // Before giving up the name, take the free-buffer signal: once it is ours no writer can
        // place a message that nobody would read; writers that wait time out and serve themselves.
        // When it is gone a writer holds the turn and its message is on the way: read on. Twice in a
        // row means the writer died holding the turn, and nothing can arrive any more.
        if (WaitForSingleObject(g_hReadEvent, 0) == WAIT_OBJECT_0 || turnWasTaken) {
            break;
        }
        turnWasTaken = true;
    }

    if (g_hMasterMutex != nullptr) {
        CloseHandle(g_hMasterMutex);
    }
    g_hMasterMutex = nullptr;
    g_StopMutex.unlock();
    g_WorkSignal.notify_all();
    ZDBG(kMethod, kSourceFile,
         "Nothing to read from slave on the Shared memory after timeout, hence exiting "
         "ProcessMessageFromNewInstance");
    m_SharedMemPtr.reset();
    if (WaitForSingleObject(hSenderThread, g_dwSenderThreadJoinMs) == WAIT_OBJECT_0) {
        g_bSenderThreadRunning = false;
    }
    CloseHandle(hSenderThread);
    hSenderThread = nullptr;
    return true;
}
