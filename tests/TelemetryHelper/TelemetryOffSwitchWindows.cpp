// Windows only: the policy value, set and removed with the system's reg.exe (reg add, reg delete),
// as an administrator or a group policy would set it.
#include <stdexcept>

#include "TelemetryOffSwitch.h"
#include "WideText.h"
#include "Win32Api.h"

namespace {

std::string KeyName(TelemetryOffSwitch::Scope scope) {
    return scope == TelemetryOffSwitch::Scope::Machine ? "HKLM\\SOFTWARE\\Policies\\Zorvel\\Telemetry"
                                                       : "HKCU\\SOFTWARE\\Policies\\Zorvel\\Telemetry";
}

// Runs reg.exe from the system folder; its exit code, or -1 when it did not end in time.
int RunReg(const std::vector<std::string>& args) {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        throw std::runtime_error("no system folder");
    }
    ChildProcess reg = ChildProcess::Start(Utf8FromWide(folder) + "\\reg.exe", args);
    return reg.Wait(60000).value_or(-1);
}

}  // namespace

std::vector<TelemetryOffSwitch::Scope> TelemetryOffSwitch::Scopes() { return {Scope::Machine, Scope::User}; }

bool TelemetryOffSwitch::IsPolicy() { return true; }

TelemetryOffSwitch::TelemetryOffSwitch(Scope scope, bool bUnreadable)
    : m_Scope(scope), m_bUnreadable(bUnreadable) {
    const int code = RunReg({"add", KeyName(scope), "/v", "Disabled", "/t",
                             bUnreadable ? "REG_SZ" : "REG_DWORD", "/d", "1", "/f"});
    if (code != 0) {
        throw std::runtime_error("reg add " + KeyName(scope) + " ended with " + std::to_string(code));
    }
}

TelemetryOffSwitch::~TelemetryOffSwitch() {
    try {
        RunReg({"delete", KeyName(m_Scope), "/f"});
    } catch (...) {
        // A destructor must not throw; a key left behind shows in the next test that reads it.
    }
}

ChildProcess::Environment TelemetryOffSwitch::Environment() const { return {}; }

std::string TelemetryOffSwitch::Reason() const {
    return (m_Scope == Scope::Machine ? "the machine policy " : "the user policy ") + KeyName(m_Scope) +
           (m_bUnreadable ? " holds a Disabled that cannot be read (" : " sets Disabled = 1");
}
