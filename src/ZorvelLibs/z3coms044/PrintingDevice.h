// PrintingDevice: queries a network printer by its IP address. Non-virtual and without data members
// on purpose: unit tests link a recording double in its place.
#pragma once

#include "CZString.h"

class PrintingDevice {
public:
    PrintingDevice();
    ~PrintingDevice();
    PrintingDevice(const PrintingDevice&) = delete;
    PrintingDevice& operator=(const PrintingDevice&) = delete;

    // The Printer-MIB serial number (SNMP v1 GET, community "public"); blank on any failure. Bounded
    // in time.
    void GetDeviceSerialNumber(const CZString& address, CZString& serialNumber);
    // Reverse lookup of an IPv4 or IPv6 literal. False and a blank name when there is none, or when
    // the text is not an IP literal (no forward query is ever made).
    bool ConvertIPAddressToDNS(const CZString& address, CZString& dnsName);
};
