// ZSharedMemory: the hand-off channel between a later instance (writer) and the master (reader): the
// named mapping "Zrv.Org.Telem.ZSMem.Impl" of 65,536 bytes and the auto-reset events
// "Zrv.Org.Telem.ZSMem.ReadEvent" (the buffer is free) and "Zrv.Org.Telem.ZSMem.WriteEvent" (a
// message waits). A message is zero-terminated UTF-16 at the start of the buffer, nothing else is
// ever written there. Beside them a reader of this version makes two objects of its own: the control
// block "Zrv.Org.Telem.ZSMem.Control" (the claim word that decides who records a message, the
// message's ticket, length and checksum, and a record of recent answers) and the answer event
// "Zrv.Org.Telem.ZSMem.Answer". The rules are in docs/HAND_OFF.md.
//
// The first rules' objects are the four globals below, so at most one object may exist at a time;
// an object holds what only its own role needs. Main thread only, but for ClaimForTakeOver.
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
    std::wstring m_Text;  // empty: no message (none, withdrawn, done with, or being written)
    std::optional<HandOffTicket> m_Ticket;    // a message of this version: its writer waits for the answer
    std::optional<HandOffTicket> m_Declined;  // a text that the block's open ticket does not match: read as
                                              // the first rules read it, and that ticket's writer is declined
};

// What became of a hand-off, for its writer.
enum class HandOffResult {
    Acknowledged,      // a reader claimed the message: it keeps it and records it
    Declined,          // a reader answered that it does not keep it: the writer records it at once
    Taken,             // a reader that does not answer (the first rules') took it, as before
    NotWritten,        // nothing was written: no read event, no turn in time, too long, the answer's way
                       // unknown, or another writer of this version holds the control block
    Unanswered,        // written, and no answer in time: WithdrawUnanswered decides what became of it
    NotKept,           // withdrawn unread, or overwritten: the writer records it itself
    HeldByGoneReader,  // a reader took it to write its line first, and has gone: its line may stand
};

// What a take-over learns of a handed-over event whose copy it found in a gone process's spool.
enum class TakeOverClaim {
    ClaimedNow,     // its writer still waited: claimed now (and told): the copy must be sent
    ClaimedBefore,  // a reader claimed it: sent, unless this process's own reader holds it
    Withdrawn,      // its writer took it back: the writer records it
    NotClaimed,     // done with, or unknown here
};

class ZSharedMemory {
public:
    static constexpr DWORD kBufferBytes = 0x10000;
    static constexpr std::size_t kBufferUnits = kBufferBytes / sizeof(char16_t);
    // The longest message: the buffer holds it and its terminator.
    static constexpr std::size_t kMaxMessageUnits = kBufferUnits - 1;
    static constexpr DWORD kControlBytes = 0x1000;  // the control block's mapping
    static constexpr std::size_t kAnswerRecordEntries = 256;

    // Opens the channel: the writer side (isSlave) requires both events to exist already; the reader
    // side also makes its control block and answer event, and names itself in the block. Null on
    // failure, after the failure has been reported and whatever was opened closed again.
    static ZSharedMemory* Initialize(bool isSlave);

    explicit ZSharedMemory(bool isSlave);  // throws std::runtime_error when set-up fails
    ~ZSharedMemory();
    ZSharedMemory(const ZSharedMemory&) = delete;
    ZSharedMemory& operator=(const ZSharedMemory&) = delete;

    // Writer: waits for the free buffer, asks whether its reader answers, takes the control block and
    // stores the message (its first unit last), signals it and waits, a write wait at most, for its
    // answer: the reader's answer when the reader answers, else the free-buffer signal coming back.
    // An empty message is only signalled (Taken). Unanswered: see WithdrawUnanswered.
    HandOffResult Write(const std::wstring& message, const HandOffTicket& ticket);
    // Writer, after Unanswered, when its reader answers: empties its message out of the buffer, if it
    // is still there, so that it can never be read again. The caller then keeps its own event.
    void EmptyOwnMessage();
    // Writer, after Unanswered (and, with a reader that answers, once its own event is kept):
    // withdraws the message if no reader claimed it (NotKept: the writer records it itself); else
    // Acknowledged, Declined, Taken, or HeldByGoneReader. While a reader that lives holds it to
    // write its line, it waits for that answer, two write waits at most.
    HandOffResult WithdrawUnanswered(const HandOffTicket& ticket);
    // Writer: true when the reader whose turn it took answers through the control block.
    bool AnswersThroughBlock() const { return m_pControl != nullptr && m_bAnswered; }
    // Writer that withdrew its message or was declined: the control block's mapping, handed to the
    // caller, which holds it until its own event is recorded (a take-over reads there that the
    // writer records it). Null when it holds none.
    HANDLE ReleaseControlHold();

    // Reader: waits for a message and copies it out; the buffer stays as it is until FinishRead.
    // False, `message` unchanged, when none came in time.
    bool Read(ReceivedMessage& message);
    // Reader's set-up: a message whose write event is still set, left by a reader that ended before
    // reading it, copied out as Read does; the buffer is left for EmptyBuffer. True when the write
    // event was set (the turn is then in this process's hand), whatever the buffer held.
    bool TakeLeftMessage(ReceivedMessage& message);
    // Reader, once it has kept a message of this version: true when it is now the reader's to
    // record; false when its writer withdrew it (or a take-over claimed it) meanwhile.
    bool Claim(const HandOffTicket& ticket);
    // Reader, for a message it could not keep: it takes it to write its line before it answers. False
    // as for Claim. Then HeldIsClaimed once the line is written (or held where nothing durable is).
    bool Hold(const HandOffTicket& ticket);
    void HeldIsClaimed(const HandOffTicket& ticket);
    // Reader: tells the writer of a text the block's open ticket does not match that its message is
    // not kept. False when that writer withdrew it meanwhile.
    bool Decline(const HandOffTicket& ticket);
    // Reader, after Claim (or HeldIsClaimed): records the answer, empties the buffer, lets the claim
    // word go and sets the answer event, which carries the turn to the writer: the writer frees the
    // buffer, not the reader. False when the event could not be set (the writer then finds the record
    // when its wait runs out, and the turn is restored).
    bool AnswerClaimed(const HandOffTicket& ticket);
    // Reader, after Decline: records the answer and sets the answer event; the turn stays with the
    // reader, which frees the buffer (FinishRead).
    bool AnswerDeclined(const HandOffTicket& ticket);
    // Reader: empties the buffer, lets the claim word go and frees the buffer for the next writer.
    void FinishRead();
    // Reader: empties the buffer and lets the claim word go, without freeing it.
    void EmptyBuffer();

    // The sender's take-over, for a kept copy of a handed-over event found in a spool of a process
    // that is gone (see TakeOverClaim). Any thread; the channel must be open.
    TakeOverClaim ClaimForTakeOver(std::uint64_t ticket);

    bool IsReadEventHandleValid();
    // True when this process's set-up made the read event anew: no free-buffer signal can be in it.
    static bool ReadEventCreatedHere();

private:
    bool EventInitialize(bool isSlave);
    bool SharedMemInitialize();
    // The reader's own objects: the control block (naming this reader), then the answer event.
    bool AnswerInitialize();
    static void ReleaseChannel();
    // The control block and the answer event; a reader stops naming itself first.
    void ReleaseAnswerChannel();
    // The message in the buffer, as a reader sees it.
    void CopyOut(ReceivedMessage& message);
    // Writer: opens the reader's answer event and control block, with the turn in hand. False when
    // it cannot tell whether its reader answers (dwError says why); m_bAnswered says whether it does.
    bool OpenAnswerChannel(DWORD& dwError);
    // Writer: the answer the block or the record of answers holds for this ticket, if any.
    std::optional<HandOffResult> AnswerFor(const HandOffTicket& ticket);
    // Writer: waits for its answer until the deadline; nothing when none came.
    std::optional<HandOffResult> WaitForAnswer(const HandOffTicket& ticket, DWORD dwWaitMs);
    // Writer, once it has an answer that claims its message: passes on the turn that the answer
    // carried, if the reader addressed it to this writer and nobody took it yet.
    void PassTurnIfAddressed(const HandOffTicket& ticket);
    // Reader: the answer in the record of answers.
    void RecordAnswer(const HandOffTicket& ticket, bool bClaimed);

    UniqueHandle m_hAnswer;                      // the answer event: the reader's, or a writer's open of it
    UniqueHandle m_hControl;                     // the control block's mapping
    UniqueMappedView<unsigned char> m_pControl;  // its view, null when not open
    bool m_bReader = false;                      // this process made (or opened) them as the reader
    bool m_bAnswered = false;                    // writer: its reader answers through the block
    bool m_bSignalled = false;                   // writer: its message's write event was set
    std::u16string m_Units;                      // writer: the message it wrote, while it may take it back
};
