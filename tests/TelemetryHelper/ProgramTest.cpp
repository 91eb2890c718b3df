// The whole program, as users run it: real instances of TelemetryHelper-fast (every wait divided
// by 10) started together, checked through the events file and their diagnostic logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChannelTestSupport.h"
#include "ProgramHarness.h"
#include "Timings.h"
#include "Win32Api.h"
#include "ZSharedMemory.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr unsigned kRunTimeoutMs = 60000;
const milliseconds kReadWait{g_dwChannelReadWaitMs};  // the fast program's waits are the tests'

std::vector<std::string> EventArgs(int sequence) {
    return {"Print|1|V3", "x", "Seq|" + std::to_string(sequence) + ";", "Pages|1;"};
}

// Sequence numbers of the recorded events, in file order.
std::vector<int> Sequences(const std::vector<nlohmann::json>& events) {
    std::vector<int> sequences;
    for (const nlohmann::json& event : events) {
        sequences.push_back(std::stoi(event.at("properties").at("Seq").get<std::string>()));
    }
    return sequences;
}

// True when 0..count-1 each appear exactly once.
::testing::AssertionResult EachOnce(std::vector<int> sequences, int count) {
    std::sort(sequences.begin(), sequences.end());
    std::vector<int> expected(count);
    for (int i = 0; i < count; ++i) {
        expected[i] = i;
    }
    if (sequences == expected) {
        return ::testing::AssertionSuccess();
    }
    std::map<int, int> seen;
    for (int sequence : sequences) {
        ++seen[sequence];
    }
    std::string faults;
    for (int i = 0; i < count; ++i) {
        if (seen[i] != 1) {
            faults += " " + std::to_string(i) + "x" + std::to_string(seen[i]);
        }
    }
    return ::testing::AssertionFailure() << sequences.size() << " events; wrong counts:" << faults;
}

long long CountTexts(const std::vector<std::string>& texts, const std::string& prefix) {
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& text) { return text.rfind(prefix, 0) == 0; });
}

long long MillisecondsSince(steady_clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
}

class ProgramTest : public ChannelTest {
protected:
    ProgramHarness m_Harness{FastProgramPath()};
};

TEST_F(ProgramTest, OneInstanceRecordsItsEventAndEndsAfterOneSilentRead) {
    const auto start = steady_clock::now();
    ASSERT_EQ(
        m_Harness.Run({"Print|1|V3", "x", "Mode|Fast;Side|Two;", "Pages|3;Copies|2;"}, 0, kRunTimeoutMs),
        std::optional<int>(0));
    EXPECT_GE(MillisecondsSince(start), kReadWait.count());

    const std::vector<nlohmann::json> events = m_Harness.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("track"), "Print");
    EXPECT_TRUE(events[0].at("runEventType").is_null());
    EXPECT_EQ(events[0].at("properties"), nlohmann::json({{"Mode", "Fast"}, {"Side", "Two"}}));
    EXPECT_EQ(events[0].at("metrics"), nlohmann::json({{"Copies", 2}, {"Pages", 3}}));

    const std::vector<std::string> texts = m_Harness.LogTexts(0);
    const int started = FindText(texts, "START : TelemetryHelper::WinMain");
    const int sent = FindText(texts, "Telemetry Print event Processed");
    const int stopping = FindText(texts, "Nothing to read from slave on the Shared memory after timeout");
    const int timed =
        FindText(texts, "TimeTaken to TelemetryHelper::WinMain::ProcessMessageFromNewInstance : ");
    const int ended = FindText(texts, "END : TelemetryHelper::WinMain");
    EXPECT_EQ(started, 0);
    EXPECT_GT(sent, started);
    EXPECT_GT(stopping, started);
    EXPECT_GT(timed, stopping);
    EXPECT_EQ(ended, static_cast<int>(texts.size()) - 1);
    EXPECT_EQ(CountTexts(texts, "ZSharedMemory::Read Doesn't receive any event"), 1);
    EXPECT_GE(TimeTakenMicroseconds(texts, "ProcessMessageFromNewInstance"), kReadWait.count() * 1000);
}

TEST_F(ProgramTest, EmptyCommandLineEndsAtOnceWithoutATrace) {
    ASSERT_EQ(m_Harness.Run({}, 0, kRunTimeoutMs), std::optional<int>(0));
    EXPECT_TRUE(m_Harness.LogTexts(0).empty()) << "not even the start message";
    EXPECT_TRUE(m_Harness.Events().empty());
}

TEST_F(ProgramTest, LaterInstancesHandOverInArrivalOrder) {
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(m_Harness.Run(EventArgs(i), i, kRunTimeoutMs), std::optional<int>(0));
        const std::vector<std::string> texts = m_Harness.LogTexts(i);
        EXPECT_GE(FindText(texts, "ZSharedMemory::Write() Writing Complete..."), 0);
        EXPECT_GE(TimeTakenMicroseconds(texts, "SendMessageToExistingInstance"), 0);
        EXPECT_LT(FindText(texts, "Nothing to read from slave"), 0) << "a hand-off does not serve";
    }
    {
        // An empty message is read but not queued.
        std::unique_ptr<ZSharedMemory> writer(ZSharedMemory::Initialize(true));
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(writer->Write(L""));
    }
    ASSERT_EQ(m_Harness.Run(EventArgs(4), 4, kRunTimeoutMs), std::optional<int>(0));
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));

    EXPECT_EQ(Sequences(m_Harness.Events()), (std::vector<int>{0, 1, 2, 3, 4}));
    const std::vector<std::string> texts = m_Harness.LogTexts(0);
    EXPECT_EQ(CountTexts(texts, "ZSharedMemory::Read() Reading Complete..."), 5);
    EXPECT_EQ(CountTexts(texts, "Telemetry Print event Processed"), 5);
}

TEST_F(ProgramTest, BadMetricIsReportedWithItsCommandLineAndTheNextEventIsSent) {
    const std::vector<std::string> bad{"Print|1|V3", "x", "Seq|0;", "N|1;N|abc;"};
    ChildProcess master = m_Harness.Start(bad, 0);
    ASSERT_TRUE(m_Harness.WaitForLogText(0, "SendTelemetryThread Exception thrown", 20s));
    ASSERT_EQ(m_Harness.Run(EventArgs(1), 1, kRunTimeoutMs), std::optional<int>(0));
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));

    EXPECT_EQ(Sequences(m_Harness.Events()), (std::vector<int>{1}));
    const std::vector<std::string> texts = m_Harness.LogTexts(0);
    EXPECT_GE(FindText(texts,
                       "SendTelemetryThread Exception thrown while processing telemetry data : "
                       "Print|1|V3 x Seq|0; N|1;N|abc;"),
              0);
}

TEST_F(ProgramTest, HandOffWithoutChannelServesItself) {
    // The name is held, but nobody holds the channel.
    HANDLE hName = CreateMutexW(nullptr, FALSE, L"ZrvOrgV3DrvTelemHlprLock");
    ASSERT_NE(hName, nullptr);
    ASSERT_EQ(m_Harness.Run(EventArgs(0), 0, kRunTimeoutMs), std::optional<int>(0));
    CloseHandle(hName);

    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 1));
    const std::vector<std::string> texts = m_Harness.LogTexts(0);
    EXPECT_GE(
        FindText(texts, "This process started as Slave but ended up as Master since  m_SharedMemPtr is NULL"),
        0);
    EXPECT_GE(TimeTakenMicroseconds(texts, "SendMessageToExistingInstance"), kReadWait.count() * 1000);
}

TEST_F(ProgramTest, HandOffThatTimesOutServesItself) {
    // Name and channel are held, but the buffer is never freed.
    HANDLE hName = CreateMutexW(nullptr, FALSE, L"ZrvOrgV3DrvTelemHlprLock");
    ASSERT_NE(hName, nullptr);
    std::unique_ptr<ZSharedMemory> stuckMaster(ZSharedMemory::Initialize(false));
    ASSERT_NE(stuckMaster, nullptr);
    ASSERT_EQ(m_Harness.Run(EventArgs(0), 0, kRunTimeoutMs), std::optional<int>(0));
    CloseHandle(hName);

    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 1));
    const std::vector<std::string> texts = m_Harness.LogTexts(0);
    EXPECT_GE(FindText(texts, "ZSharedMemory::Write() didn't receive write event in 30 sec wait..."), 0);
    EXPECT_GE(
        FindText(texts,
                 "This process started as Slave but ended up as Master since  Write() return value is false"),
        0);
    EXPECT_GE(TimeTakenMicroseconds(texts, "SendMessageToExistingInstance"),
              static_cast<long long>(g_dwChannelWriteWaitMs + g_dwChannelReadWaitMs) * 1000);
}

TEST_F(ProgramTest, StormOfInstancesRecordsEveryEventOnce) {
    std::vector<ChildProcess> instances;
    const auto start = steady_clock::now();
    for (int i = 0; i < TELEMETRY_STORM_SIZE; ++i) {
        instances.push_back(m_Harness.Start(EventArgs(i), i));
    }
    for (int i = 0; i < TELEMETRY_STORM_SIZE; ++i) {
        EXPECT_EQ(instances[i].Wait(120000), std::optional<int>(0)) << "instance " << i;
    }
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), TELEMETRY_STORM_SIZE));
    std::cout << TELEMETRY_STORM_SIZE << " instances done in " << MillisecondsSince(start) << " ms\n";
}

TEST_F(ProgramTest, InstancesAfterAKilledMasterStillRecordTheirEvents) {
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    master.Kill();
    ASSERT_TRUE(master.Wait(10000).has_value());
    std::vector<ChildProcess> later;
    for (int i = 1; i <= 3; ++i) {
        later.push_back(m_Harness.Start(EventArgs(i), i));
    }
    for (ChildProcess& instance : later) {
        EXPECT_EQ(instance.Wait(kRunTimeoutMs), std::optional<int>(0));
    }
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 4));
}

// A writer that comes between the master's last silent read and its giving up the name. The pause
// is long enough for a slow start (sanitizers, a loaded machine); the writer's own log shows that
// it wrote within it.
TEST_F(ProgramTest, WriterDuringShutdownIsStillServed) {
    ChildProcess master = m_Harness.Start(EventArgs(0), 0, {{"TELEMETRY_TEST_SHUTDOWN_PAUSE_MS", "10000"}});
    ASSERT_TRUE(m_Harness.WaitForLogText(0, "ZSharedMemory::Read Doesn't receive any event", 30s));
    ASSERT_EQ(m_Harness.Run(EventArgs(1), 1, kRunTimeoutMs), std::optional<int>(0));
    const std::vector<std::string> writerTexts = m_Harness.LogTexts(1);
    EXPECT_GE(FindText(writerTexts, "ZSharedMemory::Write() Writing Complete..."), 0);
    EXPECT_LT(FindText(writerTexts, "Nothing to read from slave"), 0)
        << "the writer handed over, it did not serve";
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 2));
}

TEST_F(ProgramTest, BurstAcrossTheShutdownMomentRecordsEveryEventOnce) {
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    // The master's first read falls silent about kReadWait after it began serving: start the others
    // over a stretch around that moment.
    std::this_thread::sleep_for(kReadWait * 3 / 4);
    std::vector<ChildProcess> later;
    constexpr int kLater = 24;
    for (int i = 1; i <= kLater; ++i) {
        later.push_back(m_Harness.Start(EventArgs(i), i));
        std::this_thread::sleep_for(kReadWait / 40);
    }
    for (ChildProcess& instance : later) {
        EXPECT_EQ(instance.Wait(120000), std::optional<int>(0));
    }
    EXPECT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), kLater + 1));
}

TEST_F(ProgramTest, ShippedProgramServesThirtyToThirtySevenSeconds) {
    ProgramHarness shipped(ShippedProgramPath());
    const auto start = steady_clock::now();
    ASSERT_EQ(shipped.Run(EventArgs(0), 0, 90000), std::optional<int>(0));
    const long long elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 30000);
    EXPECT_LE(elapsed, 37000);
    EXPECT_TRUE(EachOnce(Sequences(shipped.Events()), 1));
}

}  // namespace
