// PrintingDevice: only the class's own members live here, each handing its work to the classes of
// this folder. Unit tests of the event builder replace this file's object by a recording double;
// anything else placed here would vanish from those builds with it.
#include "PrintingDevice.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "IpAddress.h"
#include "ReverseLookup.h"
#include "SnmpClient.h"
#include "TextEncoding.h"

namespace {

constexpr std::uint16_t kSnmpPort = 161;
constexpr const char* kCommunity = "public";
// Printer-MIB prtGeneralSerialNumber, instance 1 (the first and usually only printer of a device).
constexpr auto kPrtGeneralSerialNumber1 =
    std::to_array<std::uint32_t>({1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1});

}  // namespace

PrintingDevice::PrintingDevice() = default;

PrintingDevice::~PrintingDevice() = default;

void PrintingDevice::GetDeviceSerialNumber(const CZString& address, CZString& serialNumber) {
    serialNumber = CZString();
    const std::optional<IpAddress> agent = IpAddress::Parse(address.Str());
    if (!agent) {
        return;
    }
    const std::optional<std::string> value =
        SnmpClient::GetOctetString(agent->WithPort(kSnmpPort), kCommunity, kPrtGeneralSerialNumber1);
    if (value) {
        serialNumber = CZString(ZorvelUtilities::FromUtf8(*value));
    }
}

bool PrintingDevice::ConvertIPAddressToDNS(const CZString& address, CZString& dnsName) {
    dnsName = CZString();
    const std::optional<IpAddress> ip = IpAddress::Parse(address.Str());
    if (!ip) {
        return false;
    }
    std::wstring name = ReverseLookup::NameOf(*ip);
    if (name.empty()) {
        return false;
    }
    dnsName = CZString(std::move(name));
    return true;
}
