// SnmpClient against fake agents on 127.0.0.1 (free ports, so these run anywhere and in parallel):
// what counts as the answer, what is ignored, and how long each outcome takes. Short timings keep
// the suite quick; PrintingDeviceTest checks the shipped ones.
#include "SnmpClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "FakeSnmpAgent.h"
#include "IpAddress.h"
#include "LagProbe.h"
#include "SnmpPacket.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using SnmpPacket::Bytes;
using SnmpPacket::kSerialOid;

const SnmpClient::Timing kFast{2, 200ms};

// Echoes the request's id and leaves version, community and object at SerialAnswer's defaults,
// which are the ones QueryPort asks with; only the serial differs between callers.
Bytes Answer(const SnmpPacket::Request& request, const std::string& serial) {
    return SnmpPacket::SerialAnswer(request.requestId, serial);
}

struct Outcome {
    std::optional<std::string> value;  // what the client returned
    Clock::duration took{};            // how long it took
    Clock::duration lag{};             // of which the machine's delay and the client's own work (LagProbe.h)
};

class SnmpClientTest : public ::testing::Test {
protected:
    // Starts the fake agent on 127.0.0.1 at a free port and queries it once.
    Outcome Query(FakeSnmpAgent::Script script, const SnmpClient::Timing& timing = kFast) {
        std::string why;
        // ADD_FAILURE is used because the ASSERT macros cannot leave a function that returns a
        // value. The caller then gets an Outcome with no value and zero duration.
        if (!m_Agent.Start("127.0.0.1", 0, std::move(script), why)) {
            ADD_FAILURE() << why;
            return {};
        }
        // The agent is a member, not a local, so a test can still read what it received after the
        // query has returned.
        return QueryPort(m_Agent.Port(), timing);
    }

    static Outcome QueryPort(std::uint16_t port, const SnmpClient::Timing& timing = kFast) {
        const auto agent = IpAddress::Parse(L"127.0.0.1");
        if (!agent) {
            ADD_FAILURE() << "127.0.0.1 does not parse";
            return {};
        }
        const LagProbe lag;
        const Clock::time_point start = Clock::now();
        Outcome outcome;
        outcome.value = SnmpClient::GetOctetString(agent->WithPort(port), "public", kSerialOid, timing);
        outcome.took = Clock::now() - start;
        // The machine's delay and the client's own work between its waits, both measured.
        outcome.lag = std::chrono::milliseconds(lag.LagMs() + lag.OwnWorkMs());
        return outcome;
    }

    FakeSnmpAgent m_Agent;  // the agent of the current test
};

// Rounds down to whole milliseconds: 199.9 ms prints as "199 ms", while the checks compare the
// full duration.
std::string Ms(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

}  // namespace

TEST_F(SnmpClientTest, ReturnsTheValueOfTheMatchingAnswer) {
    const Outcome outcome = Query(
        [](const SnmpPacket::Request& r, int) { return std::vector<Bytes>{Answer(r, "ZT-SERIAL-0042")}; });
    EXPECT_EQ(outcome.value, "ZT-SERIAL-0042");

    // What the agent saw is a well-formed v1 GET of the one object, community "public", once: the
    // answer ended the first attempt (one that waited its attempt out would have asked again).
    const auto requests = m_Agent.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].version, 0);
    EXPECT_EQ(requests[0].community, "public");
    EXPECT_EQ(requests[0].pduTag, 0xA0);
    EXPECT_EQ(requests[0].oidContent, SnmpPacket::OidContent(kSerialOid));
}

TEST_F(SnmpClientTest, IgnoresAnswersToOtherRequestsAndKeepsWaiting) {
    // Before the real answer come: another id, another community, another object, garbage and a
    // v2c answer; all are skipped within the same attempt.
    const Outcome outcome = Query([](const SnmpPacket::Request& r, int) {
        // Each decoy built here is wrong in one field only and carries a text naming it, so a
        // failure shows which check let it through.
        SnmpPacket::Response otherCommunity;
        otherCommunity.requestId = r.requestId;
        otherCommunity.community = "private";
        otherCommunity.bindings = {SnmpPacket::Binding(kSerialOid, SnmpPacket::Octets("WRONG-COMMUNITY"))};
        SnmpPacket::Response otherObject;
        otherObject.requestId = r.requestId;
        otherObject.bindings = {
            SnmpPacket::Binding({1, 3, 6, 1, 2, 1, 1, 5, 0}, SnmpPacket::Octets("WRONG-OID"))};
        SnmpPacket::Response v2c;
        v2c.version = 1;
        v2c.requestId = r.requestId;
        v2c.bindings = {SnmpPacket::Binding(kSerialOid, SnmpPacket::Octets("WRONG-VERSION"))};
        // The right answer stands last, so a client that takes the first datagram fails. The three
        // loose bytes announce a sequence whose length takes two bytes, but only one follows.
        return std::vector<Bytes>{SnmpPacket::SerialAnswer(r.requestId + 1, "WRONG-ID"),
                                  otherCommunity.Encode(),
                                  otherObject.Encode(),
                                  Bytes{0x30, 0x82, 0xFF},
                                  v2c.Encode(),
                                  Answer(r, "RIGHT")};
    });
    EXPECT_EQ(outcome.value, "RIGHT");
    // A single request shows that the skipped datagrams did not trigger a retransmission.
    EXPECT_EQ(m_Agent.Requests().size(), 1u);
}

TEST_F(SnmpClientTest, OnlyWrongAnswersGiveNothingWithinTheBound) {
    const Outcome outcome = Query([](const SnmpPacket::Request& r, int) {
        return std::vector<Bytes>{SnmpPacket::SerialAnswer(r.requestId ^ 0x40000000, "WRONG-ID")};
    });
    EXPECT_EQ(outcome.value, std::nullopt);
    EXPECT_GE(outcome.took, kFast.attempts * kFast.perAttempt - 5ms) << Ms(outcome.took);
    EXPECT_LT(outcome.took, kFast.attempts * kFast.perAttempt + outcome.lag)
        << Ms(outcome.took) << ", the machine's delay " << Ms(outcome.lag);
    EXPECT_EQ(m_Agent.Requests().size(), static_cast<std::size_t>(kFast.attempts));
}

TEST_F(SnmpClientTest, RetransmitsTheSameRequestOnceWhenTheFirstGoesUnanswered) {
    const Outcome outcome = Query([](const SnmpPacket::Request& r, int index) {
        // The index counts requests from 0, and an empty list means the agent sends nothing back.
        return index == 0 ? std::vector<Bytes>{} : std::vector<Bytes>{Answer(r, "SECOND")};
    });
    EXPECT_EQ(outcome.value, "SECOND");
    EXPECT_GE(outcome.took, kFast.perAttempt - 5ms) << Ms(outcome.took);
    const auto requests = m_Agent.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // With an unchanged id, a late answer to the first transmission still matches after the second
    // one is sent.
    EXPECT_EQ(requests[0].requestId, requests[1].requestId);
}

TEST_F(SnmpClientTest, EachQueryUsesAFreshRequestId) {
    const auto script = [](const SnmpPacket::Request& r, int) { return std::vector<Bytes>{Answer(r, "S")}; };
    std::string why;
    // Started once here and queried through QueryPort, because Query would start the agent again
    // for every call.
    ASSERT_TRUE(m_Agent.Start("127.0.0.1", 0, script, why)) << why;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(QueryPort(m_Agent.Port()).value, "S");
    }
    const auto requests = m_Agent.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_GT(requests[i].requestId, 0);
        // Compares each id with the earlier ones, six pairs for four requests, so a repeat need
        // not be adjacent to be found.
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(requests[i].requestId, requests[j].requestId);
        }
    }
}

TEST_F(SnmpClientTest, AnswersWithoutAUsableValueEndTheQueryAtOnce) {
    struct Case {
        const char* name;
        int errorStatus;
        Bytes value;
    };
    const Case cases[] = {
        {"error status noSuchName", 2, SnmpPacket::Null()},
        {"error status genErr", 5, SnmpPacket::Octets("IGNORED")},
        {"NULL value", 0, SnmpPacket::Null()},
        {"INTEGER value", 0, SnmpPacket::Integer(42)},
    };
    for (const Case& c : cases) {
        FakeSnmpAgent agent;
        std::string why;
        ASSERT_TRUE(agent.Start(
            "127.0.0.1", 0,
            [&c](const SnmpPacket::Request& r, int) {
                SnmpPacket::Response response;
                response.requestId = r.requestId;
                response.errorStatus = c.errorStatus;
                response.errorIndex = c.errorStatus != 0 ? 1 : 0;
                response.bindings = {SnmpPacket::Binding(kSerialOid, c.value)};
                return std::vector<Bytes>{response.Encode()};
            },
            why))
            << why;
        const Outcome outcome = QueryPort(agent.Port());
        EXPECT_EQ(outcome.value, std::nullopt) << c.name;
        // At once: the answer ends the query, which asks no more (a query that waited on would).
        EXPECT_EQ(agent.Requests().size(), 1u) << c.name;
    }
}

TEST_F(SnmpClientTest, SilentAgentGivesNothingAfterExactlyItsBound) {
    const Outcome outcome = Query([](const SnmpPacket::Request&, int) { return std::vector<Bytes>{}; });
    EXPECT_EQ(outcome.value, std::nullopt);
    EXPECT_GE(outcome.took, kFast.attempts * kFast.perAttempt - 5ms) << Ms(outcome.took);
    EXPECT_LT(outcome.took, kFast.attempts * kFast.perAttempt + outcome.lag)
        << Ms(outcome.took) << ", the machine's delay " << Ms(outcome.lag);
    EXPECT_EQ(m_Agent.Requests().size(), static_cast<std::size_t>(kFast.attempts));
}

TEST_F(SnmpClientTest, ClosedPortGivesNothingWithoutWaitingForTheBound) {
    // A port that was free a moment ago: the host answers with ICMP port unreachable.
    std::uint16_t port = 0;
    {
        LoopbackUdpPeer probe;
        std::string why;
        ASSERT_TRUE(probe.Bind("127.0.0.1", 0, why)) << why;
        port = probe.Port();
    }
    const SnmpClient::Timing slow{2, 2000ms};
    std::string why;
    const bool refusalWakes = LoopbackUdpPeer::RefusalWakesWaiters(why);
    const Outcome outcome = QueryPort(port, slow);
    EXPECT_EQ(outcome.value, std::nullopt);
    if (!refusalWakes) {
        GTEST_SKIP() << "blank as it must be, after " << Ms(outcome.took)
                     << "; not checked for speed: " << why;
    }
    // The refusal ends the first attempt's wait: before it runs out, but for the machine's delay.
    EXPECT_LT(outcome.took, slow.perAttempt + outcome.lag)
        << Ms(outcome.took) << ", the machine's delay " << Ms(outcome.lag);
}
