// FirstRulesPeer behaves as the rules first wrote it, shown with real instances of it only: two hand
// over to each other; its master never empties the buffer and leaves its free-buffer signal where it
// is, issuing one at every serve; its writer sends the longest text the buffer holds, and serves
// itself with anything it cannot hand over.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ChannelTestSupport.h"
#include "ProgramHarness.h"
#include "TextEncoding.h"
#include "Win32Api.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kRunTimeoutMs = 60000;

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// How many lines of the log end with `step` (each line is "<pid> <step>").
long long CountSteps(const std::vector<std::string>& log, const std::string& step) {
    long long count = 0;
    for (const std::string& line : log) {
        count += EndsWith(line, " " + step) ? 1 : 0;
    }
    return count;
}

class FirstRulesPeerTest : public ChannelTest {
protected:
    // A master of the first rules that serves: its own event is recorded, its first signal follows.
    // The events are counted before it starts: counted after, a master that recorded at once (its
    // start came first on a busy core) would have the wait look for one more, which never comes.
    ChildProcess StartMaster(int index) {
        const std::size_t before = m_Harness.FirstRulesEvents().size();
        ChildProcess master = m_Harness.StartFirstRules({}, EventText(index), index);
        EXPECT_TRUE(m_Harness.WaitForFirstRulesEvents(before + 1, 20s));
        return master;
    }

    ProgramHarness m_Harness{FastProgramPath()};
};

TEST_F(FirstRulesPeerTest, TwoInstancesHandOverToEachOtherAndEachEventIsRecordedOnce) {
    ChildProcess master = StartMaster(0);
    ChildProcess writer = m_Harness.StartFirstRules({}, EventText(1), 1);
    ASSERT_EQ(writer.Wait(kRunTimeoutMs), std::optional<int>(0));
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_EQ(m_Harness.FirstRulesEvents(),
              (std::vector<std::string>{FirstRulesLine(master.Pid(), EventText(0)),
                                        FirstRulesLine(master.Pid(), EventText(1))}));
    EXPECT_EQ(CountSteps(m_Harness.FirstRulesLog(1), "handed over"), 1);
    EXPECT_EQ(CountSteps(m_Harness.FirstRulesLog(0), "serving"), 1);
}

// What sets such a master apart from ours: the text it read stays in the buffer, and the signal it
// issued stays in the read event when it ends; the next one issues its own all the same.
TEST_F(FirstRulesPeerTest, ItsMasterNeverEmptiesTheBufferAndIssuesASignalAtEveryServe) {
    const HeldChannel channel;  // keeps the objects, and so the buffer, beyond the instances
    ASSERT_TRUE(channel.IsOpen());
    ChildProcess master = StartMaster(0);
    ASSERT_EQ(m_Harness.StartFirstRules({}, EventText(1), 1).Wait(kRunTimeoutMs), std::optional<int>(0));
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    const std::u16string handedOver = ZorvelUtilities::ToUtf16(ZorvelUtilities::FromUtf8(EventText(1)));
    EXPECT_EQ(std::u16string(channel.Buffer()), handedOver);
    EXPECT_EQ(WaitForSingleObject(channel.WriteEvent(), 0), WAIT_TIMEOUT) << "the message was read";
    EXPECT_EQ(WaitForSingleObject(channel.ReadEvent(), 0), WAIT_OBJECT_0) << "its signal was left there";

    // The signal was taken just now: a master that serves and meets nobody leaves a new one.
    ASSERT_EQ(m_Harness.StartFirstRules({}, EventText(2), 2).Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_EQ(WaitForSingleObject(channel.ReadEvent(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(std::u16string(channel.Buffer()), handedOver) << "a master writes nothing into the buffer";
    EXPECT_EQ(m_Harness.FirstRulesEvents().size(), 3u);
}

// 32,767 units and the terminator fill the buffer exactly; one unit more does not fit, and that
// writer records its own event, serving as the rules' every fall-back does.
TEST_F(FirstRulesPeerTest, AWriterSendsTheLongestTextWholeAndServesItselfWithALongerOne) {
    struct Case {
        unsigned m_Units;
        bool m_bHandedOver;
    };
    for (const Case& c : {Case{32767, true}, Case{32768, false}}) {
        SCOPED_TRACE(c.m_Units);
        ProgramHarness harness(FastProgramPath());
        ChildProcess master = harness.StartFirstRules({}, EventText(0), 0);
        ASSERT_TRUE(harness.WaitForFirstRulesEvents(1, 20s));
        ChildProcess writer =
            harness.StartFirstRules({"--units", std::to_string(c.m_Units)}, EventText(1), 1);
        ASSERT_EQ(writer.Wait(kRunTimeoutMs), std::optional<int>(0));
        ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
        const std::vector<std::string> events = harness.FirstRulesEvents();
        ASSERT_EQ(events.size(), 2u);
        const std::string recorder = std::to_string(c.m_bHandedOver ? master.Pid() : writer.Pid()) + " ";
        const std::string& padded = events[1];  // the master's own came first
        ASSERT_EQ(padded.rfind(recorder + "Print|1|V3 x Seq|1;Pad|ppp", 0), 0u) << padded.substr(0, 80);
        EXPECT_EQ(padded.size(), recorder.size() + c.m_Units);
        EXPECT_TRUE(EndsWith(padded, "p; Pages|1;"));
        EXPECT_EQ(CountSteps(harness.FirstRulesLog(1), "handed over"), c.m_bHandedOver ? 1 : 0);
    }
}

TEST_F(FirstRulesPeerTest, AWriterThatFindsNoMasterServesItself) {
    ChildProcess writer = m_Harness.StartFirstRules({"--role", "write"}, EventText(0), 0);
    ASSERT_EQ(writer.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_EQ(m_Harness.FirstRulesEvents(),
              std::vector<std::string>{FirstRulesLine(writer.Pid(), EventText(0))});
    EXPECT_EQ(CountSteps(m_Harness.FirstRulesLog(0), "serving"), 1);
}

TEST_F(FirstRulesPeerTest, ACommandLineItCannotReadEndsItWithCodeTwoAndNothingDone) {
    const std::vector<std::vector<std::string>> cases{
        {"--role", "boss"}, {"--divisor", "0"}, {"--divisor", "ten"}, {"--units", "0"},
        {"--units", "12"},  {"--fill", "3B"},   {"--fill", "D800"},   {"--frobnicate", "1"},
    };
    for (const std::vector<std::string>& options : cases) {
        SCOPED_TRACE(options.front() + (options.size() > 1 ? " " + options.back() : ""));
        EXPECT_EQ(m_Harness.StartFirstRules(options, EventText(0), 0).Wait(kRunTimeoutMs),
                  std::optional<int>(2));
    }
    // No events file, neither given nor in the environment; an option without its value.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--", EventText(0)}, std::vector<std::string>{"--record"}}) {
        EXPECT_EQ(
            ChildProcess::Start(FirstRulesPeerPath(), args, {{"FIRST_RULES_RECORD", ""}}).Wait(kRunTimeoutMs),
            std::optional<int>(2));
    }
    EXPECT_TRUE(m_Harness.FirstRulesEvents().empty());
}

}  // namespace
