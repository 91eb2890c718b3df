// Master: the coordination of the instances of the helper (which process serves, how a later one
// hands over its event; docs/HAND_OFF.md gives the rules) and the static event builder that the
// sender thread runs (TelemetryEventBuilder.cpp).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CZString.h"
#include "EventSpool.h"
#include "HandOffTicket.h"
#include "SendTelemetryThread.h"
#include "TelemetryCommand.h"
#include "UniqueHandle.h"
#include "Win32Api.h"
#include "ZSharedMemory.h"

class TelemetryUtil;

// A command line the master has taken on: the id its event line carries and whether a spool entry
// of that id keeps it.
struct KeptEvent {
    std::string m_EventId;  // empty when it has none
    bool m_bKept = false;   // the master's spool holds it under m_EventId
};

// Handle of the named mutex "ZrvOrgV3DrvTelemHlprLock" while this process holds it, else null. Its
// owner is the one process that reads the channel. Main thread only.
extern UniqueHandle g_hMasterMutex;

class Master {
public:
    Master();
    virtual ~Master();
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    // True when this process left the mutex owned, to be abandoned by its end: its handle must stay
    // open until then.
    bool AbandonsAtExit() const { return m_bAbandonAtExit; }

    // True when this instance is to hand off (the name is held, or the mutex could not be made).
    // The instance that makes the name owns the mutex.
    bool IsProcessStateRunning();
    // Hands the command line to the running master. When that fails it serves as master itself if
    // it can own the mutex, and records its own event itself otherwise.
    bool SendMessageToExistingInstance(const std::wstring& commandLine);
    // Serves as the channel's reader until the channel stays silent with nothing queued. Needs the
    // mutex owned. False only when the channel could not be set up.
    bool ProcessMessageFromNewInstance(const std::wstring& commandLine);

    // Event builder, sender thread only.
    static bool SendTelemetryImpl(const std::wstring& commandLine);
    static bool ParseTelemetryCommandLine(const std::wstring& commandLine, TelemetryCommand& command);
    static void ResolvePrinterIdentity(TelemetryUtil& telemetry, PropertyMap& properties);

private:
    // How this process came to own the mutex. Only an owner that took it cleanly (made it, or took it
    // released) knows that no free-buffer signal is in circulation.
    enum class Ownership { None, Clean, Abandoned };

    // After a failed hand-off: serves if the mutex can be owned, else records the own event itself.
    void ServeOrRecordOwnEvent(const std::wstring& commandLine, const wchar_t* reason);
    // The first free-buffer signal, after taking what an owner that ended abnormally left behind.
    void IssueFirstFreeBufferSignal();
    // Reads until a silent read with nothing queued finds the free-buffer signal, which it keeps.
    void ServeUntilSilent();
    // A signal missing for two silent reads is lost: a message left unread is taken, one is issued.
    void RestoreFreeBufferSignal();
    // Ends this process's ownership: released when no signal can be in circulation, else left to
    // be abandoned, so that the next owner does not issue one blindly.
    void GiveUpOwnership(bool bNoSignalInCirculation);
    // Keeps a command line in the spool (when there is one) under eventId (a new id when empty);
    // an empty command line, which is not sent, is not kept.
    KeptEvent Keep(const std::wstring& commandLine, const std::string& eventId);
    // A message a reader took: kept (or its line written first) and answered, or declined; the
    // buffer is then freed (freeBuffer) unless the answer carried the turn to its writer (true then),
    // and what is to be sent queued.
    bool TakeMessage(const ReceivedMessage& message, void (ZSharedMemory::*freeBuffer)());
    // A message of this version: kept and answered (the answer carries the turn to its writer); one
    // that cannot be kept has its line written before the answer. What the sender is to send, with
    // its id and whether kept.
    std::optional<KeptEvent> KeepAndClaim(const ReceivedMessage& message);
    // The own event's id from its hand-off's ticket; empty when no hand-off gave it one.
    std::string HandOffEventId() const;
    // The master's end after its wait for the sender thread (dwJoin, what that wait gave): the thread's
    // state and the spool let go once the thread has ended, waited for otherwise when the wait
    // failed; a thread still sending is left to the process's end, and what it holds said lost.
    void EndWithSender(DWORD dwJoin);
    // Records the own event without serving, kept in this process's spool until it is written.
    void RecordOwnEvent(const std::wstring& commandLine);

    std::unique_ptr<ZSharedMemory> m_SharedMemPtr;  // the open channel, null when none is open
    std::unique_ptr<EventSpool> m_pSpool;           // the serving master's spool, null when none
    std::unique_ptr<SenderState> m_pSenderState;    // shared with the sender thread while it runs
    CZString m_MutexName;                           // "ZrvOrgV3DrvTelemHlprLock", never changed
    Ownership m_Ownership = Ownership::None;        // of g_hMasterMutex
    std::optional<HandOffTicket> m_HandOffTicket;   // the own event's ticket, once a hand-off gave it one
    KeptEvent m_OwnEvent;                           // the own event, once kept
    bool m_bAbandonAtExit = false;                  // ownership left to the process's end (GiveUpOwnership)
    bool m_bHoldsTurn = false;                      // a hand-off left the free-buffer signal in this hand
};
