// Windows only: the default location of the events file below %LOCALAPPDATA%.
#include <gtest/gtest.h>

#include "TelemetryUtil.h"
#include "TestEnvironment.h"
#include "TestTempFolder.h"

namespace {

TEST(DefaultEventsPathWindowsTest, BelowLocalAppData) {
    TestTempFolder folder;
    // The non-ASCII letter makes a lossy conversion of the path show up as a missing events file.
    const std::wstring localAppData = WidePath(folder.Path() / u8"local \u00e9");
    ScopedEnvironmentVariable file(L"Z3UTIL_TELEMETRY_FILE", L"");
    ScopedEnvironmentVariable local(L"LOCALAPPDATA", localAppData.c_str());
    PropertyMap properties{{L"k", L"v"}};
    EXPECT_TRUE(TelemetryUtil().TrackPageviewEvent(properties, RunEventType_JobTracker));
    // A count of 1 shows that the file came into being below the overridden folder and that the
    // one tracked event was written exactly once.
    EXPECT_EQ(ReadLines(PathFromWide(localAppData + L"\\Zorvel\\Telemetry\\events.jsonl")).size(), 1u);
}

}  // namespace
