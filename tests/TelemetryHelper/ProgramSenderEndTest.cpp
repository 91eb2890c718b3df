// A master's end without a joined sender thread, with the fault campaign's program
// (TelemetryHelper-faults, every wait divided by TELEMETRY_FAULT_DIVISOR, faults from a plan in its
// environment): its wait on the thread fails, or the thread is never started; and a send that
// outlasts the wait, which is work the master serves on for. Each way, every event ends either
// written, kept for a later master, or given up with a line that says why; the master ends with 0
// within its bound; and (natively, under the sanitizers) nothing is left that LeakSanitizer calls a
// leak.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChannelTestSupport.h"
#include "LagProbe.h"
#include "ProcessPaths.h"
#include "ProgramHarness.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kRunTimeoutMs = 60000;
constexpr unsigned kReadWaitMs = 30000 / TELEMETRY_FAULT_DIVISOR;  // the faults program's read window
constexpr unsigned kJoinMs = 30000 / TELEMETRY_FAULT_DIVISOR;      // and its wait for its sender
constexpr char kFailedJoin[] = "error|WaitForSingleObject in Master::ProcessMessageFromNewInstance|main|1";

class ProgramSenderEndTest : public ChannelTest {
protected:
    ProgramHarness m_Harness{ProgramPathFromLinuxPath(TELEMETRY_FAULTS_PROGRAM)};

    // The environment of a run: its plan, and the sanitizers' reports in a folder of the test's.
    ChildProcess::Environment Environment(const std::string& plan,
                                          ChildProcess::Environment extra = {}) const {
        extra.push_back({"TELEMETRY_FAULT_PLAN", plan});
        extra.push_back({"ASAN_OPTIONS", "log_path=" + m_Harness.Dir() + "/asan:detect_leaks=1"});
        extra.push_back({"UBSAN_OPTIONS", "log_path=" + m_Harness.Dir() + "/ubsan:print_stacktrace=1"});
        return extra;
    }
    // The sanitizers' report files, if any.
    std::vector<std::string> Reports() const {
        std::vector<std::string> reports;
        for (const auto& entry : std::filesystem::directory_iterator(m_Harness.Dir())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("asan", 0) == 0 || name.rfind("ubsan", 0) == 0) {
                reports.push_back(name);
            }
        }
        return reports;
    }
};

TEST_F(ProgramSenderEndTest, AFailedWaitOnTheSenderEndsTheMasterAsItsOrdinaryEndDoes) {
    // The thread has still to wake at the end of its own wait when the master's wait fails: the master
    // waits for its end otherwise, and lets go of what it shared with it.
    ChildProcess master = m_Harness.Start(EventArgs(0), 0, Environment(kFailedJoin));
    ASSERT_TRUE(m_Harness.WaitForLogText(0, "START : TelemetryHelper::WinMain", 20s));
    ASSERT_EQ(m_Harness.Run(EventArgs(1), 1, kRunTimeoutMs, Environment("")), std::optional<int>(0));
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 2));
    EXPECT_TRUE(Reports().empty()) << Reports().front();
}

TEST_F(ProgramSenderEndTest, WhatTheSenderHeldIsAccountedForWhenItsWaitFails) {
    // Nowhere to write and nowhere to keep (a plain file where the events file's folder should be): the
    // events the sender holds are given up with their reason, not left to the process's end unsaid.
    std::ofstream(m_Harness.Dir() + "/plain") << "a plain file";
    const ChildProcess::Environment nowhere = {
        {"Z3UTIL_TELEMETRY_FILE", m_Harness.Dir() + "/plain/events.jsonl"}};
    ChildProcess master = m_Harness.Start(EventArgs(0), 0, Environment(kFailedJoin, nowhere));
    ASSERT_TRUE(m_Harness.WaitForLogText(0, "START : TelemetryHelper::WinMain", 20s));
    ASSERT_EQ(m_Harness.Run(EventArgs(1), 1, kRunTimeoutMs, Environment("", nowhere)), std::optional<int>(0));
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_GE(FindText(m_Harness.LogTexts(0),
                       "2 events could be neither written nor kept in a spool, and are lost: "),
              0);
    EXPECT_TRUE(Reports().empty()) << Reports().front();
}

TEST_F(ProgramSenderEndTest, ASendThatOutlastsTheJoinIsWaitedForAsWork) {
    // A first try of an event that outlasts the join (here a pause of 4 join waits before it): the
    // event is work while it is on its way, so the master serves on until it is recorded, and its
    // sender has ended when the master waits for it. (A master that saw its queue empty meanwhile
    // ended on it, and left the event to its spool and the sender to the process's end.)
    const ChildProcess::Environment slow = {{"TELEMETRY_TEST_SEND_DELAY_MS", std::to_string(4 * kJoinMs)}};
    const LagProbe lag;  // the machine's own delay over the master's life
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(m_Harness.Run(EventArgs(0), 0, kRunTimeoutMs, Environment("", slow)), std::optional<int>(0));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The send, the master's reads, its join; and what the machine added.
    EXPECT_LT(took.count(), 4 * kJoinMs + 3 * kReadWaitMs + kJoinMs + lag.LagMs())
        << "the machine's delay " << lag.LagMs() << " ms";
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 1)) << "recorded by its own master";
    EXPECT_LT(FindText(m_Harness.LogTexts(0), "The sender thread did not end within its wait"), 0);
    EXPECT_TRUE(Reports().empty()) << Reports().front();
}

TEST_F(ProgramSenderEndTest, AMasterWithoutASenderSendsItsOwnEvent) {
    ASSERT_EQ(
        m_Harness.Run(EventArgs(0), 0, kRunTimeoutMs,
                      Environment("error|_beginthreadex in Master::ProcessMessageFromNewInstance|main|1")),
        std::optional<int>(0));
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 1));
    EXPECT_TRUE(Reports().empty()) << Reports().front();
}

}  // namespace
