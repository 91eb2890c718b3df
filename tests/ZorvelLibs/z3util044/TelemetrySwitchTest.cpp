#include "TelemetrySwitch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ChildModes.h"
#include "TestChildProcess.h"
#include "TestTempFolder.h"
#include "TextEncoding.h"

namespace fs = std::filesystem;

namespace {

using ZorvelUtilities::PolicyScope;
using ZorvelUtilities::TelemetryPolicy;
using State = TelemetryPolicy::State;

TelemetryPolicy Policy(State state, unsigned long value = 0, unsigned long error = 0) {
    TelemetryPolicy policy;
    policy.m_State = state;
    policy.m_Value = value;
    policy.m_Error = error;
    return policy;
}

struct SwitchCase {
    const char* m_Name;                      // what the case shows
    std::optional<std::wstring> m_Variable;  // Z3UTIL_TELEMETRY_DISABLED; nullopt: unset
    TelemetryPolicy m_Machine;               // the HKLM policy
    TelemetryPolicy m_User;                  // the HKCU policy
    bool m_bOff;                             // the answer
    const wchar_t* m_ReasonPart;             // a part of the reason given; nullptr when on
};

TEST(TelemetrySwitchTest, AnyOfTheSwitchesTurnsTelemetryOffAndNoneTurnsItOn) {
    const TelemetryPolicy notSet;
    const SwitchCase cases[] = {
        {"nothing set", std::nullopt, notSet, notSet, false, nullptr},
        {"the variable", L"1", notSet, notSet, true, L"Z3UTIL_TELEMETRY_DISABLED=1"},
        {"the variable at another value", L"0", notSet, notSet, false, nullptr},
        {"the variable as a word", L"true", notSet, notSet, false, nullptr},
        {"the variable with a blank", L" 1", notSet, notSet, false, nullptr},
        {"the machine policy", std::nullopt, Policy(State::Set, 1), notSet, true,
         L"machine policy HKLM\\SOFTWARE\\Policies\\Zorvel\\Telemetry sets Disabled = 1"},
        {"the user policy", std::nullopt, notSet, Policy(State::Set, 1), true,
         L"user policy HKCU\\SOFTWARE\\Policies\\Zorvel\\Telemetry sets Disabled = 1"},
        {"a policy at 0 is on", std::nullopt, Policy(State::Set, 0), Policy(State::Set, 0), false, nullptr},
        {"the machine's 0 does not turn on what the user's 1 turns off", std::nullopt, Policy(State::Set, 0),
         Policy(State::Set, 1), true, L"user policy"},
        {"the variable at 0 does not turn on what a policy turns off", L"0", Policy(State::Set, 1), notSet,
         true, L"machine policy"},
        {"any DWORD but 0 is off", std::nullopt, Policy(State::Set, 2), notSet, true, L"sets Disabled = 2"},
        {"a policy value that cannot be read counts as set", std::nullopt, notSet,
         Policy(State::Unreadable, 0, 1630), true,
         L"user policy HKCU\\SOFTWARE\\Policies\\Zorvel\\Telemetry holds a "
         L"Disabled that cannot be read ("},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        const ZorvelUtilities::TelemetrySwitch answer = ZorvelUtilities::ReadTelemetrySwitch(
            [&c](const wchar_t* name) {
                return std::wstring(name) == L"Z3UTIL_TELEMETRY_DISABLED" ? c.m_Variable : std::nullopt;
            },
            [&c](PolicyScope scope) { return scope == PolicyScope::Machine ? c.m_Machine : c.m_User; });
        EXPECT_EQ(answer.m_bOff, c.m_bOff);
        if (c.m_ReasonPart != nullptr) {
            EXPECT_NE(answer.m_Reason.find(c.m_ReasonPart), std::wstring::npos)
                << ZorvelUtilities::ToUtf8(answer.m_Reason);
        } else {
            EXPECT_TRUE(answer.m_Reason.empty()) << ZorvelUtilities::ToUtf8(answer.m_Reason);
        }
    }
}

TEST(TelemetrySwitchTest, TheVariableIsEnoughWithoutAskingThePolicies) {
    int asked = 0;
    const ZorvelUtilities::TelemetrySwitch answer =
        ZorvelUtilities::ReadTelemetrySwitch([](const wchar_t*) { return std::optional<std::wstring>(L"1"); },
                                             [&asked](PolicyScope) {
                                                 ++asked;
                                                 return TelemetryPolicy{};
                                             });
    EXPECT_TRUE(answer.m_bOff);
    EXPECT_EQ(asked, 0) << "no registry library is loaded for an answer the environment gave";
}

// The variable and the policies each on their own, and whether the switch was read: only a policy
// value read as off says so (what was kept is then discarded); one that cannot be read turns telemetry
// off all the same, and a value read as off by the other scope decides before it.
TEST(TelemetrySwitchTest, EachSwitchOnItsOwnAndWhetherItWasRead) {
    const TelemetryPolicy notSet;
    const TelemetryPolicy unreadable = Policy(State::Unreadable, 0, 1630);
    const struct {
        const char* m_Name;
        TelemetryPolicy m_Machine;
        TelemetryPolicy m_User;
        bool m_bOff;
        bool m_bUnread;
    } cases[] = {
        {"nothing set", notSet, notSet, false, false},
        {"set", Policy(State::Set, 1), notSet, true, false},
        {"unreadable", notSet, unreadable, true, true},
        {"unreadable machine, user read as off", unreadable, Policy(State::Set, 1), true, false},
        {"unreadable machine, user read as on", unreadable, Policy(State::Set, 0), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        const ZorvelUtilities::TelemetrySwitch answer = ZorvelUtilities::ReadPolicySwitch(
            [&c](PolicyScope scope) { return scope == PolicyScope::Machine ? c.m_Machine : c.m_User; });
        EXPECT_EQ(answer.m_bOff, c.m_bOff);
        EXPECT_EQ(answer.m_bUnread, c.m_bUnread);
    }
    const auto variable = [](const wchar_t* value) {
        return [value](const wchar_t*) { return std::optional<std::wstring>(value); };
    };
    EXPECT_TRUE(ZorvelUtilities::ReadEnvironmentSwitch(variable(L"1")).m_bOff);
    EXPECT_FALSE(ZorvelUtilities::ReadEnvironmentSwitch(variable(L"0")).m_bOff);
}

// A process with the variable set records nothing of its own and creates nothing, and its track
// calls succeed (there is nothing to try again); a process without it records as always; and one
// with it set records what it records for other processes (the policies alone decide those).
TEST(TelemetrySwitchTest, WithTelemetryOffTrackCallsSucceedAndWriteNothing) {
    TestTempFolder folder;
    const fs::path events = folder.Path() / "not made" / "events.jsonl";
    const TestEnvironment child = {{L"Z3UTIL_TEST_CHILD", L"events"},
                                   {L"Z3UTIL_TEST_COUNT", L"3"},
                                   {L"Z3UTIL_TELEMETRY_FILE", WidePath(events)}};
    TestEnvironment off = child;
    off.push_back({L"Z3UTIL_TELEMETRY_DISABLED", L"1"});
    EXPECT_EQ(RunSelfAsChildren({off}, 120000), std::vector<int>{0});
    EXPECT_FALSE(fs::exists(events.parent_path()));

    TestEnvironment on = child;
    on.push_back({L"Z3UTIL_TELEMETRY_DISABLED", L"0"});
    EXPECT_EQ(RunSelfAsChildren({on}, 120000), std::vector<int>{0});
    EXPECT_EQ(ReadLines(events).size(), 3u);

    TestEnvironment forOthers = off;
    forOthers.push_back({L"Z3UTIL_TEST_POLICY_ONLY", L"1"});
    EXPECT_EQ(RunSelfAsChildren({forOthers}, 120000), std::vector<int>{0});
    EXPECT_EQ(ReadLines(events).size(), 6u);
}

}  // namespace
