#include "TicketHolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "ChildProcess.h"
#include "HandOffTicket.h"
#include "ProcessPaths.h"

namespace {

using Seen = TicketHolder::Seen;

constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;
constexpr std::uint64_t kNow = 1'798'765'432'109;  // ms since 1970, in 2026
constexpr std::uint64_t kDayMs = 86'400'000;
// No process can have this id: above Linux's largest (2^22), and not a multiple of 4 as Windows' are.
constexpr std::uint32_t kNoProcessId = 0x1FFFFFFF;

std::uint32_t Low(std::uint64_t ms) { return static_cast<std::uint32_t>(ms); }

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

struct TicketMsCase {
    const char* m_Name;
    std::uint64_t m_MadeMs;      // when the ticket was made
    std::uint64_t m_NowMs;       // the clock as it is looked at
    std::uint64_t m_ExpectedMs;  // what the low 32 bits of m_MadeMs give back then
};

// A ticket's ms from their low 32 bits and the clock: exact within 2^31 ms either way, and what
// lies beyond is taken for the nearest ms with those bits.
TEST(TicketHolderTest, TheTicketsMsComeBackFromTheirLow32BitsAndTheClock) {
    const std::uint64_t kWrap = 419 * k2To32;  // a ms whose low 32 bits are 0
    const TicketMsCase cases[] = {
        {"made now", kNow, kNow, kNow},
        {"made a minute ago", kNow - 60'000, kNow, kNow - 60'000},
        {"made before the low 32 bits wrapped", kWrap - 700, kWrap + 500, kWrap - 700},
        {"made 20 days ago", kNow - 20 * kDayMs, kNow, kNow - 20 * kDayMs},
        {"the clock set back an hour since", kNow + 3'600'000, kNow, kNow + 3'600'000},
        {"the clock set back 20 days since", kNow + 20 * kDayMs, kNow, kNow + 20 * kDayMs},
        // The edges: a ticket more than 2^31 ms old is taken for one that many ms ahead, and one
        // more than 2^31 ms ahead (a clock set back that far) for one that old.
        {"held for 30 days", kNow - 30 * kDayMs, kNow, kNow - 30 * kDayMs + k2To32},
        {"the clock set back 30 days since", kNow + 30 * kDayMs, kNow, kNow + 30 * kDayMs - k2To32},
    };
    for (const TicketMsCase& c : cases) {
        EXPECT_EQ(TicketHolder::TicketMs(Low(c.m_MadeMs), c.m_NowMs), c.m_ExpectedMs) << c.m_Name;
    }
}

struct WriterCase {
    const char* m_Name;
    TicketHolder::Look m_Look;  // what the system says of the id
    std::uint64_t m_MadeMs;     // when the ticket was made
    std::uint64_t m_NowMs;      // the clock as it is looked at
    bool m_bLeftToIt;           // the block is left to it
};

// The block is left to the process behind the ticket's id only while it runs and was created no
// later than the ticket was made, within the slack of a creation time's precision, or while it
// cannot be asked.
TEST(TicketHolderTest, OnlyAProcessCreatedBeforeItsTicketIsItsWriter) {
    const std::uint64_t kMade = kNow - 5'000;
    const std::uint64_t kSlack = TicketHolder::kCreationSlackMs;
    const std::uint64_t kWrap = 419 * k2To32;
    const WriterCase cases[] = {
        {"the same process", {Seen::Running, kMade - 40}, kMade, kNow, true},
        {"the same process, created in the ticket's ms", {Seen::Running, kMade}, kMade, kNow, true},
        {"the same process, its creation time a unit late",
         {Seen::Running, kMade + kSlack},
         kMade,
         kNow,
         true},
        {"the id reused by a process created just after",
         {Seen::Running, kMade + kSlack + 1},
         kMade,
         kNow,
         false},
        {"the id reused by a process created since", {Seen::Running, kNow - 10}, kMade, kNow, false},
        {"the id of no process", {Seen::NoProcess, 0}, kMade, kNow, false},
        {"the process has ended", {Seen::Ended, 0}, kMade, kNow, false},
        {"a process that may not be asked: it might be the writer", {Seen::CannotTell, 0}, kMade, kNow, true},
        {"the ticket's ms wrapped: the same process",
         {Seen::Running, kWrap - 900},
         kWrap - 700,
         kWrap + 500,
         true},
        {"the ticket's ms wrapped: the id reused",
         {Seen::Running, kWrap + 200},
         kWrap - 700,
         kWrap + 500,
         false},
    };
    for (const WriterCase& c : cases) {
        EXPECT_EQ(TicketHolder::MayBeTheWriter(c.m_Look, TicketHolder::TicketMs(Low(c.m_MadeMs), c.m_NowMs)),
                  c.m_bLeftToIt)
            << c.m_Name;
    }
}

std::uint64_t TicketOf(std::uint32_t processId, std::uint64_t ms) {
    return (static_cast<std::uint64_t>(processId) << 32) | Low(ms);
}

// The same with real processes: this one is the writer of a ticket it makes now; with a ticket
// older than itself it stands for a process that got the id of a writer gone before it started.
TEST(TicketHolderTest, RealProcessesAreLookedAtByTheirIdAndTheirCreationTime) {
    const std::uint32_t self = static_cast<std::uint32_t>(HandOffTicket::New().ProcessId());
    const TicketHolder::Look look = TicketHolder::LookAt(self);
    ASSERT_EQ(look.m_Seen, Seen::Running);
    EXPECT_LE(look.m_CreatedMs, NowMs());
    EXPECT_TRUE(TicketHolder::Lives(HandOffTicket::New().Ticket()));
    EXPECT_FALSE(TicketHolder::Lives(TicketOf(self, look.m_CreatedMs - 10'000)));

    ChildProcess child = ChildProcess::Start(SelfExecutablePath(), {"--gtest_list_tests"});
    ASSERT_EQ(child.Wait(30'000), std::optional<int>(0));
    const Seen ended = TicketHolder::LookAt(static_cast<std::uint32_t>(child.Pid())).m_Seen;
    EXPECT_TRUE(ended == Seen::Ended || ended == Seen::NoProcess)
        << "ended (a handle keeps it) or reaped: " << static_cast<int>(ended);
    EXPECT_FALSE(TicketHolder::Lives(TicketOf(static_cast<std::uint32_t>(child.Pid()), NowMs())));

    EXPECT_EQ(TicketHolder::LookAt(kNoProcessId).m_Seen, Seen::NoProcess);
}

}  // namespace
