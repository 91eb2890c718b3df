// The whole program, as users run it: real instances of TelemetryHelper-fast (every wait divided
// by 10) started together, checked through the events file and their diagnostic logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChannelTestSupport.h"
#include "HandOffTicket.h"
#include "LagProbe.h"
#include "LockedFile.h"
#include "ProgramHarness.h"
#include "Spool.h"
#include "TelemetryOffSwitch.h"
#include "TextEncoding.h"
#include "Timings.h"
#include "Win32Api.h"
#include "ZSharedMemory.h"
#include "ZorvelUtilities.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr unsigned kRunTimeoutMs = 60000;
const milliseconds kReadWait{g_dwChannelReadWaitMs};  // the fast program's waits are the tests'
// How often the harness looks at a log it waits for (ProgramHarness.cpp): a wait for a text sees it
// that much late at most, besides the machine's delay.
constexpr long long kHarnessLookMs = 20;

// The display text of a Windows error code, as the program logs it.
std::string SystemText(unsigned long dwErr) {
    return ZorvelUtilities::ToUtf8(ZorvelUtilities::FormatLastErrorDisplayString(dwErr, true).Str());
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
    ASSERT_TRUE(m_Harness.WaitForEvents(4, 20s)) << "the master has read the third message";
    {
        std::unique_ptr<ZSharedMemory> writer(ZSharedMemory::Initialize(true));
        ASSERT_NE(writer, nullptr);
        // A stray signal of the write event finds the buffer emptied: the third message is not
        // delivered again.
        ASSERT_TRUE(SetEvent(g_hWriteEvent));
        ASSERT_TRUE(m_Harness.WaitForLogText(0, "ZSharedMemory::Read() Reading Complete...", 20s, 4));
        // An empty message is read but not queued.
        ASSERT_EQ(writer->Write(L"", HandOffTicket::New(), nullptr), HandOffResult::Taken);
    }
    ASSERT_EQ(m_Harness.Run(EventArgs(4), 4, kRunTimeoutMs), std::optional<int>(0));
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));

    EXPECT_EQ(Sequences(m_Harness.Events()), (std::vector<int>{0, 1, 2, 3, 4}));
    const std::vector<std::string> texts = m_Harness.LogTexts(0);
    EXPECT_EQ(CountTexts(texts, "ZSharedMemory::Read() Reading Complete..."), 6)
        << "the stray signal was read";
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

// The stall users met: a process holds the name without serving (a master between a later
// instance's election and its hand-off, ending or dying there). The instance that finds the name
// but no channel serves, and every later hand-off finds the buffer free at once.
TEST_F(ProgramTest, ANameHeldWithoutServingCostsLaterHandOffsNoWait) {
    HANDLE hName = CreateMutexW(nullptr, FALSE, L"ZrvOrgV3DrvTelemHlprLock");
    ASSERT_NE(hName, nullptr);
    ChildProcess served = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    EXPECT_TRUE(AllHandOverInTime(m_Harness, 1, 10, kReadWait * 2 / 15));
    ASSERT_EQ(served.Wait(kRunTimeoutMs), std::optional<int>(0));
    CloseHandle(hName);

    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 11));
    const std::vector<std::string> texts = m_Harness.LogTexts(0);
    EXPECT_GE(
        FindText(texts, "This process started as Slave but ended up as Master since  m_SharedMemPtr is NULL"),
        0);
    EXPECT_EQ(CountTexts(texts, "ZSharedMemory::Read Doesn't receive any event"), 1)
        << "it ends after one silent read";
}

// A writer that takes the turn and dies: the master finds the signal gone after two silent reads,
// issues it again, and from then on hand-offs find the buffer free at once.
TEST_F(ProgramTest, AWriterThatDiesHoldingTheTurnCostsAtMostTwoReadWindows) {
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    const LagProbe lag;  // the machine's own delay from the writer's death on
    const auto died = steady_clock::now();
    ASSERT_EQ(StartChannelChild("take-turn-and-end", {}).Wait(20000), std::optional<int>(0));
    std::vector<ChildProcess> meanwhile;
    for (int i = 1; i <= 2; ++i) {
        meanwhile.push_back(m_Harness.Start(EventArgs(i), i));
    }
    ASSERT_TRUE(m_Harness.WaitForLogText(0, "The free-buffer signal was gone for two silent reads", 30s));
    // The read under way when the writer took the turn, and one more; then the look of the harness.
    EXPECT_LT(MillisecondsSince(died), kReadWait.count() * 2 + kHarnessLookMs + lag.LagMs());
    // A stream of instances 0.4 s apart, as a print job raises them: each message begins the
    // master's read window anew, however slowly (sanitizers, Wine on a loaded machine) each one
    // starts and ends.
    EXPECT_TRUE(AllHandOverInTime(m_Harness, 3, 10, kReadWait * 2 / 15));
    for (ChildProcess& instance : meanwhile) {
        EXPECT_EQ(instance.Wait(kRunTimeoutMs), std::optional<int>(0));
    }
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 11));
    EXPECT_EQ(CountTexts(m_Harness.LogTexts(0), "The free-buffer signal was gone"), 1);
}

// An election name that cannot be had (here another kind of object holds it): every instance
// records its own event at once, without waiting for a hand-off.
TEST_F(ProgramTest, WithoutTheElectionNameEachInstanceRecordsItsOwnEventAtOnce) {
    HANDLE hSquatter = CreateEventW(nullptr, FALSE, FALSE, L"ZrvOrgV3DrvTelemHlprLock");
    ASSERT_NE(hSquatter, nullptr);
    std::vector<ChildProcess> instances;
    for (int i = 0; i < 3; ++i) {
        instances.push_back(m_Harness.Start(EventArgs(i), i));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(instances[i].Wait(kRunTimeoutMs), std::optional<int>(0));
        const std::vector<std::string> texts = m_Harness.LogTexts(i);
        EXPECT_GE(FindText(texts, "Mutex Not Created.  Error: "), 0) << i;
        EXPECT_GE(FindText(texts, "This process holds no election name, so it records its own event itself"),
                  0)
            << i;
        EXPECT_LT(FindText(texts, "ZSharedMemory::Write()"), 0) << i << ": it waits for no hand-off";
    }
    CloseHandle(hSquatter);
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 3));
}

// A mapping of the channel's name that is smaller than the buffer (another program, another
// version): nobody writes into it, and every event is still recorded.
TEST_F(ProgramTest, AShortMappingOfTheChannelsNameIsRefused) {
    HANDLE hShort = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                       L"Zrv.Org.Telem.ZSMem.Impl");
    ASSERT_NE(hShort, nullptr);
    ChildProcess first = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    // 6,000 bytes of message: more than the view holds.
    std::vector<std::string> longer = EventArgs(1);
    longer[2] += "Pad|" + std::string(3000, 'p') + ";";
    EXPECT_EQ(m_Harness.Run(longer, 1, kRunTimeoutMs), std::optional<int>(0))
        << "no fault writing past the view";
    EXPECT_EQ(first.Wait(kRunTimeoutMs), std::optional<int>(0));
    CloseHandle(hShort);
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 2));
    EXPECT_GE(
        FindText(m_Harness.LogTexts(0),
                 "++++ZorvelException at ZSharedMemory::SharedMemInitialize g_pBuffer view of 4096 bytes is "
                 "smaller than the channel's 65536: "),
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
    // Name and channel are held, but the buffer is never freed, and nobody owns the name.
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
    const LagProbe lag;  // the machine's own delay over the master's life
    const auto start = steady_clock::now();
    ASSERT_EQ(shipped.Run(EventArgs(0), 0, 90000), std::optional<int>(0));
    EXPECT_GE(MillisecondsSince(start), 30000);
    // The program's own clock: its service loop (one read window and the sender's stop within one of
    // its waits), without the start and exit of a process, which a loaded machine can stretch.
    const long long servedUs = TimeTakenMicroseconds(shipped.LogTexts(0), "ProcessMessageFromNewInstance");
    EXPECT_GE(servedUs, 30'000'000);
    EXPECT_LE(servedUs, 37'000'000 + lag.LagMs() * 1000) << "the machine's delay " << lag.LagMs() << " ms";
    EXPECT_TRUE(EachOnce(Sequences(shipped.Events()), 1));
}

// A master killed while events wait in its queue: the next instance takes over what it left and
// records every event whose instance ended with 0 exactly once (the kill may fall between an event's
// line and its settling: the line's id tells).
TEST_F(ProgramTest, WhatAKilledMasterHeldIsRecordedByTheNextOneOnce) {
    EXPECT_TRUE(RunKilledMasterScenario([](ChildProcess& master) { master.Kill(); }));
}

// The events file unusable for one event (a folder stands where it should be) and usable again for
// the next: both are recorded once, the failure logged with the system's reason.
TEST_F(ProgramTest, AnEventThatCouldNotBeWrittenIsWrittenOnceThePathIsBack) {
    std::filesystem::create_directory(m_Harness.EventsPath());
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    const std::string failure = "Telemetry Print event Not Processed, kept to be tried again: ";
    ASSERT_TRUE(m_Harness.WaitForLogText(0, failure, 20s));
    const std::vector<std::string> before = m_Harness.LogTexts(0);
    EXPECT_GT(before[FindText(before, failure)].size(), failure.size()) << "the system's reason follows";
    EXPECT_LT(FindText(before, "Telemetry Print event Processed"), 0);
    std::filesystem::remove(m_Harness.EventsPath());

    ASSERT_EQ(m_Harness.Run(EventArgs(1), 1, kRunTimeoutMs), std::optional<int>(0));
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_EQ(Sequences(m_Harness.Events()), (std::vector<int>{0, 1})) << "the one kept comes first";
    EXPECT_EQ(CountTexts(m_Harness.LogTexts(0), "Telemetry Print event Processed"), 2);
}

// Nowhere to write and nowhere to keep, each way the system refuses them: the master holds the event
// and tries it again while it serves on, for its hold bound (here 1.5 s) and no longer; then it ends
// with 0, and its log says that the event is lost and why. (A master that held such an event in
// memory once served on for as long as it lived; one that gave it up at its first silent read lost
// every event of a disk that was full only for a while.)
TEST_F(ProgramTest, AnEventThatNothingCanKeepIsHeldForItsBoundThenGivenUp) {
    constexpr long long kHeldMs = 1500;
    namespace fs = std::filesystem;
    const std::string dir = m_Harness.Dir();
    std::ofstream(dir + "/plain") << "a plain file";
    fs::create_directories(dir + "/folder/events.jsonl");
    std::ofstream(dir + "/folder/events.jsonl.spool") << "in the way of the spool folder";
    const struct {
        const char* m_Name;               // the way in
        ChildProcess::Environment m_Env;  // what the instance is given
        unsigned long m_Reason;           // the error the system gives for it
    } cases[] = {
        {"no events path at all",
         {{"Z3UTIL_TELEMETRY_FILE", ""}, {"HOME", ""}, {"XDG_STATE_HOME", ""}, {"LOCALAPPDATA", ""}},
         203},
        {"a plain file where a folder should be",
         {{"Z3UTIL_TELEMETRY_FILE", dir + "/plain/events.jsonl"}},
         3},
        {"a folder where the events file should be, a file where its spool folder should be",
         {{"Z3UTIL_TELEMETRY_FILE", dir + "/folder/events.jsonl"}},
         5},
    };
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].m_Name);
        ChildProcess::Environment env = cases[i].m_Env;
        env.push_back({"TELEMETRY_TEST_HELD_EVENTS_MS", std::to_string(kHeldMs)});
        const LagProbe lag;
        const auto start = steady_clock::now();
        ChildProcess master = m_Harness.Start(EventArgs(i), i, env);
        EXPECT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
        const long long took = MillisecondsSince(start);
        EXPECT_GE(took, kHeldMs) << "held while it serves";
        EXPECT_LT(took, kHeldMs + 3 * kReadWait.count() + g_dwSenderThreadJoinMs + lag.LagMs())
            << "the machine's delay " << lag.LagMs() << " ms";
        const std::vector<std::string> texts = m_Harness.LogTexts(i);
        EXPECT_GE(CountTexts(texts, "Telemetry Print event Not Processed, kept to be tried again: "), 2)
            << "tried again while held";
        EXPECT_GE(FindText(texts, "No spool"), 0);
        // In the system's own words, which differ between Windows, Wine and our Linux layer.
        EXPECT_GE(FindText(texts, "1 events could be neither written nor kept in a spool, and are lost: " +
                                      SystemText(cases[i].m_Reason)),
                  0);
    }
}

// The master's own event is still on its sender's first try (here a try takes longer than a read
// window) when its first read window runs out with the queue empty: the master serves on until the
// try has failed and the event is held, and ends only once it was tried again for the hold bound.
// (A master that saw an empty queue and nothing held ended there, and the event was given up at its
// first failure, never held.)
TEST_F(ProgramTest, AnEventOnItsFirstTryHoldsTheMasterAsAHeldOneDoes) {
    constexpr long long kHeldMs = 1500;
    const std::string dir = m_Harness.Dir();
    std::ofstream(dir + "/plain") << "a plain file";
    const ChildProcess::Environment env = {
        {"Z3UTIL_TELEMETRY_FILE", dir + "/plain/events.jsonl"},
        {"TELEMETRY_TEST_HELD_EVENTS_MS", std::to_string(kHeldMs)},
        {"TELEMETRY_TEST_SEND_DELAY_MS", std::to_string(kReadWait.count() + kReadWait.count() / 6)}};
    ChildProcess master = m_Harness.Start(EventArgs(0), 0, env);
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    const std::vector<std::string> texts = m_Harness.LogTexts(0);
    EXPECT_GE(CountTexts(texts, "Telemetry Print event Not Processed, kept to be tried again: "), 2)
        << "held and tried again, not given up at its first failure";
    // Given up past the hold bound: at the sender's end, or with it when a try outlasts the join.
    EXPECT_TRUE(FindText(texts, "1 events could be neither written nor kept in a spool, and are lost") >= 0 ||
                FindText(texts, "and 1 events that nothing keeps are lost with it") >= 0);
}

// A disk that is full for a while and then clears (here the events file's folder is a plain file for
// 8 s, then a folder: neither a line nor a spool can be written until then, as on a full disk, and the
// instances meet the same system error for both): every later instance hands over and ends at once,
// the master holds what nothing durable can take, tries it again while it serves, and records every
// event once when the path comes back. (Each later instance used to wait out its answer wait, be
// declined, fail to record its event itself and end with it lost: none of the five was recorded.)
TEST_F(ProgramTest, ADiskFullForAWhileDelaysEventsAndLosesNone) {
    namespace fs = std::filesystem;
    const std::string folder = m_Harness.Dir() + "/clears";
    std::ofstream(folder) << "in the way of the events file's folder";
    const ChildProcess::Environment env = {{"Z3UTIL_TELEMETRY_FILE", folder + "/events.jsonl"}};
    const auto start = steady_clock::now();
    ChildProcess master = m_Harness.Start(EventArgs(0), 0, env);
    ASSERT_TRUE(m_Harness.WaitForLogText(0, "START : TelemetryHelper::WinMain", 20s));
    for (int i = 1; i <= 4; ++i) {
        ASSERT_EQ(m_Harness.Run(EventArgs(i), i, kRunTimeoutMs, env), std::optional<int>(0));
        EXPECT_TRUE(HandedOverInTime(m_Harness, i)) << "answered, not left to wait out its answer";
    }
    std::this_thread::sleep_until(start + 8s);
    fs::remove(folder);
    fs::create_directories(folder);
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    std::vector<nlohmann::json> events;
    std::ifstream file(folder + "/events.jsonl", std::ios::binary);
    for (std::string line; std::getline(file, line);) {
        events.push_back(nlohmann::json::parse(line));
    }
    EXPECT_TRUE(EachOnce(Sequences(events), 5));
    EXPECT_GE(FindText(m_Harness.LogTexts(0),
                       "A message that could be neither kept in the spool nor written yet is held"),
              0);
}

// Locks that other processes keep, on the events file and on any file of the spool folder, delay
// nobody: a line that cannot be written in time stays in the spool and is written by a later
// master; the master ends in its ordinary time, later instances hand over at once.
TEST_F(ProgramTest, LocksThatOthersKeepDelayNobody) {
    namespace fs = std::filesystem;
    std::ofstream(m_Harness.EventsPath()) << "";
    fs::create_directories(m_Harness.EventsPath() + ".spool");
    std::ofstream(m_Harness.EventsPath() + ".spool/spool.lock") << "";  // an earlier version's folder lock
    unsigned long dwError = 0;
    std::optional<LockedFile> events(
        LockedFile::OpenIfUnlocked(ZorvelUtilities::FromUtf8(m_Harness.EventsPath()), dwError));
    ASSERT_TRUE(events->IsOpen()) << dwError;
    const LockedFile folderLock = LockedFile::OpenIfUnlocked(
        ZorvelUtilities::FromUtf8(m_Harness.EventsPath() + ".spool/spool.lock"), dwError);
    ASSERT_TRUE(folderLock.IsOpen()) << dwError;

    const LagProbe lag;
    const auto start = steady_clock::now();
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForLogText(0, "START : TelemetryHelper::WinMain", 20s));
    EXPECT_TRUE(HandsOverInTime(m_Harness, 1));
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_LT(MillisecondsSince(start), 3 * kReadWait.count() + g_dwSenderThreadJoinMs + lag.LagMs())
        << "the machine's delay " << lag.LagMs() << " ms";
    const std::vector<std::string> texts = m_Harness.LogTexts(0);
    EXPECT_GE(
        FindText(texts, "Telemetry Print event Not Processed, kept to be tried again: " + SystemText(33)), 0)
        << "ERROR_LOCK_VIOLATION";
    EXPECT_TRUE(m_Harness.Events().empty());

    events.reset();
    ASSERT_EQ(m_Harness.Run(EventArgs(2), 2, kRunTimeoutMs), std::optional<int>(0));
    EXPECT_GE(FindText(m_Harness.LogTexts(2), "Took over 2 pending events"), 0);
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 3));
}

// A master stopped (a debugger, a starved machine) is handed an event, then killed. The instance
// that handed it over ends only once its event is safe: no reader answered in time, so it
// withdrew the message and recorded it itself. (It used to end at once, and the event was lost.)
TEST_F(ProgramTest, AnEventHandedToAStoppedMasterThatIsThenKilledIsRecorded) {
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    ASSERT_TRUE(master.Suspend());
    ASSERT_EQ(m_Harness.Run(EventArgs(1), 1, kRunTimeoutMs), std::optional<int>(0));
    master.Kill();
    ASSERT_TRUE(master.Wait(kRunTimeoutMs).has_value());
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 2));
    EXPECT_GE(FindText(m_Harness.LogTexts(1),
                       "This process started as Slave and could not hand over since  no "
                       "reader kept the message in time"),
              0);
}

// A master that cannot keep a handed-over message (a file stands where its spool folder should be)
// but can write its line writes the line before it answers: a written line is as safe as a kept one.
// So the writers end within a small fraction of their answer wait, each event is recorded once, and a
// kill of the master right after a writer ended costs nothing, even when the line takes a while (a
// slow printer query). (The master used to decline such a message without a word: each writer waited
// out its whole answer wait, 30 s shipped, before it recorded the event itself.)
TEST_F(ProgramTest, AMessageTheMasterCannotKeepIsWrittenBeforeItsWriterIsAnswered) {
    std::ofstream(m_Harness.EventsPath() + ".spool") << "in the way of the spool folder";
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForLogText(0, "No spool", 20s));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(m_Harness.Run(EventArgs(i), i, kRunTimeoutMs), std::optional<int>(0));
        EXPECT_TRUE(HandedOverInTime(m_Harness, i)) << "answered, not left to wait out its answer";
    }
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 4));

    ProgramHarness slow(FastProgramPath());
    std::ofstream(slow.EventsPath() + ".spool") << "in the way of the spool folder";
    ChildProcess slowMaster = slow.Start(EventArgs(0), 0, {{"TELEMETRY_TEST_SEND_DELAY_MS", "1000"}});
    ASSERT_TRUE(slow.WaitForLogText(0, "No spool", 20s));
    ASSERT_EQ(slow.Run(EventArgs(1), 1, kRunTimeoutMs), std::optional<int>(0));
    slowMaster.Kill();
    ASSERT_TRUE(slowMaster.Wait(kRunTimeoutMs).has_value());
    const std::vector<int> recorded = Sequences(slow.Events());
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), 1), 1) << "written before its writer ended";
    EXPECT_LT(FindText(slow.LogTexts(1), "could not hand over"), 0) << "it was not left to its writer";
}

// A master killed at moments spread over a burst of instances: every instance that ended with 0 has
// its event recorded exactly once, by the master, by itself, or by the next master from the killed
// one's spool.
TEST_F(ProgramTest, AMasterKilledDuringABurstLosesNoEventOfAnInstanceThatEndedWithZero) {
    constexpr int kBurst = 30;
    for (const int killAfterMs : {40, 110, 180, 250, 320, 390, 460, 530}) {
        SCOPED_TRACE("killed " + std::to_string(killAfterMs) + " ms into the burst");
        ProgramHarness harness(FastProgramPath());
        ChildProcess master = harness.Start(EventArgs(0), 0);
        ASSERT_TRUE(harness.WaitForEvents(1, 20s));
        const auto start = steady_clock::now();
        // A jthread is joined however the burst ends: a start that throws must fail the test, not
        // end the run.
        std::jthread killer([&master, start, killAfterMs] {
            std::this_thread::sleep_until(start + milliseconds(killAfterMs));
            master.Kill();
        });
        std::vector<ChildProcess> burst;
        for (int i = 1; i <= kBurst; ++i) {
            burst.push_back(harness.Start(EventArgs(i), i));
        }
        killer.join();
        std::vector<int> endedWithZero{0};  // the master's own event was recorded before the kill
        for (int i = 1; i <= kBurst; ++i) {
            if (burst[static_cast<std::size_t>(i - 1)].Wait(kRunTimeoutMs) == 0) {
                endedWithZero.push_back(i);
            }
        }
        const int last = kBurst + 1;
        ASSERT_EQ(harness.Run(EventArgs(last), last, kRunTimeoutMs), std::optional<int>(0));
        endedWithZero.push_back(last);
        std::map<int, int> recorded;
        for (const int sequence : Sequences(harness.Events())) {
            ++recorded[sequence];
        }
        for (const int sequence : endedWithZero) {
            EXPECT_EQ(recorded[sequence], 1) << "event " << sequence << " of an instance that ended with 0";
        }
        for (const auto& [sequence, count] : recorded) {
            EXPECT_LE(count, 1) << "event " << sequence;
        }
    }
}

// An events file whose last line was cut short (a crash, a full disk): the next event is a line of
// its own, and the fragment stays a line of its own.
TEST_F(ProgramTest, AnEventAfterATornLineIsALineOfItsOwn) {
    const std::string fragment = R"({"time":"2026-12-16T13:35:35.123Z","pid":1,"tra)";
    std::ofstream(m_Harness.EventsPath(), std::ios::binary) << fragment;
    ASSERT_EQ(m_Harness.Run(EventArgs(0), 0, kRunTimeoutMs), std::optional<int>(0));
    std::ifstream file(m_Harness.EventsPath(), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], fragment);
    EXPECT_EQ(nlohmann::json::parse(lines[1]).at("properties").at("Seq"), "0");
}

// With the policy off, instances serve their callers as always: the master and the later ones end
// with 0, the later ones as soon as they have handed over. But nothing is recorded or kept, no
// printer is asked about (the queries' absence is seen on the wire in ProgramDeviceTest), and what a
// spool kept from before is discarded, not sent. The master's log says once why.
TEST_F(ProgramTest, WithThePolicyOffInstancesServeButNothingIsRecordedOrKept) {
    if (!TelemetryOffSwitch::IsPolicy()) {
        GTEST_SKIP() << "no policy store here: the environment decides for each process's own event "
                        "(EachProcessesOwnEnvironmentDecidesForItsOwnEvent)";
    }
    constexpr int kLater = 4;
    for (const TelemetryOffSwitch::Scope scope : TelemetryOffSwitch::Scopes()) {
        SCOPED_TRACE(scope == TelemetryOffSwitch::Scope::Machine ? "machine" : "user");
        ProgramHarness harness(FastProgramPath());
        const std::wstring spoolFolder = Spool::FolderFor(ZorvelUtilities::FromUtf8(harness.EventsPath()));
        {
            // A master that ended with an event pending, before telemetry was turned off.
            unsigned long dwError = 0;
            const std::unique_ptr<Spool> left = Spool::Open(spoolFolder, dwError);
            ASSERT_TRUE(left) << dwError;
            ASSERT_FALSE(left->Append(L"Print|1|V3 x Seq|99; Pages|1;").m_Id.empty());
        }
        const TelemetryOffSwitch off(scope);
        const auto withPrinter = [](int sequence) {
            return std::vector<std::string>{
                "Print|1|V3", "x", "Seq|" + std::to_string(sequence) + ";printer_Id|127.0.0.1;", "Pages|1;"};
        };
        ChildProcess master = harness.Start(withPrinter(0), 0, off.Environment());
        ASSERT_TRUE(harness.WaitForLogText(0, "Telemetry is off (", 20s));
        for (int i = 1; i <= kLater; ++i) {
            ChildProcess later = harness.Start(withPrinter(i), i, off.Environment());
            EXPECT_EQ(later.Wait(kRunTimeoutMs), std::optional<int>(0)) << "instance " << i;
            EXPECT_TRUE(HandedOverInTime(harness, i));
            EXPECT_LT(FindText(harness.LogTexts(i), "Telemetry is off"), 0)
                << "a later instance reads no switch";
        }
        ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));

        EXPECT_FALSE(std::filesystem::exists(harness.EventsPath())) << "no event line, not even a file";
        std::size_t spoolFiles = 0;
        for (const auto& entry : std::filesystem::directory_iterator(harness.EventsPath() + ".spool")) {
            spoolFiles += entry.path().filename().string().find(".spool") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(spoolFiles, 0u) << "nothing kept, and what was kept before is gone";
        const std::vector<std::string> texts = harness.LogTexts(0);
        EXPECT_EQ(CountTexts(texts, "Telemetry is off (" + off.Reason() + "): "), 1);
        EXPECT_EQ(CountTexts(texts,
                             "Telemetry is off: 1 pending events of 1 spools of masters that ended "
                             "were discarded, not sent"),
                  1);
        EXPECT_EQ(CountTexts(texts, "Telemetry Print event Processed"), kLater + 1)
            << "every event went through the sender thread as always";
    }
}

// A policy that cannot be read (a value of another type; under Wine also an advapi32 that cannot be
// loaded) stops sending and keeping, as one that is set does, but deletes nothing that was kept: the
// spools wait for a master that can read the switch, which then sends what they hold. (A passing
// fault used to discard them.)
TEST_F(ProgramTest, APolicyThatCannotBeReadDeletesNothingThatWasKept) {
    if (!TelemetryOffSwitch::IsPolicy()) {
        GTEST_SKIP() << "no policy store here";
    }
    const std::wstring spoolFolder = Spool::FolderFor(ZorvelUtilities::FromUtf8(m_Harness.EventsPath()));
    {
        unsigned long dwError = 0;
        const std::unique_ptr<Spool> left = Spool::Open(spoolFolder, dwError);
        ASSERT_TRUE(left) << dwError;
        ASSERT_FALSE(left->Append(L"Print|1|V3 x Seq|99; Pages|1;").m_Id.empty());
    }
    {
        const TelemetryOffSwitch unreadable(TelemetryOffSwitch::Scope::User, true);
        ChildProcess master = m_Harness.Start(EventArgs(0), 0);
        ASSERT_TRUE(m_Harness.WaitForLogText(0, "Telemetry is off (" + unreadable.Reason(), 20s));
        EXPECT_TRUE(HandsOverInTime(m_Harness, 1));
        ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
        EXPECT_TRUE(m_Harness.Events().empty()) << "nothing sent against a policy that could not be read";
        EXPECT_LT(FindText(m_Harness.LogTexts(0), "were discarded"), 0);
    }
    ASSERT_EQ(m_Harness.Run(EventArgs(2), 2, kRunTimeoutMs), std::optional<int>(0));
    EXPECT_EQ(Sequences(m_Harness.Events()), (std::vector<int>{99, 2}))
        << "what was kept is sent once it can be";
}

// Each process's own environment decides for its own event: a later instance whose switch is off
// records and hands over nothing, and ends at once; a master whose switch is off does not record its
// own event but records those of the later instances that are on. (The master's switch used to
// decide for all: a master that was off dropped the events of instances that were on, and a later
// instance that was off had its event recorded or not as the timing fell.)
TEST_F(ProgramTest, EachProcessesOwnEnvironmentDecidesForItsOwnEvent) {
    const ChildProcess::Environment off = {{"Z3UTIL_TELEMETRY_DISABLED", "1"}};
    const struct {
        const char* m_Name;
        bool m_bMasterOff;             // the first instance's switch
        std::vector<bool> m_LaterOff;  // the later instances' switches, in order
    } cases[] = {
        {"a master that is off", true, {false, true, false}},
        {"a master that is on", false, {true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        ProgramHarness harness(FastProgramPath());
        ChildProcess master =
            harness.Start(EventArgs(0), 0, c.m_bMasterOff ? off : ChildProcess::Environment{});
        ASSERT_TRUE(harness.WaitForLogText(0, "START : TelemetryHelper::WinMain", 20s));
        std::vector<int> expected;
        if (!c.m_bMasterOff) {
            expected.push_back(0);
        }
        for (int i = 1; i <= static_cast<int>(c.m_LaterOff.size()); ++i) {
            const bool bOff = c.m_LaterOff[static_cast<std::size_t>(i - 1)];
            ASSERT_EQ(harness.Run(EventArgs(i), i, kRunTimeoutMs, bOff ? off : ChildProcess::Environment{}),
                      std::optional<int>(0));
            if (bOff) {
                EXPECT_LT(FindText(harness.LogTexts(i), "ZSharedMemory::Write()"), 0)
                    << "instance " << i << " handed nothing over and waited for no turn";
                EXPECT_GE(FindText(harness.LogTexts(i),
                                   "Telemetry is off (the environment sets "
                                   "Z3UTIL_TELEMETRY_DISABLED=1) for this instance's own event"),
                          0);
            } else {
                EXPECT_TRUE(HandedOverInTime(harness, i));
                expected.push_back(i);
            }
        }
        ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
        std::vector<int> recorded = Sequences(harness.Events());
        std::sort(recorded.begin(), recorded.end());
        EXPECT_EQ(recorded, expected);
    }
}

// Instances of the program, each a process with one event, record past the events file's bound:
// the file is rotated under the appenders' lock, so every event is in exactly one file and whole,
// no file is past the bound, the rotated files are numbered from 1 without a gap, and a file was
// rotated only when the next line would not fit.
TEST_F(ProgramTest, EventsPastTheBoundAreRotatedAndEachRecordedOnce) {
    constexpr int kEvents = TELEMETRY_ROTATION_EVENTS;
    constexpr std::uintmax_t kBound = TELEMETRY_ROTATION_BOUND;
    constexpr std::size_t kRunningAtOnce = 16;
    const ChildProcess::Environment environment = {
        {"Z3UTIL_TELEMETRY_FILE_MAX_BYTES", std::to_string(kBound)},
        {"Z3UTIL_TELEMETRY_FILE_KEEP", "20"},
        {"Z3UTIL_DEBUG_LOG", ""}};
    const auto start = steady_clock::now();
    std::vector<ChildProcess> running;
    int failed = 0;
    const auto reapEnded = [&running, &failed](std::size_t atMost) {
        while (running.size() > atMost) {
            for (auto it = running.begin(); it != running.end();) {
                const std::optional<int> code = it->Wait(0);
                if (code.has_value()) {
                    failed += *code != 0 ? 1 : 0;
                    it = running.erase(it);
                } else {
                    ++it;
                }
            }
            if (running.size() > atMost) {
                std::this_thread::sleep_for(1ms);
            }
        }
    };
    for (int i = 0; i < kEvents; ++i) {
        reapEnded(kRunningAtOnce - 1);
        running.push_back(m_Harness.Start(EventArgs(i), i, environment));
    }
    // Every instance has ended, the masters among them, so every event is written.
    for (ChildProcess& instance : running) {
        failed += instance.Wait(120000) != std::optional<int>(0) ? 1 : 0;
    }
    EXPECT_EQ(failed, 0);
    std::cout << kEvents << " instances done in " << MillisecondsSince(start) << " ms\n";

    std::vector<std::string> files;  // oldest first
    for (int n = 21; n >= 1; --n) {
        if (std::filesystem::exists(m_Harness.EventsPath() + "." + std::to_string(n))) {
            files.push_back(m_Harness.EventsPath() + "." + std::to_string(n));
        }
    }
    files.push_back(m_Harness.EventsPath());
    ASSERT_GE(files.size(), 3u) << "the bound was passed more than once";
    std::vector<int> sequences;
    std::size_t longestLine = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i + 1 < files.size()) {
            EXPECT_EQ(files[i], m_Harness.EventsPath() + "." + std::to_string(files.size() - 1 - i));
        }
        EXPECT_LE(std::filesystem::file_size(files[i]), kBound) << files[i];
        std::ifstream file(files[i], std::ios::binary);
        for (std::string line; std::getline(file, line);) {
            longestLine = std::max(longestLine, line.size() + 1);
            sequences.push_back(
                std::stoi(nlohmann::json::parse(line).at("properties").at("Seq").get<std::string>()));
        }
    }
    EXPECT_TRUE(EachOnce(sequences, kEvents));
    for (std::size_t i = 0; i + 1 < files.size(); ++i) {
        EXPECT_GT(std::filesystem::file_size(files[i]) + longestLine, kBound) << files[i] << " rotated early";
    }
}

// A full events file whose rotation cannot be made (here a folder in the way of the name past the
// kept one; on Windows also a file that a reader holds open without sharing deletion) takes every
// event, removes nothing kept, and the master's log says why once, not once per event.
TEST_F(ProgramTest, AFullEventsFileThatCannotBeRotatedLosesNothingAndIsSaidOnce) {
    namespace fs = std::filesystem;
    const std::string events = m_Harness.EventsPath();
    {
        std::ofstream full(events, std::ios::binary);
        for (int i = 0; i < 200; ++i) {
            full << "{\"pad\":\"" << std::string(80, 'x') << "\"}\n";  // 18 KB in all
        }
    }
    std::ofstream(events + ".1", std::ios::binary) << "{\"kept\":1}\n";
    fs::create_directories(events + ".2");
    std::ofstream(events + ".2/in the way", std::ios::binary) << "x";
    ChildProcess master = m_Harness.Start(
        EventArgs(0), 0, {{"Z3UTIL_TELEMETRY_FILE_MAX_BYTES", "16384"}, {"Z3UTIL_TELEMETRY_FILE_KEEP", "1"}});
    ASSERT_TRUE(m_Harness.WaitForLogText(0, "Telemetry Print event Processed", 20s));
    EXPECT_TRUE(HandsOverInTime(m_Harness, 1));
    EXPECT_TRUE(HandsOverInTime(m_Harness, 2));
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));

    std::vector<int> sequences;
    for (const nlohmann::json& event : m_Harness.Events()) {
        if (event.contains("properties")) {
            sequences.push_back(std::stoi(event.at("properties").at("Seq").get<std::string>()));
        }
    }
    EXPECT_TRUE(EachOnce(sequences, 3));
    EXPECT_EQ(m_Harness.Events().size(), 203u);
    std::ifstream keptFile(events + ".1", std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(keptFile)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(kept == "{\"kept\":1}\n") << "the kept file is now " << kept.size() << " bytes";
    EXPECT_TRUE(fs::exists(events + ".2/in the way"));
    EXPECT_EQ(CountTexts(m_Harness.LogTexts(0), "The events file is past its bound of 16384 bytes, as "), 1);
}

// --- child modes, run only as children of the tests above -----------------------------------------

// Opens the channel as a writer, takes the turn and ends without writing, as a writer killed there.
int TakeTurnAndEnd(const std::vector<std::string>& /*args*/) {
    std::unique_ptr<ZSharedMemory> writer(ZSharedMemory::Initialize(true));
    if (!writer || WaitForSingleObject(g_hReadEvent, 10000) != WAIT_OBJECT_0) {
        return 3;
    }
    std::_Exit(0);
}

[[maybe_unused]] const bool g_bChildModeChecked =
    RunRequestedChildMode({{"take-turn-and-end", &TakeTurnAndEnd}});

}  // namespace
