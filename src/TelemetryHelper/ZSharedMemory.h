// ZSharedMemory: the hand-off channel between a later instance (writer) and the master (reader):
// the named mapping "Zrv.Org.Telem.ZSMem.Impl" of 65,536 bytes and the auto-reset events
// "Zrv.Org.Telem.ZSMem.ReadEvent" (the buffer is free) and "Zrv.Org.Telem.ZSMem.WriteEvent" (a
// message waits). A message is zero-terminated UTF-16 at the start of the buffer; a control block
// at the buffer's end lets its writer learn that a reader keeps it. The rules of the free-buffer
// signal and of the acknowledgement are in docs/HAND_OFF.md.
//
// The channel's state is the four globals below, so at most one object may exist at a time; an
// object holds what only its own role needs. Main thread only, but for ClaimForTakeOver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "HandOffTicket.h"
#include "UniqueHandle.h"
#include "Win32Api.h"

extern UniqueMappedView<char16_t> g_pBuffer;  // base of the mapped view (whole mapping), null when closed
extern UniqueHandle g_hSharedMemory;          // the file mapping, null when closed
extern UniqueHandle g_hWriteEvent;            // "a message is in the buffer", null when closed
extern UniqueHandle g_hReadEvent;             // "the buffer is free for one writer", null when closed

// A message as a reader takes it out of the buffer.
struct ReceivedMessage {
    std::wstring m_Text;                    // empty: no message (none, withdrawn, or not whole)
    std::optional<HandOffTicket> m_Ticket;  // its writer waits for the acknowledgement of it
};

// What became of a hand-off, for its writer.
enum class HandOffResult {
    Acknowledged,  // a reader claimed the message: it keeps it and records it
    Taken,         // a reader that does not acknowledge (an earlier version's) took it, as before
    NotWritten,    // nothing was written: no read event, no turn in time, too long
    Unanswered,    // written, and no answer in time: WithdrawUnanswered decides what became of it
    NotKept,       // withdrawn unread, or overwritten: the writer records it itself
};

class ZSharedMemory {
public:
    static constexpr DWORD kBufferBytes = 0x10000;
    static constexpr std::size_t kBufferUnits = kBufferBytes / sizeof(char16_t);
    // The control block at the end of the buffer (docs/HAND_OFF.md): claim word, writer's ms,
    // length, checksum. A message and its terminator stay in front of it.
    static constexpr std::size_t kControlBytes = 32;
    static constexpr std::size_t kMaxMessageUnits = (kBufferBytes - kControlBytes) / sizeof(char16_t) - 1;

    // Opens the channel: the writer side (isSlave) requires both events to exist already; the
    // reader side also says that it acknowledges (the event "Zrv.Org.Telem.ZSMem.Acknowledging",
    // held while the channel is open). Null on failure, after the failure has been reported and
    // whatever was opened closed again.
    static ZSharedMemory* Initialize(bool isSlave);

    explicit ZSharedMemory(bool isSlave);  // throws std::runtime_error when set-up fails
    ~ZSharedMemory();
    ZSharedMemory(const ZSharedMemory&) = delete;
    ZSharedMemory& operator=(const ZSharedMemory&) = delete;

    // Writer: waits for the free buffer, stores the message (its first unit last, after the rest and
    // the control block, so that a writer that ends half-way leaves no message), signals it and
    // waits, a write wait at most, for its answer: the reader's acknowledgement when the reader
    // acknowledges, else the free-buffer signal coming back. An empty message is only signalled
    // (Taken). Unanswered: the caller keeps its event, then calls WithdrawUnanswered.
    HandOffResult Write(const std::wstring& message, const HandOffTicket& ticket);
    // Writer, after Unanswered: withdraws the message if no reader claimed it (NotKept: the writer
    // records it itself), else Acknowledged or Taken.
    HandOffResult WithdrawUnanswered(const HandOffTicket& ticket);

    // Reader: waits for a message and copies it out; the buffer stays as it is until FinishRead.
    // False, `message` unchanged, when none came in time.
    bool Read(ReceivedMessage& message);
    // Reader's set-up: a message whose write event is still set, left by a reader that ended before
    // reading it, copied out as Read does; the buffer is left for EmptyBuffer. True when the write
    // event was set (the turn is then in this process's hand), whatever the buffer held.
    bool TakeLeftMessage(ReceivedMessage& message);
    // Reader, once it has kept a message whose writer waits: true when the message is now the
    // reader's to record; false when its writer withdrew it (or wrote over it) meanwhile.
    bool Claim(const ReceivedMessage& message);
    // Reader, before it claims a message: its writer's acknowledgement event. Null with the error
    // otherwise; ERROR_FILE_NOT_FOUND means that the writer holds none (it takes the free-buffer
    // signal coming back as the answer, or it has gone).
    // The caller closes it.
    static HANDLE OpenAcknowledgement(const HandOffTicket& ticket, DWORD& dwError);
    // Reader, after a successful claim: tells the writer. False when the event could not be set.
    static bool Acknowledge(HANDLE hAck);
    // Reader: empties the buffer and frees it for the next writer.
    void FinishRead();
    // Reader: empties the buffer without freeing it (the turn stays in hand).
    void EmptyBuffer();

    // The sender's take-over, for a kept copy of a handed-over event found in a spool of a process
    // that is gone: true when that event's message is claimed in the buffer (by the process that
    // kept it) or still open (claimed now, its writer told), so the copy must be sent; false when
    // the buffer no longer speaks of it (its writer then withdrew it, or it was read and done with).
    // Any thread; the channel must be open.
    static bool ClaimForTakeOver(std::uint64_t ticket);

    bool IsReadEventHandleValid();
    // True when this process's set-up made the read event anew: no free-buffer signal can be in it.
    static bool ReadEventCreatedHere();

private:
    bool EventInitialize(bool isSlave);
    bool SharedMemInitialize();
    static void ReleaseChannel();
    // The message in the buffer, as a reader sees it.
    static void CopyOut(ReceivedMessage& message);

    UniqueHandle m_hAcknowledging;  // reader: the event that says it acknowledges; null for a writer
    UniqueHandle m_hAck;            // writer: its acknowledgement event while it waits, else null
    bool m_bAcknowledged = false;   // writer: the reader whose turn it took acknowledges
};
