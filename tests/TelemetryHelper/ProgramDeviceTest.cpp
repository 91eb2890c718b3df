// The whole program against a real printer stand-in: Debian's snmpd on 127.0.0.1:161 (the
// snmp_agent fixture of the device tests) answers the serial number, the resolver the name.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ChannelTestSupport.h"
#include "ProgramHarness.h"
#include "TelemetryUtil.h"
#include "TextEncoding.h"

namespace {

constexpr char kAgentSerial[] = "ZT-SERIAL-0042";  // what the fixture's agent answers

class ProgramDeviceTest : public ChannelTest {};

TEST_F(ProgramDeviceTest, PrinterAddressBecomesTheIdentityOfItsSerialNumberAndName) {
    std::ifstream stateFile(TELEMETRY_AGENT_STATE);
    std::string state;
    std::getline(stateFile, state);
    if (state.rfind("ok", 0) != 0) {
        GTEST_SKIP() << "no SNMP agent on 127.0.0.1:161: " << (state.empty() ? "no fixture state" : state);
    }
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

}  // namespace
