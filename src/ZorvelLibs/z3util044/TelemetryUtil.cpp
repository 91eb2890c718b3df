// TelemetryUtil's own members and nothing else: tests of the event builder link a recording double
// of this class instead of this file, so every helper lives elsewhere.
#include "TelemetryUtil.h"

#include "PrinterIdentity.h"
#include "TelemetryEventRecorder.h"
#include "TelemetrySwitch.h"

TelemetryUtil::TelemetryUtil() = default;
TelemetryUtil::~TelemetryUtil() = default;

bool TelemetryUtil::TrackPrintEvent(PropertyMap& properties, MetricMap& metrics) {
    return ZorvelUtilities::RecordTelemetryEvent("Print", std::nullopt, properties, &metrics);
}

bool TelemetryUtil::TrackPageviewEvent(PropertyMap& properties, RunEventType runEventType) {
    return ZorvelUtilities::RecordTelemetryEvent("Pageview", static_cast<int>(runEventType), properties,
                                                 nullptr);
}

bool TelemetryUtil::TrackRunEvent(PropertyMap& properties, RunEventType runEventType) {
    return ZorvelUtilities::RecordTelemetryEvent("Run", static_cast<int>(runEventType), properties, nullptr);
}

bool TelemetryUtil::IsTelemetryOff() const { return ZorvelUtilities::EffectiveTelemetrySwitch().m_bOff; }

void TelemetryUtil::GetPrinterId(const CZString& address, const CZString& serialNumber,
                                 const CZString& dnsName, CZString& printerId, CZString& printerName) {
    try {
        ZorvelUtilities::DerivePrinterIdentity(address, serialNumber, dnsName, printerId, printerName);
    } catch (...) {
        // Never throws: without memory for the identity the printer stays unnamed.
        printerId = CZString();
        printerName = CZString();
    }
}
