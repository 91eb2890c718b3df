// What only Linux lets a test do to the program: stop a master (SIGSTOP) for longer than a write
// waits, end it as a shutdown or logoff does (SIGTERM), hand an instance a command line longer
// than Windows allows, too long for the channel's buffer, run it under a file-size limit, and put
// a FIFO where the events file should be. Each ends with every event recorded once (or kept for a
// later master); the stalls end with later hand-offs finding the buffer free at once.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// A later instance whose master is stopped gets no answer, takes its message back and records its
// event itself, beside the master that owns the name; when nothing durable takes it then (here its
// events file's folder is a plain file, so neither its line nor a spool can be written, as on a full
// disk), it tries again for the hold bound, and a path that comes back meanwhile delays the event
// rather than losing it. (Such an instance gave its event up at the first failure and ended with 0.)
TEST_F(ProgramSignalsTest, AnInstanceThatRecordsItsOwnEventHoldsWhatNothingDurableTakes) {
    namespace fs = std::filesystem;
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    ASSERT_EQ(kill(static_cast<pid_t>(master.Pid()), SIGSTOP), 0);
    const std::string folder = m_Harness.Dir() + "/own";
    std::ofstream(folder) << "a plain file where the folder should be";
    const ChildProcess::Environment env = {{"Z3UTIL_TELEMETRY_FILE", folder + "/events.jsonl"},
                                           {"TELEMETRY_TEST_HELD_EVENTS_MS", "20000"}};
    ChildProcess writer = m_Harness.Start(EventArgs(1), 1, env);
    ASSERT_TRUE(m_Harness.WaitForLogText(1, "Telemetry Print event Not Processed, kept to be tried again: ",
                                         std::chrono::milliseconds(kRunTimeoutMs)));
    fs::remove(folder);
    fs::create_directory(folder);
    EXPECT_EQ(writer.Wait(kRunTimeoutMs), std::optional<int>(0));
    ASSERT_EQ(kill(static_cast<pid_t>(master.Pid()), SIGCONT), 0);
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    const std::vector<std::string> texts = m_Harness.LogTexts(1);
    EXPECT_GE(FindText(texts,
                       "This process started as Slave and could not hand over since  no reader kept the "
                       "message in time"),
              0);
    EXPECT_LT(FindText(texts, "could be neither written nor kept in a spool, and are lost"), 0);
    std::ifstream own(folder + "/events.jsonl");
    std::string line;
    int lines = 0;
    while (std::getline(own, line)) {
        ++lines;
        EXPECT_NE(line.find(R"("Seq":"1")"), std::string::npos) << line;
    }
    EXPECT_EQ(lines, 1) << "recorded once, by itself, once the path came back";
    EXPECT_EQ(Sequences(m_Harness.Events()), (std::vector<int>{0}));
}

TEST_F(ProgramSignalsTest, ACommandLineTooLongForTheBufferIsRecordedAndTakesNoSignal) {
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    std::vector<std::string> tooLong = EventArgs(1);
    tooLong[2] += "Pad|" + std::string(40000, 'p') + ";";
    ASSERT_EQ(m_Harness.Run(tooLong, 1, kRunTimeoutMs), std::optional<int>(0));
    const std::vector<std::string> texts = m_Harness.LogTexts(1);
    EXPECT_LT(FindText(texts, "ZSharedMemory::Write() didn't receive write event"), 0)
        << "refused at once, not after a wait for the turn";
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
        [](ChildProcess& master) { kill(static_cast<pid_t>(master.Pid()), SIGTERM); }));
}

// A file-size limit makes the system send SIGXFSZ, which ends a process by default; the program
// takes the write's error instead (EFBIG), reports it and goes on, and ends with 0.
TEST_F(ProgramSignalsTest, AFileSizeLimitFailsAWriteAndEndsNobody) {
    const struct {
        const char* m_Name;         // where the limit bites
        std::size_t m_EventsBytes;  // the events file's size before
        const char* m_Blocks;       // the limit, in the shell's blocks (512 or 1,024 bytes)
    } cases[] = {
        {"the channel's kernel objects cannot be made", 0, "1"},
        {"the events file is past the limit", 70000, "64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        ProgramHarness limited("/bin/sh");
        std::ofstream(limited.EventsPath()) << std::string(c.m_EventsBytes, 'x');
        std::vector<std::string> args{"-c", std::string("ulimit -f ") + c.m_Blocks + " && exec \"$0\" \"$@\"",
                                      FastProgramPath()};
        const std::vector<std::string> event = EventArgs(0);
        args.insert(args.end(), event.begin(), event.end());
        EXPECT_EQ(limited.Run(args, 0, kRunTimeoutMs), std::optional<int>(0)) << "not 153: ended by SIGXFSZ";
        const std::vector<std::string> texts = limited.LogTexts(0);  // cut short by the limit too
        if (c.m_EventsBytes == 0) {
            EXPECT_TRUE(EachOnce(Sequences(limited.Events()), 1));
        } else {
            EXPECT_GE(FindText(texts,
                               "Telemetry Print event Not Processed, kept to be tried again: The file size "
                               "exceeds the limit allowed and cannot be saved."),
                      0);
            EXPECT_LT(FindText(texts, "1 events could be neither written nor kept"), 0)
                << "it stays in a spool";
        }
    }
}

// A writer stopped once its message was answered, and let go only after many later answers, finds
// none of its own: it records its event itself, under the id its master recorded it under, and the
// events file keeps one line of it. (The program before kept the last 256 answers: past them it
// recorded the event a second time, and said "the message was overwritten; withdrawn unkept".)
TEST_F(ProgramSignalsTest, AWriterStoppedPastManyLaterAnswersLeavesOneLineOfItsEvent) {
    constexpr int kLater = 300;  // more than any record of answers would hold
    constexpr int kAtOnce = 20;
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    ASSERT_EQ(kill(static_cast<pid_t>(master.Pid()), SIGSTOP), 0);
    ChildProcess writer = m_Harness.Start(EventArgs(1), 1);
    ASSERT_TRUE(m_Harness.WaitForLogText(1, "ZSharedMemory::Write() Writing Complete...", 20s));
    ASSERT_EQ(kill(static_cast<pid_t>(writer.Pid()), SIGSTOP), 0);
    ASSERT_EQ(kill(static_cast<pid_t>(master.Pid()), SIGCONT), 0);
    // Answered while stopped, it holds the turn the answer carried: the master restores it.
    ASSERT_TRUE(m_Harness.WaitForLogText(0, "The free-buffer signal was gone for two silent reads", 60s));
    for (int first = 2; first < 2 + kLater; first += kAtOnce) {
        std::vector<ChildProcess> later;
        for (int i = first; i < first + kAtOnce && i < 2 + kLater; ++i) {
            later.push_back(m_Harness.Start(EventArgs(i), i));
        }
        for (ChildProcess& instance : later) {
            ASSERT_EQ(instance.Wait(kRunTimeoutMs), std::optional<int>(0));
        }
    }
    ASSERT_EQ(kill(static_cast<pid_t>(writer.Pid()), SIGCONT), 0);
    ASSERT_EQ(writer.Wait(kRunTimeoutMs), std::optional<int>(0));
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 2 + kLater));
    const std::vector<std::string> texts = m_Harness.LogTexts(1);
    EXPECT_GE(
        FindText(texts,
                 "ZSharedMemory::Write() no reader was heard to keep the message; the writer records it "
                 "itself"),
        0);
    const int stood = FindText(texts, "The line of event ");
    ASSERT_GE(stood, 0);
    EXPECT_NE(texts[stood].find(" stands in the events file already; it is not recorded again"),
              std::string::npos);
}

// A FIFO where the events file should be: nothing is written into it, nothing waits on it (the next
// master's take-over looks in it for ids without opening it for good), and the events kept meanwhile
// are written once a file stands there again.
TEST_F(ProgramSignalsTest, AFifoInPlaceOfTheEventsFileHoldsNobodyUp) {
    ASSERT_EQ(mkfifo(m_Harness.EventsPath().c_str(), 0600), 0);
    ASSERT_EQ(m_Harness.Run(EventArgs(0), 0, kRunTimeoutMs), std::optional<int>(0));
    EXPECT_GE(
        FindText(
            m_Harness.LogTexts(0),
            "Telemetry Print event Not Processed, kept to be tried again: The request is not supported."),
        0);
    ChildProcess next = m_Harness.Start(EventArgs(1), 1);
    ASSERT_TRUE(m_Harness.WaitForLogText(1, "START : TelemetryHelper::WinMain", 20s));
    EXPECT_TRUE(HandsOverInTime(m_Harness, 2)) << "the next master serves while it takes over";
    ASSERT_EQ(next.Wait(kRunTimeoutMs), std::optional<int>(0));

    std::filesystem::remove(m_Harness.EventsPath());
    ASSERT_EQ(m_Harness.Run(EventArgs(3), 3, kRunTimeoutMs), std::optional<int>(0));
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 4));
}

}  // namespace
