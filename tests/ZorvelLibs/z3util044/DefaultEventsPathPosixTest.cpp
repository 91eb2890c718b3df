// Linux only: the XDG default location of the events file.
#include <gtest/gtest.h>

#include <filesystem>

#include "TelemetryUtil.h"
#include "TestEnvironment.h"
#include "TestTempFolder.h"

namespace {

TEST(DefaultEventsPathPosixTest, XdgStateHomeThenHome) {
    const struct {
        bool m_SetStateHome;         // XDG_STATE_HOME set to <folder>/state
        const wchar_t* m_StateHome;  // or to this text (nullptr: unset)
        const char* m_Expected;      // file expected below the folder
    } cases[] = {
        {true, nullptr, "state/zorvel/telemetry/events.jsonl"},
        {false, nullptr, "home/.local/state/zorvel/telemetry/events.jsonl"},
        {false, L"", "home/.local/state/zorvel/telemetry/events.jsonl"},
        {false, L"relative/state", "home/.local/state/zorvel/telemetry/events.jsonl"},  // must be absolute
    };
    for (const auto& c : cases) {
        TestTempFolder folder;
        const std::wstring stateHome = WidePath(folder.Path() / "state");
        ScopedEnvironmentVariable file(L"Z3UTIL_TELEMETRY_FILE", nullptr);
        ScopedEnvironmentVariable state(L"XDG_STATE_HOME",
                                        c.m_SetStateHome ? stateHome.c_str() : c.m_StateHome);
        ScopedEnvironmentVariable home(L"HOME", WidePath(folder.Path() / "home").c_str());
        PropertyMap properties;
        EXPECT_TRUE(TelemetryUtil().TrackRunEvent(properties, RunEventType_V3)) << "case " << (&c - cases);
        EXPECT_EQ(ReadLines(folder.Path() / c.m_Expected).size(), 1u) << "case " << (&c - cases);
    }
}

}  // namespace
