#include "TelemetryMaster.h"

#include <chrono>
#include <thread>

#include "EmitDiagnostic.h"
#include "HandOffTicket.h"
#include "SendTelemetryThread.h"
#include "TelemetrySwitch.h"
#include "ThreadSafeWStringQueue.h"
#include "Timings.h"

UniqueHandle g_hMasterMutex;

namespace {

constexpr wchar_t kSourceFile[] = L"src\\TelemetryHelper\\TelemetryMaster";
constexpr wchar_t kServeMethod[] = L"Master::ProcessMessageFromNewInstance";

void QueueAndWakeSender(const std::wstring& commandLine, const KeptEvent& kept) {
    {
        const std::lock_guard<std::mutex> lock(g_WorkMutex);
        g_CommandLineQueue.Push(commandLine, kept.m_EventId, kept.m_bKept);
    }
    g_WorkSignal.notify_one();
}

// The display text of an error code; the thread's last error stays as it was.
CZString ErrorText(DWORD dwErr) {
    const Diagnostics::LastErrorKeeper keeper;
    return ZorvelUtilities::FormatLastErrorDisplayString(dwErr, true);
}

// Takes the free-buffer signal if it is there; the caller then holds it.
bool TakeFreeBufferSignal() { return WaitForSingleObject(g_hReadEvent, 0) == WAIT_OBJECT_0; }

void LogQueuedWork() {
    ZDBG(kServeMethod, kSourceFile,
         "Though nothing to read from slave on the shared memory after read timeout, we have something in "
         "queue, hence loop until the queue is empty. queue size: %d",
         static_cast<int>(g_CommandLineQueue.Size()));
}

}  // namespace

Master::Master() : m_SharedMemPtr(nullptr), m_MutexName("ZrvOrgV3DrvTelemHlprLock") {}

Master::~Master() { m_SharedMemPtr.reset(); }

bool Master::IsProcessStateRunning() {
    // Whoever makes the name owns the mutex, in the same call: the owner is the channel's one reader.
    HANDLE hMutex = CreateMutexW(nullptr, TRUE, m_MutexName);
    const DWORD dwErr = GetLastError();
    g_hMasterMutex.Reset(hMutex);
    if (g_hMasterMutex == nullptr) {
        ZDBG(L"Master::IsProcessStateRunning", kSourceFile, "Mutex Not Created.  Error: %d",
             static_cast<int>(dwErr));
        return true;
    }
    if (dwErr == ERROR_ALREADY_EXISTS) {
        return true;
    }
    m_Ownership = Ownership::Clean;
    return false;
}

bool Master::SendMessageToExistingInstance(const std::wstring& commandLine) {
    // The event's id from here on, wherever it is kept or recorded: a copy that a reader kept and
    // one this process records itself are known to be the same event.
    const HandOffTicket ticket = HandOffTicket::New();
    m_HandOffEventId = ticket.EventId();
    if (g_hMasterMutex == nullptr) {
        // A writer must hold the name while it holds the turn: one that does not could carry the
        // free-buffer signal across a new election, whose owner would issue a second one.
        ZDBG(L"Master::SendMessageToExistingInstance", kSourceFile,
             "This process holds no election name, so it records its own event itself");
        RecordOwnEvent(commandLine);
        return true;
    }
    m_SharedMemPtr.reset(ZSharedMemory::Initialize(true));
    if (!m_SharedMemPtr) {
        ServeOrRecordOwnEvent(commandLine, L"m_SharedMemPtr is NULL");
        return true;
    }
    HandOffResult result = m_SharedMemPtr->Write(commandLine, ticket);
    if (result == HandOffResult::Unanswered) {
        // Kept before it is withdrawn: a take-over that meets a copy of it in the spool of a reader
        // that died with it then finds it here, and leaves that copy alone.
        m_pSpool = EventSpool::Open();
        m_OwnEvent = Keep(commandLine, m_HandOffEventId);
        result = m_SharedMemPtr->WithdrawUnanswered(ticket);
        if (result != HandOffResult::NotKept && m_OwnEvent.m_bKept) {
            m_pSpool->Settle(m_OwnEvent.m_EventId);  // a reader keeps it
        }
    }
    m_SharedMemPtr.reset();
    if (result == HandOffResult::NotWritten) {
        ServeOrRecordOwnEvent(commandLine, L"Write() return value is false");
    } else if (result == HandOffResult::NotKept) {
        ServeOrRecordOwnEvent(commandLine, L"no reader kept the message in time");
    }
    return true;
}

void Master::ServeOrRecordOwnEvent(const std::wstring& commandLine, const wchar_t* reason) {
    constexpr wchar_t kMethod[] = L"Master::SendMessageToExistingInstance";
    const DWORD dwWait = WaitForSingleObject(g_hMasterMutex, 0);
    if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED) {
        m_Ownership = dwWait == WAIT_OBJECT_0 ? Ownership::Clean : Ownership::Abandoned;
        ZDBG(kMethod, kSourceFile, "This process started as Slave but ended up as Master since  %s", reason);
        ProcessMessageFromNewInstance(commandLine);
        return;
    }
    // The owner is alive and reads the channel; a second reader beside it could take its signal.
    ZDBG(kMethod, kSourceFile,
         "This process started as Slave and could not hand over since  %s; another instance serves, so "
         "it records its own event itself",
         reason);
    RecordOwnEvent(commandLine);
}

void Master::RecordOwnEvent(const std::wstring& commandLine) {
    if (!m_pSpool) {
        m_pSpool = EventSpool::Open();
    }
    if (!m_OwnEvent.m_bKept) {
        m_OwnEvent = Keep(commandLine, m_HandOffEventId);
    }
    SenderState here(m_pSpool.get(), false);
    here.Send(commandLine, m_OwnEvent.m_EventId, m_OwnEvent.m_bKept);
    here.KeepWhatIsLeft();
    m_pSpool.reset();
}

bool Master::ProcessMessageFromNewInstance(const std::wstring& commandLine) {
    m_SharedMemPtr.reset(ZSharedMemory::Initialize(false));
    if (!m_SharedMemPtr) {
        ZDBG(kServeMethod, kSourceFile, "Error in initializing ZSharedMemory::Initialize() m_SharedMemPtr");
        // Nobody can hand over, but this instance's own event is still sent.
        GiveUpOwnership(m_Ownership == Ownership::Clean);
        RecordOwnEvent(commandLine);
        return false;
    }

    // The own event is kept before the sender starts: its take-over of gone masters' spools then
    // finds it here and leaves a copy of it there alone (a hand-off that failed half-way).
    if (!m_pSpool) {
        m_pSpool = EventSpool::Open();
    }
    if (!m_OwnEvent.m_bKept) {
        m_OwnEvent = Keep(commandLine, m_HandOffEventId);
    }
    const KeptEvent own = m_OwnEvent;
    m_pSenderState = std::make_unique<SenderState>(m_pSpool.get(), true);
    g_StopMutex.lock();
    g_bSenderThreadRunning = true;
    UniqueHandle hSenderThread(reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, SendTelemetryThread, m_pSenderState.get(), 0, nullptr)));
    if (hSenderThread == nullptr) {
        g_bSenderThreadRunning = false;
        g_StopMutex.unlock();
        // No thread to send what others would hand over: the channel is closed before any signal is
        // issued, and the own event goes out from here. What gone masters left stays for later.
        m_SharedMemPtr.reset();
        GiveUpOwnership(m_Ownership == Ownership::Clean);
        SenderState here(m_pSpool.get(), false);
        here.Send(commandLine, own.m_EventId, own.m_bKept);
        here.KeepWhatIsLeft();
        m_pSenderState.reset();
        m_pSpool.reset();
        return true;
    }

    QueueAndWakeSender(commandLine, own);
    IssueFirstFreeBufferSignal();
    ServeUntilSilent();

    // The free-buffer signal is withdrawn (taken by the last silent read): the next owner issues one.
    GiveUpOwnership(true);
    g_hMasterMutex.Reset();
    g_StopMutex.unlock();
    g_WorkSignal.notify_all();
    ZDBG(kServeMethod, kSourceFile,
         "Nothing to read from slave on the Shared memory after timeout, hence exiting "
         "ProcessMessageFromNewInstance");
    m_SharedMemPtr.reset();
    // A wait that failed rather than ran out says nothing about the thread; its own flag does.
    if (WaitForSingleObject(hSenderThread, g_dwSenderThreadJoinMs) == WAIT_OBJECT_0 ||
        !g_bSenderThreadRunning) {
        g_bSenderThreadRunning = false;
        m_pSenderState.reset();
        m_pSpool.reset();
    } else {
        // The thread may still use both until the process ends: they are left to the end, and the
        // spool's file, still locked until then, to the next master.
        static_cast<void>(m_pSenderState.release());
        static_cast<void>(m_pSpool.release());
    }
    return true;
}

KeptEvent Master::Keep(const std::wstring& commandLine, const std::string& eventId) {
    // An empty message is not sent, so nothing is kept for it.
    if (!m_pSpool || commandLine.empty()) {
        return KeptEvent{eventId, false};
    }
    std::string keptId = m_pSpool->Keep(commandLine, eventId);
    return keptId.empty() ? KeptEvent{eventId, false} : KeptEvent{std::move(keptId), true};
}

void Master::KeepClaimAndQueue(const ReceivedMessage& message) {
    if (message.m_Text.empty()) {
        return;  // no message: none written, withdrawn by its writer, or not written whole
    }
    if (!message.m_Ticket) {
        // A writer that waits for no acknowledgement (an earlier version's): kept and queued.
        QueueAndWakeSender(message.m_Text, Keep(message.m_Text, std::string()));
        return;
    }
    // Kept under its writer's id before it is claimed: from the claim on, the writer counts on this
    // process, and a kill after the claim leaves the copy to the next master.
    const std::string eventId = message.m_Ticket->EventId();
    const KeptEvent kept = Keep(message.m_Text, eventId);
    // A writer that waits for an acknowledgement ends once it has one: claimed without a copy in
    // the spool, its event would die with this process, and claimed without telling it, it would
    // record the event as well. Such a message is declined, unclaimed: its writer's wait runs out
    // and it records the event itself. A writer without the event (it takes the free-buffer signal
    // coming back as the answer) would end on that signal, so its message is taken in any case.
    // With telemetry off nothing is kept, or recorded: there is nothing to leave to the writer.
    DWORD dwAckError = ERROR_SUCCESS;
    const UniqueHandle hAck(ZSharedMemory::OpenAcknowledgement(*message.m_Ticket, dwAckError));
    const bool bSafe = kept.m_bKept || ZorvelUtilities::ActiveTelemetrySwitch().m_bOff;
    if (dwAckError != ERROR_FILE_NOT_FOUND && (!bSafe || !hAck)) {
        if (kept.m_bKept) {
            m_pSpool->Settle(eventId);
        }
        if (hAck) {
            ZDBG(kServeMethod, kSourceFile,
                 "A message that could not be kept in the spool is left to its writer, which records it "
                 "itself");
        } else {
            ZDBG(kServeMethod, kSourceFile,
                 "A message whose writer cannot be told that it is kept (%s) is left to its writer, which "
                 "records it itself",
                 ErrorText(dwAckError));
        }
        return;
    }
    if (!m_SharedMemPtr->Claim(message)) {
        if (kept.m_bKept) {
            m_pSpool->Settle(eventId);
        }
        ZDBG(kServeMethod, kSourceFile,
             "A message whose writer withdrew it before it was claimed is left to its writer");
        return;
    }
    // Told before the sender is woken: the writer waits for this, not for the sender's start. A
    // kill in between leaves the kept copy to the next master, as a kill before the queueing would.
    if (hAck && !ZSharedMemory::Acknowledge(hAck)) {
        // The claim was made: the writer, not told, cannot tell this from a buffer that another
        // writer's message overwrote, and records the event too, under the same id.
        ZDBG(kServeMethod, kSourceFile,
             "The writer of event %s could not be told that its message is kept (%s); it records the "
             "event as well, under the same id",
             eventId, ErrorText(GetLastError()));
    }
    QueueAndWakeSender(message.m_Text, kept);
}

void Master::IssueFirstFreeBufferSignal() {
    // An owner that ended abnormally may have left a signal in the read event, or a message with
    // its write event still set: both are taken, the message kept as any other.
    bool bTookSignal = TakeFreeBufferSignal();
    ReceivedMessage left;
    if (m_SharedMemPtr->TakeLeftMessage(left)) {
        bTookSignal = true;
        KeepClaimAndQueue(left);
        m_SharedMemPtr->EmptyBuffer();
        ZDBG(kServeMethod, kSourceFile,
             "A message that a master which ended abnormally left in the shared memory was taken");
    }
    // Without a clean take of the mutex, a new read event, or a signal taken here, a writer may still
    // hold the turn of the owner before: no signal then, and a lost one is restored by the reads.
    if (m_Ownership == Ownership::Clean || ZSharedMemory::ReadEventCreatedHere() || bTookSignal) {
        SetEvent(g_hReadEvent);
    }
}

void Master::ServeUntilSilent() {
    bool bSignalGoneBefore = false;  // the previous read was silent and found the signal gone
    for (;;) {
        // Kept and claimed before the buffer is freed: its writer ends only once it is safe.
        ReceivedMessage message;
        if (m_SharedMemPtr->Read(message)) {
            KeepClaimAndQueue(message);
            m_SharedMemPtr->FinishRead();
            bSignalGoneBefore = false;
            continue;
        }
        // What the sender takes over from gone masters counts as queued work until it has been sent
        // once; an event that could not be written does not hold the master (it stays in its spool,
        // or is logged as lost when nothing keeps it).
        const bool bNothingQueued = g_CommandLineQueue.Size() == 0 && !m_pSenderState->IsTakingOver();
        if (bNothingQueued) {
            const DWORD dwPauseMs = ShutdownPauseMs();
            if (dwPauseMs != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(dwPauseMs));
            }
        }
        if (TakeFreeBufferSignal()) {
            // Kept when stopping: no writer can then place a message that nobody would read.
            if (bNothingQueued) {
                return;
            }
            LogQueuedWork();
            SetEvent(g_hReadEvent);
            bSignalGoneBefore = false;
            continue;
        }
        if (!bNothingQueued) {
            LogQueuedWork();
        }
        // Gone: a writer may be filling the buffer, and its message comes within the next read.
        if (!bSignalGoneBefore) {
            bSignalGoneBefore = true;
            continue;
        }
        RestoreFreeBufferSignal();
        bSignalGoneBefore = false;
    }
}

void Master::RestoreFreeBufferSignal() {
    // A message left in the buffer is not taken: a writer that waits for its acknowledgement takes
    // care of its own (it withdraws it and records it itself), and one read already by a reader that
    // does not empty the buffer must not be recorded again.
    ZDBG(kServeMethod, kSourceFile,
         "The free-buffer signal was gone for two silent reads and is issued again; had a writer "
         "only stalled that long, two may now write at once, and each takes care of its own message");
    SetEvent(g_hReadEvent);
}

void Master::GiveUpOwnership(bool bNoSignalInCirculation) {
    if (m_Ownership != Ownership::None) {
        if (bNoSignalInCirculation) {
            ReleaseMutex(g_hMasterMutex);
        } else {
            // Left owned until the process ends, which abandons it: on Windows the owning thread's
            // end does, in our Linux layer the last close, so the handle is not closed before.
            m_bAbandonAtExit = true;
        }
    }
    m_Ownership = Ownership::None;
}
