// PrintingDevice with the shipped settings (port 161, community "public", 2 x 500 ms): against
// Debian's snmpd on 127.0.0.1:161 (started by the snmp-agent CTest fixture), fake agents and a
// silent host on other loopback addresses at port 161, and reverse lookups that the hosts file
// answers. Nothing here sends a packet outside 127.0.0.0/8 and ::1.
#include "PrintingDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeSnmpAgent.h"
#include "LagProbe.h"
#include "LoopbackUdpPeer.h"
#include "SnmpPacket.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = 1000ms;  // 2 attempts x 500 ms
constexpr auto kAttempt = kBound / 2;
const wchar_t* const kAgentSerial = L"ZT-SERIAL-0042";

std::string Ms(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

std::string ReadFile(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fixture's verdict on snmpd: "ok ipv4 [ipv6]" or "unavailable: why".
std::string AgentState() {
    const std::string state = ReadFile(Z3COMS_TEST_AGENT_STATE);
    if (state.empty()) {
        return "unavailable: no agent state in " Z3COMS_TEST_AGENT_STATE
               " (run through ctest, which starts the snmp-agent fixture)";
    }
    return state.substr(0, state.find('\n'));
}

bool AgentServes(const std::string& family) {
    const std::string state = AgentState();
    return state.rfind("ok", 0) == 0 && state.find(family) != std::string::npos;
}

// The first name the hosts file gives for an address, or "" when it lists none.
std::string HostsFileName(const std::string& address) {
    std::istringstream lines(ReadFile(Z3COMS_TEST_HOSTS_FILE));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string first;
        std::string name;
        if (words >> first >> name && first == address) {
            return name;
        }
    }
    return "";
}

struct SerialOutcome {
    CZString serial;         // what GetDeviceSerialNumber filled in
    Clock::duration took{};  // how long it took
    Clock::duration lag{};   // of which the machine's delay and the query's own work (LagProbe.h)
};

SerialOutcome QuerySerial(const wchar_t* address) {
    PrintingDevice device;
    SerialOutcome outcome;
    outcome.serial = L"stale text that must be replaced";
    const LagProbe lag;
    const Clock::time_point start = Clock::now();
    device.GetDeviceSerialNumber(CZString(address), outcome.serial);
    outcome.took = Clock::now() - start;
    // The machine's delay and the query's own work between its waits, both measured.
    outcome.lag = std::chrono::milliseconds(lag.LagMs() + lag.OwnWorkMs());
    return outcome;
}

// Texts that are not IP literals, though some would resolve or parse under laxer rules.
const wchar_t* const kNotLiterals[] = {
    L"",
    L"   ",
    L"localhost",
    L"printer.example",
    L"1.2.3",
    L"127.1",
    L"0x7f.0.0.1",
    L"256.0.0.1",
    L" 127.0.0.1",
    L"127.0.0.1 ",
    L"127.0.0.1:161",
    L"[::1]",
    L"::1::",
    L"127.0.0.1\t",
    L"\u0661\u0662\u0667.0.0.1",
};

}  // namespace

TEST(PrintingDeviceTest, SerialNumberComesFromTheAgent) {
    if (!AgentServes("ipv4")) {
        GTEST_SKIP() << AgentState();
    }
    const SerialOutcome outcome = QuerySerial(L"127.0.0.1");
    EXPECT_STREQ(outcome.serial, kAgentSerial);
    EXPECT_LT(outcome.took, kBound + outcome.lag)
        << Ms(outcome.took) << ", the machine's delay " << Ms(outcome.lag);
}

TEST(PrintingDeviceTest, SerialNumberOverIpv6) {
    if (!AgentServes("ipv6")) {
        GTEST_SKIP() << "the agent does not serve [::1]:161 here (" << AgentState() << ")";
    }
    const SerialOutcome outcome = QuerySerial(L"::1");
    EXPECT_STREQ(outcome.serial, kAgentSerial);
}

TEST(PrintingDeviceTest, TextThatIsNoIpLiteralGivesBlankWithoutAnyQuery) {
    // With the agent on 127.0.0.1, "localhost" would find it through a forward lookup: a blank
    // result there shows that none was made.
    for (const wchar_t* text : kNotLiterals) {
        const SerialOutcome outcome = QuerySerial(text);
        EXPECT_TRUE(outcome.serial.IsEmpty()) << "for a text of " << std::wstring(text).size() << " units";
        // No query, not even a forward lookup: far less than one attempt, but for the machine's delay.
        EXPECT_LT(outcome.took, 100ms + outcome.lag)
            << Ms(outcome.took) << ", the machine's delay " << Ms(outcome.lag);
    }
}

TEST(PrintingDeviceTest, ClosedPortGivesBlankQuickly) {
    // Nothing listens on 127.77.0.2:161: the host answers with ICMP port unreachable.
    std::string why;
    const bool refusalWakes = LoopbackUdpPeer::RefusalWakesWaiters(why);
    const SerialOutcome outcome = QuerySerial(L"127.77.0.2");
    EXPECT_TRUE(outcome.serial.IsEmpty());
    if (!refusalWakes) {
        EXPECT_LT(outcome.took, kBound + outcome.lag) << Ms(outcome.took);
        GTEST_SKIP() << "blank as it must be, after " << Ms(outcome.took)
                     << "; not checked for speed: " << why;
    }
    // The refusal ends the first attempt's wait.
    EXPECT_LT(outcome.took, kAttempt + outcome.lag)
        << Ms(outcome.took) << ", the machine's delay " << Ms(outcome.lag);
}

TEST(PrintingDeviceTest, SilentHostGivesBlankWithinTheBound) {
    // A socket that takes the requests and never answers: no ICMP either, the worst case.
    LoopbackUdpPeer silent;
    std::string why;
    if (!silent.Bind("127.77.0.3", 161, why)) {
        GTEST_SKIP() << why;
    }
    const SerialOutcome outcome = QuerySerial(L"127.77.0.3");
    EXPECT_TRUE(outcome.serial.IsEmpty());
    EXPECT_GE(outcome.took, kBound - 5ms) << Ms(outcome.took);
    EXPECT_LT(outcome.took, kBound + outcome.lag)
        << Ms(outcome.took) << ", the machine's delay " << Ms(outcome.lag);
    std::cout << "unanswered serial-number query took " << Ms(outcome.took) << '\n';
    ::testing::Test::RecordProperty(
        "silent_host_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(outcome.took).count()));
}

TEST(PrintingDeviceTest, AnswerWithAnotherRequestIdIsIgnoredAndTheSerialIsDecodedAsUtf8) {
    FakeSnmpAgent agent;
    std::string why;
    const bool started = agent.Start(
        "127.77.0.4", 161,
        [](const SnmpPacket::Request& r, int) {
            return std::vector<SnmpPacket::Bytes>{SnmpPacket::SerialAnswer(r.requestId + 1, "WRONG-ID"),
                                                  SnmpPacket::SerialAnswer(r.requestId, "Z\xC3\xA9-\xFF-7")};
        },
        why);
    if (!started) {
        GTEST_SKIP() << why;
    }
    const SerialOutcome outcome = QuerySerial(L"127.77.0.4");
    // U+00E9 from its two UTF-8 bytes; the invalid byte 0xFF becomes U+FFFD.
    EXPECT_STREQ(outcome.serial, L"Z\u00E9-\uFFFD-7");
    EXPECT_EQ(agent.Requests().size(), 1u) << "the answer ended the first attempt";
}

TEST(PrintingDeviceTest, ReverseLookupOfIpv4LoopbackGivesTheHostsFileName) {
    const std::string expected = HostsFileName("127.0.0.1");
    if (expected.empty()) {
        GTEST_SKIP() << "the hosts file names no host for 127.0.0.1 (a lookup would leave the machine)";
    }
    PrintingDevice device;
    CZString name = L"stale";
    EXPECT_TRUE(device.ConvertIPAddressToDNS(CZString(L"127.0.0.1"), name));
    EXPECT_EQ(name, CZString(expected.c_str()));
}

TEST(PrintingDeviceTest, ReverseLookupOfIpv6Loopback) {
    const std::string expected = HostsFileName("::1");
    if (expected.empty()) {
        GTEST_SKIP() << "the hosts file names no host for ::1 (a lookup would leave the machine)";
    }
    PrintingDevice device;
    CZString name;
    EXPECT_TRUE(device.ConvertIPAddressToDNS(CZString(L"::1"), name));
    EXPECT_EQ(name, CZString(expected.c_str()));
}

TEST(PrintingDeviceTest, ReverseLookupRefusesTextThatIsNoIpLiteral) {
    PrintingDevice device;
    for (const wchar_t* text : kNotLiterals) {
        CZString name = L"stale";
        EXPECT_FALSE(device.ConvertIPAddressToDNS(CZString(text), name)) << std::wstring(text).size();
        EXPECT_TRUE(name.IsEmpty());
    }
}
