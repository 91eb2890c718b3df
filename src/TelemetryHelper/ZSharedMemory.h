// ZSharedMemory: the hand-off channel between a later instance (writer) and the master (reader): the
// named mapping "Zrv.Org.Telem.ZSMem.Impl" of 65,536 bytes and the auto-reset events
// "Zrv.Org.Telem.ZSMem.ReadEvent" (the buffer is free) and "Zrv.Org.Telem.ZSMem.WriteEvent" (a
// message waits). A message is zero-terminated UTF-16 at the start of the buffer, nothing else is
// ever written there. Beside them a reader of this version makes two objects of its own: the control
// block "Zrv.Org.Telem.ZSMem.Control" (the claim word that keeps two writers of ours apart, the
// message's ticket, length and checksum, the reader's last answer and the turn it carries) and the
// answer event "Zrv.Org.Telem.ZSMem.Answer". The rules are in docs/HAND_OFF.md; the states, in one
// chart, at the top of ZSharedMemory.cpp.
//
// The hand-off delivers each event at least once: a writer that is not told in time that its
// message is kept records its event itself, under the same id, and the events file keeps one line
// of it (RecordedIdIndex). So nothing here decides who records a message; it only makes sure that
// somebody does, and that the writer ends within milliseconds when its reader keeps it.
//
// The first rules' objects are the four globals below, so at most one object may exist at a time;
// an object holds what only its own role needs. Main thread only.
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
    std::wstring m_Text;  // empty: no message (none, taken back, done with, or being written)
    std::optional<HandOffTicket> m_Ticket;    // a message of this version: its writer waits for the answer
    std::optional<HandOffTicket> m_Declined;  // a text that the block's open ticket does not match: read as
                                              // the first rules read it, and that ticket's writer is declined
};

// What became of a hand-off, for its writer.
enum class HandOffResult {
    Acknowledged,  // a reader keeps the message and records it
    Declined,      // a reader answered that it does not keep it: the writer records it at once
    Taken,         // a reader that does not answer (the first rules') took it, as before
    NotWritten,    // nothing was written: no read event, no turn in time, too long, the answer's way
                   // unknown, another writer of this version holds the control block, or the turn was
                   // restored while this writer held it
    Unanswered,    // written, and no answer in time: GiveUp decides what became of it
    NotKept,       // no reader was heard to keep it: the writer records it itself
    ReaderGone,    // nothing written: the reader of ours that owned the election mutex has gone, and
                   // this writer owns it now (abandoned), the turn in hand: it serves
};

class ZSharedMemory {
public:
    static constexpr DWORD kBufferBytes = 0x10000;
    static constexpr std::size_t kBufferUnits = kBufferBytes / sizeof(char16_t);
    // The longest message: the buffer holds it and its terminator.
    static constexpr std::size_t kMaxMessageUnits = kBufferUnits - 1;
    static constexpr DWORD kControlBytes = 0x1000;  // the control block's mapping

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
    // Beside a reader that does not answer it first asks hElection, the election mutex of which the
    // caller holds a handle (null: none), whether a reader of ours died owning it (ReaderGone). An
    // empty message is only signalled (Taken). Unanswered: see GiveUp.
    HandOffResult Write(const std::wstring& message, const HandOffTicket& ticket, HANDLE hElection);
    // Writer, after Unanswered: takes its message out of the buffer if it is still there and lets the
    // control block go, so that the text can never be read again (as one of the first rules', under
    // another id). Acknowledged when the reader's answer came after all; NotKept otherwise: the
    // writer records its event itself (a reader that kept it records it under the same id).
    HandOffResult GiveUp(const HandOffTicket& ticket);
    // Writer: true when the reader whose turn it took answers through the control block.
    bool AnswersThroughBlock() const { return m_pControl != nullptr && m_bAnswered; }

    // Reader: waits for a message and copies it out; the buffer stays as it is until FinishRead.
    // False, `message` unchanged, when none came in time.
    bool Read(ReceivedMessage& message);
    // Reader's set-up: a message whose write event is still set, left by a reader that ended before
    // reading it, copied out as Read does; the buffer is left for EmptyBuffer. True when the write
    // event was set (the turn is then in this process's hand), whatever the buffer held.
    bool TakeLeftMessage(ReceivedMessage& message);
    // Reader, once it has kept a message of this version (or written its line, when it could not
    // keep it): records the answer, empties the buffer, lets the block go and sets the answer event,
    // which carries the turn to the writer: the writer frees the buffer, not the reader. False when
    // the event could not be set (the writer then finds the answer when its wait runs out, or records
    // its event itself, under the same id).
    bool AnswerClaimed(const HandOffTicket& ticket);
    // Reader: tells the writer of a text the block's open ticket does not match that its message is
    // not kept (the buffer is emptied first); the turn stays with the reader, which frees the buffer
    // (FinishRead). False when that writer let the block go meanwhile.
    bool Decline(const HandOffTicket& ticket);
    // Reader: empties the buffer and frees it for the next writer.
    void FinishRead();
    // Reader: empties the buffer, without freeing it.
    void EmptyBuffer();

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
    // Writer: the answer the answer word holds for this ticket, if any.
    std::optional<HandOffResult> AnswerFor(const HandOffTicket& ticket);
    // Writer: waits for its answer until the deadline; nothing when none came.
    std::optional<HandOffResult> WaitForAnswer(const HandOffTicket& ticket, DWORD dwWaitMs);
    // Writer, once it has an answer that claims its message: passes on the turn that the answer
    // carried, if the reader addressed it to this writer and nobody took it yet.
    void PassTurnIfAddressed(const HandOffTicket& ticket);
    // Writer, with the turn in hand: the way of a reader that answers through the block, and the way
    // of one that does not (the first rules'); both signal the message and wait for its answer.
    HandOffResult WriteThroughBlock(const HandOffTicket& ticket);
    HandOffResult WriteBesideFirstRules(HANDLE hElection);
    // Writer: takes the control block for its message; false (the turn put back, logged) when
    // another writer of this version holds it.
    bool TakeBlock(const HandOffTicket& ticket);
    // Writer that writes nothing: passes the turn on as an empty message (the write event set).
    void PassTurnAsEmptyMessage();
    // Writer, after Unanswered: takes its own text out of the buffer if it is still there.
    void EmptyOwnMessage();
    // Writer beside a reader that does not answer, after Unanswered: what became of its message.
    HandOffResult GiveUpBesideFirstRules();

    UniqueHandle m_hAnswer;                      // the answer event: the reader's, or a writer's open of it
    UniqueHandle m_hControl;                     // the control block's mapping
    UniqueMappedView<unsigned char> m_pControl;  // its view, null when not open
    bool m_bReader = false;                      // this process made (or opened) them as the reader
    bool m_bAnswered = false;                    // writer: its reader answers through the block
    bool m_bSignalled = false;                   // writer: its message's write event was set
    std::u16string m_Units;                      // writer: the message it wrote, while it may take it back
};
