/*
 * Maps a scope to a string literal for messages, so the pointer stays valid and is never freed.
 */
#include "TelemetryPolicy.h"

namespace ZorvelUtilities {

const wchar_t* TelemetryPolicyKeyName(PolicyScope scope) noexcept {
    return scope == PolicyScope::Machine ? L"HKLM\\SOFTWARE\\Policies\\Zorvel\\Telemetry"
                                         : L"HKCU\\SOFTWARE\\Policies\\Zorvel\\Telemetry";
}

}  // namespace ZorvelUtilities
