// The ticket of one hand-off: which process wrote a message and when. It is what the channel's
// control block says of a message (docs/HAND_OFF.md), and the event id under which the message is
// kept and recorded wherever it goes, so that a copy kept by a reader and one recorded by its writer
// are known to be the same event, and the events file keeps one line of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class HandOffTicket {
public:
    // The three top bits of the control block's claim word and answer word: a state
    // (ZSharedMemory.cpp's chart, docs/HAND_OFF.md). The rest is the ticket.
    static constexpr unsigned kStateShift = 61;
    static constexpr std::uint64_t kStateMask = std::uint64_t{7} << kStateShift;
    // The claim word: who holds the block.
    static constexpr std::uint64_t kFree = 0;                                   // nobody: no message of ours
    static constexpr std::uint64_t kWriting = std::uint64_t{1} << kStateShift;  // its writer is writing
    static constexpr std::uint64_t kOpen = std::uint64_t{2} << kStateShift;     // written, its writer waits
    // The answer word: what the reader said last, and to whom.
    static constexpr std::uint64_t kClaimed = std::uint64_t{4} << kStateShift;   // a reader keeps it
    static constexpr std::uint64_t kDeclined = std::uint64_t{5} << kStateShift;  // a reader does not
    // The bits of the process id a ticket carries; a larger id is cut to them.
    static constexpr std::uint64_t kPidMask = (std::uint64_t{1} << 29) - 1;

    // This process's ticket, now.
    static HandOffTicket New();
    // The ticket of the writer whose message carried `word` (any state) and `writerMs`.
    static HandOffTicket FromControlBlock(std::uint64_t word, std::uint64_t writerMs);
    // The ticket part of an event id that a hand-off gave; nothing for any other id.
    static std::optional<std::uint64_t> TicketOfEventId(std::string_view eventId);

    // The claim word without its state: the process id (29 bits) and the low 32 bits of the ms.
    std::uint64_t Ticket() const { return m_Ticket; }
    // The process id, as far as the ticket carries it.
    std::uint32_t ProcessId() const { return static_cast<std::uint32_t>(m_Ticket >> 32); }
    std::uint64_t WriterMs() const { return m_WriterMs; }
    // "<UTC yyyymmddThhmmssmmm>-<pid>-h<low 32 bits of the ms, 8 hex digits>".
    std::string EventId() const;

private:
    HandOffTicket(std::uint64_t ticket, std::uint64_t writerMs) : m_Ticket(ticket), m_WriterMs(writerMs) {}

    std::uint64_t m_Ticket;    // pid << 32 | low 32 bits of m_WriterMs
    std::uint64_t m_WriterMs;  // the writer's clock when it made the ticket, ms since 1970 (UTC)
};
