// Linux only: how the parse treats what CommandLineToArgvW returns (a null array, a short one),
// and that every array is released, with a scripted double of the splitter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "CallRecorder.h"
#include "CommandLineToArgvWDouble.h"
#include "DebugLogCapture.h"
#include "SendTelemetryThread.h"
#include "TelemetryError.h"
#include "TelemetryMaster.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class EventBuilderArgvTest : public ::testing::Test {
protected:
    void SetUp() override {
        ArgvDouble() = ArgvDoubleState();
        CallRecorder::Instance().Reset();
        TakeNewLoggedMessages();
    }
};

// A split that fails is the system's failure (any text splits): the send ends, and the command
// line is to be tried again, not dropped as bad input.
TEST_F(EventBuilderArgvTest, NullFromTheSplitIsReportedAndKeepsTheCommandLineForAnotherTry) {
    ArgvDouble().m_Fail = true;
    EXPECT_FALSE(Master::SendTelemetryImpl(L"Print|1|V3 x A|1; N|1;"));
    EXPECT_THAT(CallRecorder::Instance().Names(), IsEmpty());  // no TelemetryUtil either
    EXPECT_NE(ZorvelUtilities::LastTelemetryError(), 0u);
    EXPECT_EQ(SendOneCommandLine(L"Print|1|V3 x A|1; N|1;"), SendOutcome::NotRecorded);
    const std::vector<LoggedMessage> messages = TakeNewLoggedMessages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].m_Method, "SendTelemetryImpl");
    EXPECT_EQ(messages[0].m_File, "src\\TelemetryHelper\\TelemetryMaster");
    EXPECT_EQ(messages[0].m_Text,
              "Master::SendTelemetryImpl CommandLine argument list is empty, so something wrong here...");
    EXPECT_EQ(messages[1].m_Text.rfind("The command line could not be split, kept to be tried again: ", 0),
              0u)
        << messages[1].m_Text;
    EXPECT_THAT(ArgvDouble().m_Freed, IsEmpty());
}

TEST_F(EventBuilderArgvTest, ShortArrayIsNeverReadPastItsCount) {
    for (std::size_t count = 1; count <= 3; ++count) {
        SCOPED_TRACE(count);
        const std::vector<std::wstring> all = {L"Print|1|V3", L"x", L"A|1;"};
        ArgvDouble().m_Arguments.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
        TelemetryCommand command;
        ASSERT_TRUE(Master::ParseTelemetryCommandLine(L"ignored by the double", command));
        EXPECT_EQ(command.m_EventType, L"Print");
        EXPECT_EQ(command.m_Properties.size(), count == 3 ? 1u : 0u);
        EXPECT_THAT(command.m_Metrics, IsEmpty());
    }
}

TEST_F(EventBuilderArgvTest, EveryArrayIsReleasedOnceOnEveryPath) {
    ArgvDouble().m_Arguments = {L"Print|1|V3", L"x", L"A|1;", L"N|1;"};
    TelemetryCommand accepted;
    EXPECT_TRUE(Master::ParseTelemetryCommandLine(L"", accepted));

    ArgvDouble().m_Arguments = {L"Print|V3"};
    TelemetryCommand rejected;
    EXPECT_FALSE(Master::ParseTelemetryCommandLine(L"", rejected));

    ArgvDouble().m_Arguments = {L"Print|1|V3", L"x", L"", L"N|1e999;"};
    TelemetryCommand thrown;
    EXPECT_THROW(Master::ParseTelemetryCommandLine(L"", thrown), std::out_of_range);

    EXPECT_EQ(ArgvDouble().m_Returned.size(), 3u);
    EXPECT_EQ(ArgvDouble().m_Freed, ArgvDouble().m_Returned);
}

}  // namespace
