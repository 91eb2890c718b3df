// TelemetryUtil: records telemetry events. Each track call appends one JSON line to the events file
// (Z3UTIL_TELEMETRY_FILE, else the per-user default; see docs/EVENTS.md), or, with telemetry off
// (TelemetrySwitch.h), drops the event and reports success. Never throws.
// Non-virtual and without data members on purpose: unit tests link a recording double in its place.
#pragma once

#include "CZString.h"
#include "TelemetryTypes.h"

class TelemetryUtil {
public:
    TelemetryUtil();
    ~TelemetryUtil();
    TelemetryUtil(const TelemetryUtil&) = delete;
    TelemetryUtil& operator=(const TelemetryUtil&) = delete;

    bool TrackPrintEvent(PropertyMap& properties, MetricMap& metrics);
    bool TrackPageviewEvent(PropertyMap& properties, RunEventType runEventType);
    bool TrackRunEvent(PropertyMap& properties, RunEventType runEventType);

    // True when telemetry is off in this process: events are dropped, and a caller asks nothing
    // about a printer for them (no device query, no name lookup).
    bool IsTelemetryOff() const;

    // A stable pseudonymous printer identity that never holds the raw address or serial text, and
    // the printer's name (the DNS name without its final dot). See docs/PRINTER_ID.md.
    void GetPrinterId(const CZString& address, const CZString& serialNumber, const CZString& dnsName,
                      CZString& printerId, CZString& printerName);
};
