// Recording double of TelemetryUtil: defines every member, so the stand-in's object is never taken
// from the static library in builds that link this one.
#include <utility>

#include "CallRecorder.h"
#include "TelemetryError.h"
#include "TelemetryUtil.h"

namespace {

RecordedCall Call(const char* name) {
    RecordedCall call;
    call.m_Name = name;
    return call;
}

// As the library does, a track call leaves its thread's telemetry error: 0, or why no line.
bool AnswerTrack(RecordedCall call) {
    CallRecorder::Instance().Record(std::move(call));
    const DoubleAnswers& answers = CallRecorder::Instance().Answers();
    ZorvelUtilities::SetLastTelemetryError(answers.m_TrackResult ? 0 : answers.m_TrackError);
    return answers.m_TrackResult;
}

}  // namespace

TelemetryUtil::TelemetryUtil() { CallRecorder::Instance().Record(Call("TelemetryUtil::TelemetryUtil")); }

TelemetryUtil::~TelemetryUtil() {
    try {
        CallRecorder::Instance().Record(Call("TelemetryUtil::~TelemetryUtil"));
    } catch (...) {
        // A destructor must not throw; the call is recorded all the same.
    }
}

bool TelemetryUtil::TrackPrintEvent(PropertyMap& properties, MetricMap& metrics) {
    RecordedCall call = Call("TelemetryUtil::TrackPrintEvent");
    call.m_Properties = properties;
    call.m_Metrics = metrics;
    return AnswerTrack(std::move(call));
}

bool TelemetryUtil::TrackPageviewEvent(PropertyMap& properties, RunEventType runEventType) {
    RecordedCall call = Call("TelemetryUtil::TrackPageviewEvent");
    call.m_Properties = properties;
    call.m_RunEventType = static_cast<int>(runEventType);
    return AnswerTrack(std::move(call));
}

bool TelemetryUtil::TrackRunEvent(PropertyMap& properties, RunEventType runEventType) {
    RecordedCall call = Call("TelemetryUtil::TrackRunEvent");
    call.m_Properties = properties;
    call.m_RunEventType = static_cast<int>(runEventType);
    return AnswerTrack(std::move(call));
}

// A question, not a call of the library's: answered, not recorded.
bool TelemetryUtil::IsTelemetryOff() const { return CallRecorder::Instance().Answers().m_TelemetryOff; }

void TelemetryUtil::GetPrinterId(const CZString& address, const CZString& serialNumber,
                                 const CZString& dnsName, CZString& printerId, CZString& printerName) {
    RecordedCall call = Call("TelemetryUtil::GetPrinterId");
    call.m_Texts = {address.Str(), serialNumber.Str(), dnsName.Str(), printerId.Str(), printerName.Str()};
    CallRecorder& recorder = CallRecorder::Instance();
    recorder.Record(std::move(call));
    printerId = CZString(recorder.Answers().m_PrinterId);
    printerName = CZString(recorder.Answers().m_PrinterName);
}
