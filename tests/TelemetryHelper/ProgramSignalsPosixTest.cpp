// What only Linux lets a test do to the program: stop a master (SIGSTOP) for longer than a write
// waits, end it as a shutdown or logoff does (SIGTERM), and hand an instance a command line longer
// than Windows allows, too long for the channel's buffer. Each ends with every event recorded once;
// the stalls end with later hand-offs finding the buffer free at once.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ChannelTestSupport.h"
#include "ProgramHarness.h"
#include "Timings.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kRunTimeoutMs = 60000;
const std::chrono::milliseconds kWriteWait{g_dwChannelWriteWaitMs};

class ProgramSignalsTest : public ChannelTest {
protected:
    // Hand-offs of the given instances, one after the other, each finding the buffer free.
    void ExpectPromptHandOffs(int first, int last) {
        for (int i = first; i <= last; ++i) {
            EXPECT_TRUE(HandsOverInTime(m_Harness, i));
        }
    }

    ProgramHarness m_Harness{FastProgramPath()};
};

TEST_F(ProgramSignalsTest, AMasterStoppedLongerThanAWriteWaitsStallsNobodyOnceItGoesOn) {
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    ASSERT_EQ(kill(static_cast<pid_t>(master.Pid()), SIGSTOP), 0);
    // The first takes the free buffer and writes; the second waits its full time for the turn that
    // the stopped master holds back, and records its own event, since the stopped master owns the
    // name and a second reader beside it could take its signal.
    ASSERT_EQ(m_Harness.Run(EventArgs(1), 1, kRunTimeoutMs), std::optional<int>(0));
    ASSERT_EQ(m_Harness.Run(EventArgs(2), 2, kRunTimeoutMs), std::optional<int>(0));
    EXPECT_GE(FindText(m_Harness.LogTexts(2),
                       "This process started as Slave and could not hand over since  "
                       "Write() return value is false"),
              0);
    ASSERT_EQ(kill(static_cast<pid_t>(master.Pid()), SIGCONT), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(3, 20s)) << "the stopped master reads what was written meanwhile";
    ExpectPromptHandOffs(3, 5);
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 6));
}

TEST_F(ProgramSignalsTest, ACommandLineTooLongForTheBufferIsRecordedAndTakesNoSignal) {
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    std::vector<std::string> tooLong = EventArgs(1);
    tooLong[2] += "Pad|" + std::string(40000, 'p') + ";";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(m_Harness.Run(tooLong, 1, kRunTimeoutMs), std::optional<int>(0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kWriteWait) << "refused at once, not after a wait";
    const std::vector<std::string> texts = m_Harness.LogTexts(1);
    EXPECT_GE(FindText(texts, "ZSharedMemory::Write() message of "), 0);
    EXPECT_GE(FindText(texts,
                       "This process started as Slave and could not hand over since  Write() return "
                       "value is false"),
              0);
    ExpectPromptHandOffs(2, 4);
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 5));
}

TEST_F(ProgramSignalsTest, WhatAMasterEndedByATerminationSignalHeldIsRecordedByTheNextOneOnce) {
    EXPECT_TRUE(RunKilledMasterScenario(
        m_Harness, [](ChildProcess& master) { kill(static_cast<pid_t>(master.Pid()), SIGTERM); }));
}

}  // namespace
