#include "TelemetryMaster.h"

#include <chrono>
#include <thread>

#include "EmitDiagnostic.h"
#include "HandOffTicket.h"
#include "SendTelemetryThread.h"
#include "TelemetryEventsPath.h"
#include "TelemetrySwitch.h"
#include "ThreadSafeWStringQueue.h"
#include "Timings.h"

UniqueHandle g_hMasterMutex;

namespace {

constexpr wchar_t kSourceFile[] = L"src\\TelemetryHelper\\TelemetryMaster";
constexpr wchar_t kServeMethod[] = L"Master::ProcessMessageFromNewInstance";
constexpr wchar_t kHandOffMethod[] = L"Master::SendMessageToExistingInstance";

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

// This process's own event is decided by its own environment: off, it is neither recorded nor
// handed over, whatever the process that serves says. Said once.
bool OwnEventIsOff(const wchar_t* method) {
    const ZorvelUtilities::TelemetrySwitch& own = ZorvelUtilities::EnvironmentTelemetrySwitch();
    if (own.m_bOff) {
        ZDBG(method, kSourceFile,
             "Telemetry is off (%s) for this instance's own event: it is neither recorded nor handed over",
             own.m_Reason);
    }
    return own.m_bOff;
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
    if (OwnEventIsOff(kHandOffMethod)) {
        return true;
    }
    // The event's id from here on, wherever it is kept or recorded: a copy that a reader kept and
    // one this process records itself are known to be the same event.
    const HandOffTicket ticket = HandOffTicket::New();
    m_HandOffTicket = ticket;  // its id is written out only when a fall-back needs it
    if (g_hMasterMutex == nullptr) {
        // A writer must hold the name while it holds the turn: one that does not could carry the
        // free-buffer signal across a new election, whose owner would issue a second one.
        ZDBG(kHandOffMethod, kSourceFile,
             "This process holds no election name, so it records its own event itself");
        RecordOwnEvent(commandLine);
        return true;
    }
    m_SharedMemPtr.reset(ZSharedMemory::Initialize(true));
    if (!m_SharedMemPtr) {
        ServeOrRecordOwnEvent(commandLine, L"m_SharedMemPtr is NULL");
        return true;
    }
    HandOffResult result = m_SharedMemPtr->Write(commandLine, ticket, g_hMasterMutex);
    if (result == HandOffResult::ReaderGone) {
        // Owned now, abandoned by a reader that died: this instance serves, and the turn it holds
        // is its first free-buffer signal.
        m_SharedMemPtr.reset();
        m_Ownership = Ownership::Abandoned;
        m_bHoldsTurn = true;
        ZDBG(kHandOffMethod, kSourceFile, "This process started as Slave but ended up as Master since  %s",
             L"the reader that owned the election mutex has gone");
        ProcessMessageFromNewInstance(commandLine);
        return true;
    }
    if (result == HandOffResult::Unanswered) {
        // Not told in time: its message is taken out of the buffer, and the writer records its event
        // itself, under the id its reader would have used; a reader that keeps it after all records
        // the same id, and the events file keeps one line of it.
        result = m_SharedMemPtr->GiveUp(ticket);
    }
    m_SharedMemPtr.reset();
    if (result == HandOffResult::NotWritten) {
        ServeOrRecordOwnEvent(commandLine, L"Write() return value is false");
    } else if (result == HandOffResult::Declined) {
        ServeOrRecordOwnEvent(commandLine, L"the reader did not keep the message");
    } else if (result == HandOffResult::NotKept) {
        ServeOrRecordOwnEvent(commandLine, L"no reader kept the message in time");
    }
    return true;
}

std::string Master::HandOffEventId() const {
    return m_HandOffTicket ? m_HandOffTicket->EventId() : std::string();
}

void Master::ServeOrRecordOwnEvent(const std::wstring& commandLine, const wchar_t* reason) {
    const DWORD dwWait = WaitForSingleObject(g_hMasterMutex, 0);
    if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED) {
        m_Ownership = dwWait == WAIT_OBJECT_0 ? Ownership::Clean : Ownership::Abandoned;
        ZDBG(kHandOffMethod, kSourceFile, "This process started as Slave but ended up as Master since  %s",
             reason);
        ProcessMessageFromNewInstance(commandLine);
        return;
    }
    // The owner is alive and reads the channel; a second reader beside it could take its signal.
    ZDBG(kHandOffMethod, kSourceFile,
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
        m_OwnEvent = Keep(commandLine, HandOffEventId());
    }
    SenderState here(m_pSpool.get(), false);
    here.Send(commandLine, m_OwnEvent.m_EventId, m_OwnEvent.m_bKept);
    // Nothing durable took it (a full disk, no usable spool): it is tried again at the pace of a
    // master's sender, for the hold bound at most, as a master holds such events, so that a disk that
    // clears meanwhile delays the event rather than losing it. Past the bound it is reported lost.
    while (here.HoldsEventsToTryAgain()) {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(g_dSenderWaitMs));
        here.TryAgain();
    }
    here.KeepWhatIsLeft();
    m_pSpool.reset();
}

bool Master::ProcessMessageFromNewInstance(const std::wstring& commandLine) {
    m_SharedMemPtr.reset(ZSharedMemory::Initialize(false));
    // Off by its own environment, the own event is neither recorded nor kept: the master serves the
    // others all the same.
    const bool bOwnEventOff = OwnEventIsOff(kServeMethod);
    if (!m_SharedMemPtr) {
        ZDBG(kServeMethod, kSourceFile, "Error in initializing ZSharedMemory::Initialize() m_SharedMemPtr");
        // Nobody can hand over, but this instance's own event is still sent.
        GiveUpOwnership(m_Ownership == Ownership::Clean);
        if (!bOwnEventOff) {
            RecordOwnEvent(commandLine);
        }
        return false;
    }

    // The own event is kept before the sender starts: its take-over of gone masters' spools then
    // finds it here and leaves a copy of it there alone (a hand-off that failed half-way).
    if (!m_pSpool) {
        m_pSpool = EventSpool::Open();
    }
    if (!m_OwnEvent.m_bKept && !bOwnEventOff) {
        m_OwnEvent = Keep(commandLine, HandOffEventId());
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
        if (!bOwnEventOff) {
            here.Send(commandLine, own.m_EventId, own.m_bKept);
        }
        here.KeepWhatIsLeft();
        m_pSenderState.reset();
        m_pSpool.reset();
        return true;
    }

    if (!bOwnEventOff) {
        QueueAndWakeSender(commandLine, own);
    }
    // From here on keeps and lines are flushed in groups, off the reader's path (Flusher.h); a
    // flusher that cannot start flushes each at once instead.
    if (m_pSpool) {
        m_pSpool->StartFlusher();
    }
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
    const DWORD dwWait = WaitForSingleObject(hSenderThread, g_dwSenderThreadJoinMs);
    hSenderThread.Reset();
    EndWithSender(dwWait);
    return true;
}

void Master::EndWithSender(DWORD dwJoin) {
    // A wait on the thread's handle that fails says nothing about the thread: its own word on its end
    // does, waited for as long as the join would have waited.
    bool bEnded = dwJoin == WAIT_OBJECT_0 ||
                  (dwJoin != WAIT_TIMEOUT && m_pSenderState->WaitUntilEnded(g_dwSenderThreadJoinMs));
    // The sender flushed what it left before it ended; the flusher's last group is done, or the
    // flusher is still held up by the disk and stays with the sender's state to the process's end.
    if (bEnded && m_pSpool && !m_pSpool->StopFlusher(g_dwSenderThreadJoinMs)) {
        ZDBG(kServeMethod, kSourceFile,
             "The flusher did not end within its wait; the process ends without it");
        bEnded = false;
    }
    if (bEnded) {
        g_bSenderThreadRunning = false;
        m_pSenderState.reset();
        m_pSpool.reset();
        return;
    }
    // Still sending past its join (a send that outlives its bounds): the process ends without it. What
    // the spool keeps stays there for the next master; what nothing keeps is said here.
    const unsigned held = m_pSenderState->HeldUnkept();
    ZDBG(kServeMethod, kSourceFile,
         "The sender thread did not end within its wait; the process ends without it, and %u events that "
         "nothing keeps are lost with it",
         held);
    // The thread may still use both until the process ends: they are left to the end, and the
    // spool's file, still locked until then, to the next master. Plain pointers that live as long as
    // the process, never destroyed (an exit's destructors would pull them from under the thread), so
    // that what the thread uses stays reachable, and a leak check at the exit does not take it for a
    // leak.
    static SenderState* volatile s_pSenderLeftRunning = nullptr;
    static EventSpool* volatile s_pSpoolLeftToTheEnd = nullptr;
    s_pSenderLeftRunning = m_pSenderState.release();
    s_pSpoolLeftToTheEnd = m_pSpool.release();
    static_cast<void>(s_pSenderLeftRunning);
    static_cast<void>(s_pSpoolLeftToTheEnd);
}

KeptEvent Master::Keep(const std::wstring& commandLine, const std::string& eventId) {
    // An empty message is not sent, so nothing is kept for it.
    if (!m_pSpool || commandLine.empty()) {
        return KeptEvent{eventId, false};
    }
    std::string keptId = m_pSpool->Keep(commandLine, eventId);
    return keptId.empty() ? KeptEvent{eventId, false} : KeptEvent{std::move(keptId), true};
}

std::optional<KeptEvent> Master::KeepAndClaim(const ReceivedMessage& message) {
    const HandOffTicket& ticket = *message.m_Ticket;
    const std::string eventId = ticket.EventId();
    // Kept under its writer's id before it is answered: from the answer on, the writer counts on this
    // process, and a kill after it leaves the copy to the next master. Its writer may have given up
    // meanwhile and be recording the event itself: the same id, one line.
    const KeptEvent kept = Keep(message.m_Text, eventId);
    const bool bOff = ZorvelUtilities::PolicyTelemetrySwitch().m_bOff;
    if (!kept.m_bKept && !bOff) {
        // Not kept: its line is written before the answer (a written line is as safe as a kept one). A
        // line that cannot be written either leaves nothing durable anywhere: the event is held here
        // and tried again while this master serves. The writer's wait may run out meanwhile: it then
        // records the event itself, under the same id.
        const std::optional<SendOutcome> outcome =
            m_pSenderState->SendNow(message.m_Text, eventId, g_dwChannelWriteWaitMs);
        if (!outcome || *outcome == SendOutcome::NotRecorded) {
            ZDBG(kServeMethod, kSourceFile,
                 "A message that could be neither kept in the spool nor written yet is held, and tried again "
                 "while this process serves");
        }
    }
    // Told before the sender is woken: the writer waits for this, not for the sender's start. The
    // answer carries the turn: the writer frees the buffer. A writer that is not told finds the answer
    // in the control block when its wait runs out, and the reads restore the turn. With telemetry off
    // nothing is kept or recorded: the writer is told all the same.
    if (!m_SharedMemPtr->AnswerClaimed(ticket)) {
        ZDBG(kServeMethod, kSourceFile,
             "The writer of event %s could not be told at once that its message is kept (%s)", eventId,
             ErrorText(GetLastError()));
    }
    // Held and sent already: nothing more to queue.
    if (!kept.m_bKept && !bOff) {
        return std::nullopt;
    }
    return kept;
}

bool Master::TakeMessage(const ReceivedMessage& message, void (ZSharedMemory::*freeBuffer)()) {
    std::optional<KeptEvent> toSend;
    bool bTurnPassed = false;
    if (message.m_Ticket) {
        toSend = KeepAndClaim(message);
        bTurnPassed = true;
    } else if (!message.m_Text.empty()) {
        // A text of the first rules' (or one that the block's open ticket does not match, whose writer
        // is told at once that it records its own event): kept and queued, as such readers do.
        if (message.m_Declined && m_SharedMemPtr->Decline(*message.m_Declined)) {
            ZDBG(kServeMethod, kSourceFile,
                 "A text that is not the one the control block describes was taken as a message of the first "
                 "rules; the writer of event %s is told to record its own",
                 message.m_Declined->EventId());
        }
        toSend = Keep(message.m_Text, std::string());
    }
    if (!bTurnPassed) {
        ((*m_SharedMemPtr).*freeBuffer)();
    }
    if (toSend) {
        QueueAndWakeSender(message.m_Text, *toSend);
    }
    return bTurnPassed;
}

void Master::IssueFirstFreeBufferSignal() {
    // An owner that ended abnormally may have left a signal in the read event, or a message with
    // its write event still set: both are taken, the message kept as any other. A writer that found
    // its reader gone holds a turn already.
    bool bTookSignal = TakeFreeBufferSignal() || m_bHoldsTurn;
    m_bHoldsTurn = false;
    ReceivedMessage left;
    if (m_SharedMemPtr->TakeLeftMessage(left)) {
        bTookSignal = true;
        const bool bTurnPassed = TakeMessage(left, &ZSharedMemory::EmptyBuffer);
        ZDBG(kServeMethod, kSourceFile,
             "A message that a master which ended abnormally left in the shared memory was taken");
        if (bTurnPassed) {
            return;  // its answer carried the turn to its writer, which frees the buffer
        }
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
        // Kept and claimed (and answered) before the buffer is freed: its writer ends only once it is safe.
        ReceivedMessage message;
        if (m_SharedMemPtr->Read(message)) {
            TakeMessage(message, &ZSharedMemory::FinishRead);
            bSignalGoneBefore = false;
            continue;
        }
        // What the sender takes over from gone masters counts as queued work until it has been sent
        // once, and so do events that nothing durable could take, for a bounded time: they are tried
        // again meanwhile. An event that its spool keeps does not hold the master: it waits there.
        const bool bQueueEmpty = g_CommandLineQueue.Size() == 0;
        const bool bNothingQueued = bQueueEmpty && !m_pSenderState->IsSending() &&
                                    !m_pSenderState->IsTakingOver() &&
                                    !m_pSenderState->HoldsEventsToTryAgain();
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
            if (!bQueueEmpty) {
                LogQueuedWork();
            }
            SetEvent(g_hReadEvent);
            bSignalGoneBefore = false;
            continue;
        }
        if (!bQueueEmpty) {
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
    // A message left in the buffer is not taken: a writer that waits for its answer takes care of its
    // own (it takes it out and records its event itself), and one read already by a reader that does not
    // empty the buffer must not be recorded again.
    ZDBG(kServeMethod, kSourceFile,
         "The free-buffer signal was gone for two silent reads and is issued again; had a writer "
         "only stalled that long, the control block keeps two writers from writing at once");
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
