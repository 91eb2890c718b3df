// Recording double of PrintingDevice: defines every member, so the stand-in's object is never taken
// from the static library in builds that link this one.
#include <utility>

#include "CallRecorder.h"
#include "PrintingDevice.h"

namespace {

RecordedCall Call(const char* name) {
    RecordedCall call;
    call.m_Name = name;
    return call;
}

// Fills `text` with the scripted answer for `address`, if there is one.
void Answer(const std::map<std::wstring, std::wstring>& answers, const CZString& address, CZString& text) {
    const auto answer = answers.find(address.Str());
    if (answer != answers.end()) {
        text = CZString(answer->second);
    }
}

}  // namespace

PrintingDevice::PrintingDevice() { CallRecorder::Instance().Record(Call("PrintingDevice::PrintingDevice")); }

PrintingDevice::~PrintingDevice() {
    try {
        CallRecorder::Instance().Record(Call("PrintingDevice::~PrintingDevice"));
    } catch (...) {
        // A destructor must not throw; the call is recorded all the same.
    }
}

void PrintingDevice::GetDeviceSerialNumber(const CZString& address, CZString& serialNumber) {
    RecordedCall call = Call("PrintingDevice::GetDeviceSerialNumber");
    call.m_Texts = {address.Str(), serialNumber.Str()};
    CallRecorder& recorder = CallRecorder::Instance();
    recorder.Record(std::move(call));
    Answer(recorder.Answers().m_SerialNumbers, address, serialNumber);
}

bool PrintingDevice::ConvertIPAddressToDNS(const CZString& address, CZString& dnsName) {
    RecordedCall call = Call("PrintingDevice::ConvertIPAddressToDNS");
    call.m_Texts = {address.Str(), dnsName.Str()};
    CallRecorder& recorder = CallRecorder::Instance();
    recorder.Record(std::move(call));
    Answer(recorder.Answers().m_DnsNames, address, dnsName);
    return recorder.Answers().m_DnsFound;
}
