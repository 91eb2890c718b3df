// The program's one emission sequence (src/TelemetryHelper/EmitDiagnostic.h) against a recording
// manager: the gates in order, no formatting for a message that is not let through.
#include "EmitDiagnostic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RecordingDebugMessageManager.h"

namespace {

int g_FormatCount = 0;            // times a CountedArg was formatted
bool g_bFormatSetsError = false;  // formatting a CountedArg changes the thread's last error

// An argument that counts how often it is formatted.
struct CountedArg {
    int m_Value;  // what it prints
};

}  // namespace

template <>
struct fmt::printf_formatter<CountedArg> {
    template <typename ParseContext>
    constexpr auto parse(ParseContext& context) {
        return context.begin();
    }
    template <typename FormatContext>
    auto format(const CountedArg& arg, FormatContext& context) const {
        ++g_FormatCount;
        if (g_bFormatSetsError) {
            SetLastError(ERROR_GEN_FAILURE);
        }
        return fmt::format_to(context.out(), L"{}", arg.m_Value);
    }
};

namespace {

const std::vector<std::string> kAllCalls = {"IsInitialized",
                                            "IsEnabled",
                                            "AreZMsgMessagesEnabledByConfiguration",
                                            "AllowsMessageWithTheseCategories",
                                            "IsShowMethod",
                                            "IsShowFileName",
                                            "AddMessage"};

class EmitDiagnosticTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_ManagerScript = DebugMessageManagerScript{};
        g_ManagerScript.m_AllowedSet = DebugMessageCategories(0x8, 0);
        g_ManagerCalls.clear();
        g_WantedAsked.clear();
        g_AddedMessages.clear();
        g_FormatCount = 0;
        g_bFormatSetsError = false;
    }

    static void EmitOne() {
        Diagnostics::Emit(L"Master::IsProcessStateRunning", L"src\\TelemetryHelper\\TelemetryMaster", 77,
                          "value %s took %ld us for %s", CountedArg{42}, std::int64_t{1} << 40,
                          CZString(L"\u00e4"));
    }
};

TEST_F(EmitDiagnosticTest, GatesAreAskedInOrderAndAClosedOneStopsBeforeFormatting) {
    const struct {
        bool DebugMessageManagerScript::*m_Gate;  // the answer that is "no"
        std::size_t m_CallsMade;                  // calls up to and including that gate
    } cases[] = {
        {&DebugMessageManagerScript::m_Initialized, 1},
        {&DebugMessageManagerScript::m_Enabled, 2},
        {&DebugMessageManagerScript::m_ZMsgEnabled, 3},
        {&DebugMessageManagerScript::m_Allows, 4},  // a disallowed category is never formatted
    };
    for (const auto& c : cases) {
        SetUp();
        g_ManagerScript.*c.m_Gate = false;
        EmitOne();
        EXPECT_EQ(g_ManagerCalls,
                  std::vector<std::string>(kAllCalls.begin(), kAllCalls.begin() + c.m_CallsMade))
            << "case " << (&c - cases);
        EXPECT_EQ(g_FormatCount, 0) << "case " << (&c - cases);
        EXPECT_TRUE(g_AddedMessages.empty()) << "case " << (&c - cases);
    }
}

TEST_F(EmitDiagnosticTest, AnAllowedMessageIsFormattedOnceAndAddedWithItsCategories) {
    EmitOne();
    EXPECT_EQ(g_ManagerCalls, kAllCalls);
    EXPECT_EQ(g_FormatCount, 1);
    ASSERT_EQ(g_WantedAsked.size(), 1u);
    const DebugMessageCategories wanted(0x8, 0x40000000);  // own set | system-wide set | file's set
    EXPECT_EQ(g_WantedAsked[0], wanted);
    ASSERT_EQ(g_AddedMessages.size(), 1u);
    const RecordedMessage& message = g_AddedMessages[0];
    EXPECT_FALSE(message.m_Immediate);
    EXPECT_EQ(message.m_Wanted, wanted);
    EXPECT_EQ(message.m_Allowed, DebugMessageCategories(0x8, 0));  // as the query filled it in
    EXPECT_TRUE(message.m_AddLineEnd);
    EXPECT_EQ(message.m_Text, L"value 42 took 1099511627776 us for \u00e4");
    EXPECT_EQ(message.m_Method, L"Master::IsProcessStateRunning");
    EXPECT_EQ(message.m_File, L"src\\TelemetryHelper\\TelemetryMaster");
    EXPECT_EQ(message.m_Line, 77u);
}

TEST_F(EmitDiagnosticTest, MethodAndFileOnlyWhenTheManagerShowsThem) {
    const struct {
        bool m_ShowMethod;        // IsShowMethod's answer
        bool m_ShowFile;          // IsShowFileName's answer
        const wchar_t* m_Method;  // method passed on
        const wchar_t* m_File;    // file passed on
    } cases[] = {
        {false, true, L"", L"src\\TelemetryHelper\\TelemetryMaster"},
        {true, false, L"Master::IsProcessStateRunning", L""},
        {false, false, L"", L""},
    };
    for (const auto& c : cases) {
        SetUp();
        g_ManagerScript.m_ShowMethod = c.m_ShowMethod;
        g_ManagerScript.m_ShowFileName = c.m_ShowFile;
        EmitOne();
        ASSERT_EQ(g_AddedMessages.size(), 1u);
        EXPECT_EQ(g_AddedMessages[0].m_Method, c.m_Method) << "case " << (&c - cases);
        EXPECT_EQ(g_AddedMessages[0].m_File, c.m_File) << "case " << (&c - cases);
        EXPECT_EQ(g_AddedMessages[0].m_Line, 77u) << "case " << (&c - cases);
    }
}

TEST_F(EmitDiagnosticTest, TheCallersLastErrorSurvivesTheMessage) {
    // Whatever the message costs (formatting, the log file) may change the thread's last error; a
    // caller that reports a failure still finds its code afterwards.
    g_bFormatSetsError = true;
    SetLastError(ERROR_ACCESS_DENIED);
    EmitOne();
    EXPECT_EQ(g_FormatCount, 1);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(EmitDiagnosticTest, TheMacroPassesTheLineOfTheCall) {
    const unsigned int line = __LINE__ + 1;
    ZDBG(L"wWinMain", L"src\\TelemetryHelper\\Main", L"START : TelemetryHelper::WinMain");
    ASSERT_EQ(g_AddedMessages.size(), 1u);
    EXPECT_EQ(g_AddedMessages[0].m_Line, line);
    EXPECT_EQ(g_AddedMessages[0].m_Text, L"START : TelemetryHelper::WinMain");
}

}  // namespace
