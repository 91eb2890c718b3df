// The whole program against a real printer stand-in: Debian's snmpd on 127.0.0.1:161 (the
// snmp_agent fixture of the device tests) answers the serial number, the resolver the name, and the
// agent's log counts the packets it received.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ChannelTestSupport.h"
#include "ProgramHarness.h"
#include "TelemetryOffSwitch.h"
#include "TelemetryUtil.h"
#include "TextEncoding.h"

namespace {

constexpr char kAgentSerial[] = "ZT-SERIAL-0042";  // what the fixture's agent answers

class ProgramDeviceTest : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        std::ifstream stateFile(TELEMETRY_AGENT_STATE);
        std::string state;
        std::getline(stateFile, state);
        if (state.rfind("ok", 0) != 0) {
            GTEST_SKIP() << "no SNMP agent on 127.0.0.1:161: "
                         << (state.empty() ? "no fixture state" : state);
        }
    }
};

// The packets the agent has received so far, by its own log.
long long ReceivedPackets() {
    std::ifstream log(TELEMETRY_AGENT_LOG);
    long long count = 0;
    for (std::string line; std::getline(log, line);) {
        count += line.rfind("Received ", 0) == 0 ? 1 : 0;
    }
    return count;
}

std::vector<std::string> PrintArgs(int sequence) {
    return {"Print|1|V3", "x", "Seq|" + std::to_string(sequence) + ";printer_Id|127.0.0.1;", ""};
}

TEST_F(ProgramDeviceTest, PrinterAddressBecomesTheIdentityOfItsSerialNumberAndName) {
    ProgramHarness harness(FastProgramPath());
    ASSERT_EQ(harness.Run({"Print|1|V3", "x", "Mode|Fast;printer_Id|127.0.0.1;", ""}, 0, 60000),
              std::optional<int>(0));
    const std::vector<nlohmann::json> events = harness.Events();
    ASSERT_EQ(events.size(), 1u);
    const nlohmann::json& properties = events[0].at("properties");
    const std::string name = properties.value("printer_Id_Name", "");
    ASSERT_FALSE(name.empty()) << "the reverse lookup of 127.0.0.1 gives a name";
    EXPECT_EQ(name.find('.', name.size() - 1), std::string::npos) << "the name loses its final dot";

    TelemetryUtil telemetry;
    CZString withSerial;
    CZString withoutSerial;
    CZString ignoredName;
    const CZString dottedName(ZorvelUtilities::FromUtf8(name + "."));
    telemetry.GetPrinterId(L"127.0.0.1", ZorvelUtilities::FromUtf8(kAgentSerial), dottedName, withSerial,
                           ignoredName);
    telemetry.GetPrinterId(L"127.0.0.1", L"", dottedName, withoutSerial, ignoredName);
    EXPECT_EQ(properties.at("printer_Id").get<std::string>(), ZorvelUtilities::ToUtf8(withSerial.Str()))
        << "the identity is the one derived from the agent's serial number";
    EXPECT_NE(withSerial.Str(), withoutSerial.Str());
}

// With telemetry off, a master and later instances that name the printer never ask it: the agent
// receives no packet. The same event with telemetry on shows that the count sees the program's query.
// Off by the policy, the later instances hand over and the master's sender takes every event without
// recording it; off by each process's environment, no event even reaches a sender.
TEST_F(ProgramDeviceTest, WithTelemetryOffThePrinterReceivesNothing) {
    const long long before = ReceivedPackets();
    {
        ProgramHarness harness(FastProgramPath());
        ASSERT_EQ(harness.Run(PrintArgs(0), 0, 60000), std::optional<int>(0));
        ASSERT_EQ(harness.Events().size(), 1u);
    }
    const long long afterOn = ReceivedPackets();
    EXPECT_GT(afterOn, before) << "telemetry on: the printer is asked for its serial number";

    for (const TelemetryOffSwitch::Scope scope : TelemetryOffSwitch::Scopes()) {
        const TelemetryOffSwitch off(scope);
        ProgramHarness harness(FastProgramPath());
        ChildProcess master = harness.Start(PrintArgs(0), 0, off.Environment());
        ASSERT_TRUE(harness.WaitForLogText(0, "Telemetry is off (", std::chrono::seconds(20)));
        for (int i = 1; i <= 3; ++i) {
            ChildProcess later = harness.Start(PrintArgs(i), i, off.Environment());
            EXPECT_EQ(later.Wait(60000), std::optional<int>(0));
            if (TelemetryOffSwitch::IsPolicy()) {
                EXPECT_TRUE(HandedOverInTime(harness, i));
            }
        }
        ASSERT_EQ(master.Wait(60000), std::optional<int>(0));
        EXPECT_EQ(CountTexts(harness.LogTexts(0), "Telemetry Print event Processed"),
                  TelemetryOffSwitch::IsPolicy() ? 4 : 0);
        EXPECT_TRUE(harness.Events().empty());
        EXPECT_EQ(ReceivedPackets(), afterOn) << "no datagram reached the printer";
    }
}

}  // namespace
