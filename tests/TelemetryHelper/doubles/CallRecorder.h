// What the recording doubles of TelemetryUtil and PrintingDevice were called with, in call order,
// and what they are told to answer. One instance per process; a test resets it before it starts.
// The doubles are called on the test's own thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "TelemetryTypes.h"

struct RecordedCall {
    std::string m_Name;                 // "TelemetryUtil::TrackRunEvent", "PrintingDevice::PrintingDevice"...
    std::vector<std::wstring> m_Texts;  // CZString arguments in order, out arguments as they came in
    PropertyMap m_Properties;           // the property map a track call received, as it was then
    MetricMap m_Metrics;                // the metric map TrackPrintEvent received, as it was then
    int m_RunEventType = -1;            // the RunEventType a track call received, -1 for none
};

struct DoubleAnswers {
    std::map<std::wstring, std::wstring> m_SerialNumbers;  // address -> serial number; absent: left as given
    std::map<std::wstring, std::wstring> m_DnsNames;       // address -> DNS name; absent: left as given
    bool m_DnsFound = true;                                // what ConvertIPAddressToDNS returns
    std::wstring m_PrinterId;                              // what GetPrinterId fills in as the identity
    std::wstring m_PrinterName;                            // what GetPrinterId fills in as the name
    bool m_TrackResult = true;                             // what every track call returns
    unsigned long m_TrackError = 112;                      // its telemetry error when it returns false
    bool m_TelemetryOff = false;  // what IsTelemetryOff answers (not a recorded call)
    std::string m_ThrowFrom;  // name of the call that throws std::runtime_error after recording; empty: none
};

class CallRecorder {
public:
    static CallRecorder& Instance();

    void Reset();
    // Appends the call; throws when the answers name it in m_ThrowFrom.
    void Record(RecordedCall call);

    const std::vector<RecordedCall>& Calls() const { return m_Calls; }
    std::vector<std::string> Names() const;
    // The calls of one name, in order.
    std::vector<RecordedCall> CallsNamed(const std::string& name) const;

    DoubleAnswers& Answers() { return m_Answers; }

private:
    std::vector<RecordedCall> m_Calls;  // every call since the last Reset, in order
    DoubleAnswers m_Answers;            // what the doubles answer until the next Reset
};
