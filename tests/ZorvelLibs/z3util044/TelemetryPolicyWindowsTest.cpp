// The policy as the registry holds it. The values are written under the real key, which every
// process of the machine (under Wine: of the prefix) reads: this suite runs alone.
#include <gtest/gtest.h>

#include "TelemetryPolicy.h"
#include "Win32Api.h"

namespace {

using ZorvelUtilities::PolicyScope;
using ZorvelUtilities::ReadTelemetryPolicy;
using ZorvelUtilities::TelemetryPolicy;
using State = TelemetryPolicy::State;

constexpr wchar_t kKey[] = L"SOFTWARE\\Policies\\Zorvel\\Telemetry";

struct PolicyCase {
    const char* m_Name;     // what the value is
    DWORD m_Type;           // its registry type; REG_NONE: no value written
    DWORD m_Dword;          // its data when it is a DWORD or a string of it
    State m_State;          // what the read finds
    unsigned long m_Value;  // the value read when Set
};

TEST(TelemetryPolicyWindowsTest, OnlyADwordIsReadAndAnythingElseThereIsUnreadable) {
    const PolicyCase cases[] = {
        {"no value", REG_NONE, 0, State::NotSet, 0},     {"a DWORD 1", REG_DWORD, 1, State::Set, 1},
        {"a DWORD 0", REG_DWORD, 0, State::Set, 0},      {"a string", REG_SZ, 0, State::Unreadable, 0},
        {"a QWORD", REG_QWORD, 1, State::Unreadable, 0},
    };
    for (const PolicyScope scope : {PolicyScope::Machine, PolicyScope::User}) {
        const HKEY hRoot = scope == PolicyScope::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        for (const PolicyCase& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << (scope == PolicyScope::Machine ? "HKLM " : "HKCU ") << c.m_Name);
            RegDeleteTreeW(hRoot, kKey);
            if (c.m_Type == REG_DWORD) {
                ASSERT_EQ(RegSetKeyValueW(hRoot, kKey, L"Disabled", REG_DWORD, &c.m_Dword, sizeof(DWORD)),
                          ERROR_SUCCESS);
            } else if (c.m_Type == REG_QWORD) {
                const ULONGLONG qword = c.m_Dword;
                ASSERT_EQ(RegSetKeyValueW(hRoot, kKey, L"Disabled", REG_QWORD, &qword, sizeof(qword)),
                          ERROR_SUCCESS);
            } else if (c.m_Type == REG_SZ) {
                const wchar_t text[] = L"1";
                ASSERT_EQ(RegSetKeyValueW(hRoot, kKey, L"Disabled", REG_SZ, text, sizeof(text)),
                          ERROR_SUCCESS);
            }
            const TelemetryPolicy policy = ReadTelemetryPolicy(scope);
            EXPECT_EQ(policy.m_State, c.m_State);
            if (c.m_State == State::Set) {
                EXPECT_EQ(policy.m_Value, c.m_Value);
            }
            if (c.m_State == State::Unreadable) {
                EXPECT_NE(policy.m_Error, 0u);
            }
        }
        RegDeleteTreeW(hRoot, kKey);
        EXPECT_EQ(ReadTelemetryPolicy(scope).m_State, State::NotSet) << "no key at all";
    }
}

}  // namespace
