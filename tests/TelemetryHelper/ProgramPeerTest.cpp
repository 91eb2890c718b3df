// The program beside instances that follow the rules as first written (an earlier version, or
// another driver package's helper: the names are the same), played by FirstRulesPeer
// (tests/FirstRulesPeer): both directions of the hand-off with real processes, the longest message
// such a writer may send, a text of the first rules in a buffer where a writer of ours wrote before,
// and that our restore of a lost signal never records again what such a reader has read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "ChannelTestSupport.h"
#include "ProgramHarness.h"
#include "TextEncoding.h"
#include "UniqueHandle.h"
#include "Win32Api.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kRunTimeoutMs = 60000;
constexpr wchar_t kMutexName[] = L"ZrvOrgV3DrvTelemHlprLock";

class ProgramPeerTest : public ChannelTest {
protected:
    ProgramHarness m_Harness{FastProgramPath()};
};

// Our instance hands over to a master of the first rules: that master's freeing of the buffer is
// its answer, so our instance ends at once, its event the other master's alone.
TEST_F(ProgramPeerTest, OurInstanceHandsOverToAMasterOfTheFirstRules) {
    ChildProcess peer = m_Harness.StartFirstRules({}, EventText(0), 0);
    ASSERT_TRUE(m_Harness.WaitForFirstRulesEvents(1, 20s));
    ASSERT_TRUE(HandsOverInTime(m_Harness, 1));
    EXPECT_EQ(peer.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_EQ(m_Harness.FirstRulesEvents(),
              (std::vector<std::string>{FirstRulesLine(peer.Pid(), EventText(0)),
                                        FirstRulesLine(peer.Pid(), EventText(1))}));
    EXPECT_TRUE(m_Harness.Events().empty()) << "recorded by that master alone";
}

// A writer of the first rules hands over to our master: its message has no control block, and is
// kept and recorded as it was, once.
TEST_F(ProgramPeerTest, AWriterOfTheFirstRulesHandsOverToOurMaster) {
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    ASSERT_EQ(m_Harness.StartFirstRules({}, EventText(1), 1).Wait(20000), std::optional<int>(0));
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 2));
    EXPECT_TRUE(m_Harness.FirstRulesEvents().empty()) << "it handed over, so it recorded nothing itself";
}

// The rules let a writer send 32,767 units, its terminator in the buffer's last two bytes: such a
// message reaches our master whole and once, whatever its units hold (text beyond the Latin script
// sets high bits in every byte pair of the buffer's end).
TEST_F(ProgramPeerTest, TheLongestMessageOfAWriterOfTheFirstRulesReachesOurMasterWholeAndOnce) {
    for (const char* fill : {"70", "65E5"}) {
        SCOPED_TRACE(std::string("filled with U+") + fill);
        ProgramHarness harness(FastProgramPath());
        ChildProcess master = harness.Start(EventArgs(0), 0);
        ASSERT_TRUE(harness.WaitForEvents(1, 20s));
        ASSERT_EQ(harness.StartFirstRules({"--units", "32767", "--fill", fill}, EventText(1), 1).Wait(20000),
                  std::optional<int>(0));
        ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
        EXPECT_TRUE(harness.FirstRulesEvents().empty()) << "it handed over";
        const std::vector<nlohmann::json> events = harness.Events();
        ASSERT_TRUE(EachOnce(Sequences(events), 2));
        for (const nlohmann::json& event : events) {
            if (event.at("properties").at("Seq") == "1") {
                // "Print|1|V3 x Seq|1;Pad|...; Pages|1;": 32,767 units in all.
                const std::u16string pad = ZorvelUtilities::ToUtf16(
                    ZorvelUtilities::FromUtf8(event.at("properties").at("Pad").get<std::string>()));
                const char16_t unit = static_cast<char16_t>(std::stoul(fill, nullptr, 16));
                EXPECT_EQ(pad, std::u16string(32767 - EventText(1).size() - 5, unit));
                EXPECT_EQ(event.at("metrics").at("Pages"), 1);
            }
        }
    }
}

// A reader of the first rules never empties the buffer, nor anything of ours beside it: after it
// took a message of ours, whatever our writer left for our own reader still stands. Our next master
// must read a text of the first rules in that buffer as the text it is, not check it against what a
// writer of ours left there for an earlier reader. The test holds the channel, so that the buffer
// outlives both masters.
TEST_F(ProgramPeerTest, AMessageOfOursThatAReaderOfTheFirstRulesTookLeavesNothingThatDropsTheNextText) {
    const HeldChannel channel;
    ASSERT_TRUE(channel.IsOpen());
    ChildProcess peerMaster = m_Harness.StartFirstRules({}, EventText(0), 0);
    ASSERT_TRUE(m_Harness.WaitForFirstRulesEvents(1, 20s));
    ASSERT_TRUE(HandsOverInTime(m_Harness, 1));
    ASSERT_EQ(peerMaster.Wait(kRunTimeoutMs), std::optional<int>(0));
    ASSERT_EQ(m_Harness.FirstRulesEvents().size(), 2u) << "that master recorded its own event and ours";

    ChildProcess master = m_Harness.Start(EventArgs(2), 2);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    ASSERT_EQ(m_Harness.StartFirstRules({"--role", "write"}, EventText(3), 3).Wait(20000),
              std::optional<int>(0));
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_EQ(Sequences(m_Harness.Events()), (std::vector<int>{2, 3}));
    EXPECT_EQ(m_Harness.FirstRulesEvents().size(), 2u) << "the writer of the first rules handed over";
}

// A reader of the first rules never empties the buffer. When the signal is then lost (here: the
// owner before died, so the next one issues none) our master restores it after two silent reads,
// and must not take what it finds in the buffer: that reader has recorded it already.
TEST_F(ProgramPeerTest, OurRestoreNeverRecordsAgainWhatAReaderOfTheFirstRulesRead) {
    const HeldChannel channel;  // held by this process, as a reader of the first rules would
    ASSERT_TRUE(channel.IsOpen());
    const std::u16string read = ZorvelUtilities::ToUtf16(ZorvelUtilities::FromUtf8(EventText(7)));
    std::memcpy(channel.Buffer(), read.c_str(), (read.size() + 1) * sizeof(char16_t));
    ChildProcess owner = StartChannelChild("own-the-name-and-die", {});
    ASSERT_TRUE(WaitForHolder());
    UniqueHandle hName(CreateMutexW(nullptr, FALSE, kMutexName));  // keeps the name, abandoned soon
    ASSERT_NE(hName, nullptr);
    ReleaseHolder();
    ASSERT_EQ(owner.Wait(20000), std::optional<int>(0));

    ASSERT_EQ(m_Harness.Run(EventArgs(8), 8, kRunTimeoutMs), std::optional<int>(0));
    const std::vector<std::string> texts = m_Harness.LogTexts(8);
    ASSERT_GE(
        FindText(texts,
                 "This process started as Slave but ended up as Master since  Write() return value is false"),
        0);
    EXPECT_GE(FindText(texts, "The free-buffer signal was gone for two silent reads"), 0);
    EXPECT_EQ(Sequences(m_Harness.Events()), std::vector<int>{8})
        << "the message read before is not recorded again";
}

// --- child modes, run only as children of the tests above -----------------------------------------

// Makes the name, owning it, says so, and ends without releasing it once released: the mutex is
// abandoned for whoever holds the name then.
int OwnTheNameAndDie(const std::vector<std::string>& /*args*/) {
    HANDLE hName = CreateMutexW(nullptr, TRUE, kMutexName);
    if (hName == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
        return 3;
    }
    return HoldUntilReleased() ? 0 : 5;  // ends owning it
}

[[maybe_unused]] const bool g_bChildModeChecked =
    RunRequestedChildMode({{"own-the-name-and-die", &OwnTheNameAndDie}});

}  // namespace
