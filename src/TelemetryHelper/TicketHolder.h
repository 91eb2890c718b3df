// Whether the writer a claim word names still holds the control block (docs/HAND_OFF.md, "The
// holder's liveness"). The word names its writer by process id and the low 32 bits of the ms at
// which it made its ticket; an id is handed out again once its process has ended (Windows does so
// soon), so the id alone would let an unrelated process that got it keep every later writer away.
// The process behind the id is the writer only if it was created no later than the ticket was made;
// one that may not be asked is left what it may hold, as a writer that lives would be.
#pragma once

#include <cstdint>

class TicketHolder {
public:
    // What the system says of the process that has a ticket's id now.
    enum class Seen {
        NoProcess,   // no process has this id
        Ended,       // it has ended (its id not handed out again yet)
        Running,     // it runs; created at m_CreatedMs
        CannotTell,  // it could not be opened or asked
    };
    struct Look {
        Seen m_Seen;                // what the system said
        std::uint64_t m_CreatedMs;  // when it was created, ms since 1970 (UTC); for Running only
    };

    // A creation time is the platform's own (Windows: the clock at the creation, to its interrupt's
    // tick; Linux: the boot as the clock gives it now plus the start in clock ticks of 10 ms), cut
    // down to its unit, and the ticket's ms are cut down too; on Linux a clock that NTP slewed while
    // the writer lived moves its creation time as much. A writer's own creation is taken for no later
    // than its ticket within this slack; an id that went to a process created within it after the
    // ticket is taken for its writer.
    static constexpr std::uint64_t kCreationSlackMs = 100;
    // A ticket carries the low 32 bits of its ms: it is taken for the ms nearest now with those bits,
    // at most 2^31 ms (24.8 days) before or after, so that a clock set back meanwhile still finds it.
    static constexpr std::uint64_t kHalfWindowMs = std::uint64_t{1} << 31;

    // The ms since 1970 of a ticket whose ms end in `lowMs`, the clock reading `nowMs`.
    static std::uint64_t TicketMs(std::uint32_t lowMs, std::uint64_t nowMs);
    // The decision: the block is left to the process seen, as the ticket's writer that lives, or as
    // a process that cannot be asked and so might be it.
    static bool MayBeTheWriter(const Look& look, std::uint64_t ticketMs);
    // Asks the system about the process of this id (OpenProcess, a wait of 0, GetProcessTimes).
    static Look LookAt(std::uint32_t processId);
    // Whether the writer of `ticket` (a claim word without its state: the process id << 32 | the low
    // 32 bits of its ms) may still live, asked now.
    static bool Lives(std::uint64_t ticket);
};
